// KVTApp: the desktop program. Options for scripted runs:
//   --scan-image PATH   scan this image file at once (also the environment variable KVT_SCAN_IMAGE)
//   --select FOLDER     select this found folder ("DCIM/100TEST") when the scan ends
//   --view details      start in the details view
//   --preview           show the preview pane
//   --close-after MS    close the window after MS milliseconds (also during a scan)
//   --sources           open the source dialog at start
//   --sys-root DIR, --dev-root DIR, --mounts FILE   where the source dialog reads the device lists
#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>
#include <QTimer>

#include "app/dialogs/SelectSrcFrm.h"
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
    const QCommandLineOption sources(QStringLiteral("sources"), QStringLiteral("Open the source dialog at start."));
    const QCommandLineOption sysRoot(QStringLiteral("sys-root"), QStringLiteral("Folder in place of /sys."), QStringLiteral("dir"));
    const QCommandLineOption devRoot(QStringLiteral("dev-root"), QStringLiteral("Folder in place of /dev."), QStringLiteral("dir"));
    const QCommandLineOption mounts(QStringLiteral("mounts"), QStringLiteral("Mount table file."), QStringLiteral("file"));
    const QCommandLineOption preview(QStringLiteral("preview"), QStringLiteral("Show the preview pane."));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"), QStringLiteral("Close the window after ms."),
                                        QStringLiteral("ms"));
    parser.addOptions({scanImage, select, view, preview, sources, sysRoot, devRoot, mounts, closeAfter});
    parser.process(app);

    TMainForm form;
    if (parser.value(view) == u"details") form.SetViewDetails(true);
    form.SetAutoSelectPath(parser.value(select));
    if (parser.isSet(preview)) form.SetPreviewPaneVisible(true);
    if (parser.isSet(sysRoot) || parser.isSet(devRoot) || parser.isSet(mounts))
        form.SetSourceRoots(parser.isSet(sysRoot) ? parser.value(sysRoot) : QStringLiteral("/sys"),
                            parser.isSet(devRoot) ? parser.value(devRoot) : QStringLiteral("/dev"),
                            parser.isSet(mounts) ? parser.value(mounts) : QStringLiteral("/proc/self/mounts"));
    form.show();
    QString image = parser.value(scanImage);
    if (image.isEmpty()) image = qEnvironmentVariable("KVT_SCAN_IMAGE");
    if (!image.isEmpty()) QTimer::singleShot(0, &form, [&form, image] { form.ScanImageFileNamed(image); });
    if (parser.isSet(closeAfter)) QTimer::singleShot(parser.value(closeAfter).toInt(), &form, &QWidget::close);
    if (parser.isSet(sources)) QTimer::singleShot(0, &form, [&form] { form.SelectSrcForm()->open(); });
    return app.exec();
}
