// `cmake --install` into a scratch prefix gives a program that starts from there and finds its engine, its
// language files and its help books below that prefix, and a menu entry with its icon.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "../AppTestSupport.h"

using namespace apptest;

namespace {

struct TRun {
    int exitCode = -1;
    QString output;
};

TRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    TRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.output = QStringLiteral("did not finish");
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

// The value of "name: value" in the self-test's report.
QString Field(const QString& report, const QString& name)
{
    for (const QString& line : report.split(u'\n'))
        if (line.startsWith(name + QStringLiteral(": "))) return line.mid(name.size() + 2);
    return {};
}

}  // namespace

TEST(Installation, ProgramStartsFromThePrefixAndFindsItsLanguagesAndHelp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = QDir(dir.filePath(QStringLiteral("prefix with space"))).absolutePath();
    const QString buildDir = QDir::cleanPath(QStringLiteral(KVT_PROGRAM_DIR "/.."));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));  // the installed programs find their libraries themselves
    const TRun install = RunProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix}, env);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    for (const char* rel : {"bin/KVTApp", "bin/kvt", "share/kvt/Lang/KVTApp_ENU.ini", "share/kvt/Lang/KVTApp_JPN.ini",
                            "share/kvt/Help/KVTApp_ENU.html", "share/kvt/Help/ENU/recovering.html",
                            "share/kvt/Help/KVTApp_DEU.html", "share/applications/kvtapp.desktop",
                            "share/icons/hicolor/scalable/apps/kvtapp.svg"})
        EXPECT_TRUE(QFileInfo(prefix + u'/' + QString::fromLatin1(rel)).isFile()) << rel;
    QString engine;
    for (const QString& libDir : {QStringLiteral("lib"), QStringLiteral("lib64"), QStringLiteral("lib/x86_64-linux-gnu")})
        if (QFileInfo(prefix + u'/' + libDir + QStringLiteral("/libKVT.so")).isFile()) engine = prefix + u'/' + libDir + QStringLiteral("/libKVT.so");
    ASSERT_FALSE(engine.isEmpty()) << "libKVT.so not installed";
    if (QFileInfo(QStringLiteral(KVT_PROGRAM_DIR "/../lib/libIM.so")).isFile()) {
        EXPECT_TRUE(QFileInfo(QFileInfo(engine).absolutePath() + QStringLiteral("/libIM.so")).isFile());
    }
    // The preview helper sits beside the installed program, where the program looks for it, and runs from there.
    if (QFileInfo(QStringLiteral(KVT_PROGRAM_DIR "/kvt-preview")).isFile()) {
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(prefix + QStringLiteral("/bin/kvt-preview"), {QStringLiteral("--type"), QStringLiteral("bmp")});
        ASSERT_TRUE(helper.waitForStarted());
        helper.closeWriteChannel();
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitCode(), 3);  // started, and refused the empty input
        EXPECT_TRUE(helper.readAllStandardError().contains("empty input"));
    }

    // The installed program loads the installed engine, not the build tree's.
    const TRun ldd = RunProgram(QStringLiteral("/usr/bin/ldd"), {prefix + QStringLiteral("/bin/KVTApp")}, env);
    ASSERT_EQ(ldd.exitCode, 0) << ldd.output.toStdString();
    const qsizetype arrow = ldd.output.indexOf(QStringLiteral("libKVT.so => "));
    ASSERT_GE(arrow, 0) << ldd.output.toStdString();
    const qsizetype from = arrow + 13;
    const QString loaded = ldd.output.mid(from, ldd.output.indexOf(QStringLiteral(" (0x"), from) - from);
    EXPECT_EQ(QFileInfo(loaded).canonicalFilePath(), QFileInfo(engine).canonicalFilePath())
        << ldd.output.toStdString();

    // Started from the prefix, with settings of its own, in a language with a book, and in one without.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const QString data = prefix + QStringLiteral("/share/kvt");
    const struct {
        const char* language;
        const char* langFile;
        const char* helpFile;
        const char* caption;
    } cases[] = {
        {"JPN", "/Lang/KVTApp_JPN.ini", "/Help/KVTApp_JPN.html", "スキャン開始(&A)"},
        {"DEU", "/Lang/KVTApp_DEU.ini", "/Help/KVTApp_DEU.html", "Suche sta&rten"},
        {"ITA", "/Lang/KVTApp_ENU.ini", "/Help/KVTApp_ENU.html", "Start Sc&an"},  // neither file: English
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const TRun run = RunProgram(prefix + QStringLiteral("/bin/KVTApp"),
                             {QStringLiteral("--language"), QString::fromLatin1(c.language), QStringLiteral("--self-test")}, env);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_EQ(Field(run.output, QStringLiteral("program")), prefix + QStringLiteral("/bin/KVTApp"));
        EXPECT_EQ(Field(run.output, QStringLiteral("language file")), data + QString::fromLatin1(c.langFile));
        EXPECT_EQ(Field(run.output, QStringLiteral("help file")), data + QString::fromLatin1(c.helpFile));
        EXPECT_EQ(Field(run.output, QStringLiteral("scan caption")), QString::fromUtf8(c.caption));
    }

    // The menu entry names a program and an icon that the prefix holds, and desktop tools accept it.
    RequireTool("/usr/bin/desktop-file-validate");
    const QString entry = prefix + QStringLiteral("/share/applications/kvtapp.desktop");
    const TRun validate = RunProgram(QStringLiteral("/usr/bin/desktop-file-validate"), {entry}, env);
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();
    const QString text = QString::fromUtf8(ReadFile(entry));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=KVTApp")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=kvtapp\n")));
}
