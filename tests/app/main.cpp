// The program's tests run with a GUI application on the offscreen platform: thumbnails decode with
// QImage, models are checked by QAbstractItemModelTester, and engine events are delivered through the
// event loop of this thread as they are in the program.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardPaths>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
