// KVTApp: the desktop program. Options for scripted runs:
//   --scan-image PATH   scan this image file at once (also the environment variable KVT_SCAN_IMAGE)
//   --select FOLDER     select this found folder ("DCIM/100TEST") when the scan ends
//   --view details      start in the details view
//   --language ABR      show the program in this language from now on ("DEU"; kept in the settings)
//   --skin N            use skin N from now on (kept in the settings)
//   --self-test         print where the language file and help book were found, without a window; exit 0
//                       when both were found
//   --preview           show the preview pane
//   --close-after MS    close the window after MS milliseconds (also during a scan)
//   --sources           open the source dialog at start
//   --sys-root DIR, --dev-root DIR, --mounts FILE   where the source dialog reads the device lists
//   --dialog NAME       open a dialog once started (and after the scan): options, recovery or about
//   --help, --version   print the options or the version and exit (no display needed)
#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include "app/dialogs/SelectSrcFrm.h"
#include "app/mainwindow/MainFrm.h"
#include "app/settings/AppLang.h"
#include "app/settings/LangStrings.h"
#include "app/skins/Skins.h"

namespace {

// Where an installed or built program finds its files, for the installation's checks.
int SelfTest(const QString& language)
{
    TAppLang lang;
    lang.LoadLanguage(language);
    const QString langFile = lang.GetLangIniFileName();
    const QString helpFile = lang.GetHelpFileName();
    std::printf("program: %s\ndata: %s\nlanguage: %s\nlanguage file: %s\nhelp file: %s\nscan caption: %s\n",
                qUtf8Printable(QCoreApplication::applicationFilePath()), qUtf8Printable(lang.DataDir()),
                qUtf8Printable(lang.CurLangInfo().LangStr), qUtf8Printable(langFile), qUtf8Printable(helpFile),
                qUtf8Printable(SStartScan));
    return !langFile.isEmpty() && !helpFile.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(KVT_PROGRAM_VERSION));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption scanImage(QStringLiteral("scan-image"), QStringLiteral("Scan an image file at start."),
                                       QStringLiteral("path"));
    const QCommandLineOption select(QStringLiteral("select"), QStringLiteral("Folder to select after the scan."),
                                    QStringLiteral("folder"));
    const QCommandLineOption view(QStringLiteral("view"), QStringLiteral("icons or details."), QStringLiteral("view"));
    const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("Language abbreviation (ENU, DEU, JPN, ...)."),
                                      QStringLiteral("abbreviation"));
    const QCommandLineOption skin(QStringLiteral("skin"), QStringLiteral("Skin number, 0 to 11."), QStringLiteral("number"));
    const QCommandLineOption selfTest(QStringLiteral("self-test"), QStringLiteral("Report the files found and exit."));
    const QCommandLineOption sources(QStringLiteral("sources"), QStringLiteral("Open the source dialog at start."));
    const QCommandLineOption sysRoot(QStringLiteral("sys-root"), QStringLiteral("Folder in place of /sys."), QStringLiteral("dir"));
    const QCommandLineOption devRoot(QStringLiteral("dev-root"), QStringLiteral("Folder in place of /dev."), QStringLiteral("dir"));
    const QCommandLineOption mounts(QStringLiteral("mounts"), QStringLiteral("Mount table file."), QStringLiteral("file"));
    const QCommandLineOption preview(QStringLiteral("preview"), QStringLiteral("Show the preview pane."));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"), QStringLiteral("Close the window after ms."),
                                        QStringLiteral("ms"));
    const QCommandLineOption dialog(QStringLiteral("dialog"), QStringLiteral("options, recovery or about."),
                                    QStringLiteral("name"));
    parser.addOptions({scanImage, select, view, preview, sources, sysRoot, devRoot, mounts, closeAfter, language, skin, selfTest, dialog});
    // Help and version need no window system: they are answered before one is reached, so that they work
    // without a display too (the parser prints them and ends the program).
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--help-all" ||
            argument == "--version" || argument == "-v") {
            QCoreApplication core(argc, argv);
            parser.process(core);
            break;  // the text was an option's value: the program starts as usual
        }
    }

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The menu entry installed as kvtapp.desktop is this program's.
    QGuiApplication::setDesktopFileName(QStringLiteral("kvtapp"));
    parser.process(app);

    if (parser.isSet(language) || parser.isSet(skin)) {
        TSetting setting;
        setting.LoadSetting();
        if (parser.isSet(language)) setting.Language = parser.value(language);
        if (parser.isSet(skin)) setting.SkinIndex = ValidSkinIndex(parser.value(skin).toInt());
        setting.SaveSetting();
    }
    if (parser.isSet(selfTest)) {
        TSetting setting;
        setting.LoadSetting();
        return SelfTest(setting.Language);
    }

    TMainForm form;
    if (parser.isSet(language)) form.SelectLanguage(parser.value(language));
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
    const QString dialogName = parser.value(dialog);
    QTimer::singleShot(0, &form, [&form, image, dialogName] {
        if (!image.isEmpty()) form.ScanImageFileNamed(image);
        if (!dialogName.isEmpty()) form.OpenDialogByName(dialogName);
    });
    if (parser.isSet(closeAfter)) QTimer::singleShot(parser.value(closeAfter).toInt(), &form, &QWidget::close);
    if (parser.isSet(sources)) QTimer::singleShot(0, &form, [&form] { form.SelectSrcForm()->open(); });
    return app.exec();
}
