// KVTApp: the desktop program. Options for scripted runs:
//   --scan-image PATH   scan this image file at once (also the environment variable KVT_SCAN_IMAGE)
//   --select FOLDER     select this found folder ("DCIM/100TEST") when the scan ends
//   --view details      start in the details view
//   --language ABBR     show the program in this language ("DEU", "JPN", ...)
//   --dialog NAME       open a dialog once started (and after the scan): options, recovery or about
#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>
#include <QTimer>

#include "app/mainwindow/MainFrm.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption scanImage(QStringLiteral("scan-image"), QStringLiteral("Scan an image file at start."),
                                       QStringLiteral("path"));
    const QCommandLineOption select(QStringLiteral("select"), QStringLiteral("Folder to select after the scan."),
                                    QStringLiteral("folder"));
    const QCommandLineOption view(QStringLiteral("view"), QStringLiteral("icons or details."), QStringLiteral("view"));
    const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("Language abbreviation."),
                                      QStringLiteral("abbr"));
    const QCommandLineOption dialog(QStringLiteral("dialog"), QStringLiteral("options, recovery or about."),
                                    QStringLiteral("name"));
    parser.addOptions({scanImage, select, view, language, dialog});
    parser.process(app);

    TMainForm form;
    if (parser.isSet(language)) form.SelectLanguage(parser.value(language));
    if (parser.value(view) == u"details") form.SetViewDetails(true);
    form.SetAutoSelectPath(parser.value(select));
    form.show();
    QString image = parser.value(scanImage);
    if (image.isEmpty()) image = qEnvironmentVariable("KVT_SCAN_IMAGE");
    const QString dialogName = parser.value(dialog);
    QTimer::singleShot(0, &form, [&form, image, dialogName] {
        if (!image.isEmpty()) form.ScanImageFileNamed(image);
        if (!dialogName.isEmpty()) form.OpenDialogByName(dialogName);
    });
    return app.exec();
}
