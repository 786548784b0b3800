/*
 * Checks the settings store, window placement, the language table, the INI reader, the printf-like
 * formatter and the loading of language files. Each settings test first points QSettings' native
 * user path at a fresh temporary folder, so TSetting's LoadSetting and SaveSetting start from an
 * empty store. A raw QSettings opened under the same name then reads or plants values without
 * going through TSetting. LoadLanguage replaces global texts such as SScanCaption, so every test
 * that loads a language ends with ResetLangStrings, which restores the built-in texts for the
 * tests that follow.
 */
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "MOLV/MOLVUtils.h"
#include "app/settings/AppLang.h"
#include "app/settings/IniFile.h"
#include "app/settings/LangStrings.h"
#include "app/settings/Setting.h"

using namespace apptest;

namespace {

// Every test gets its own settings folder.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // The path is process-wide and is set again for every test, so TSetting reads and writes
        // inside this test's own folder and never touches the user's real configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FDir.path());
    }
    QTemporaryDir FDir;
};

}  // namespace

TEST_F(SettingsTest, EmptyStoreGivesEveryDefault)
{
    TSetting s(QStringLiteral("KVTApp"));
    s.LoadSetting();
    EXPECT_EQ(s.OpenDirectory, QString());
    EXPECT_EQ(s.OpenFilterIndex, 1);
    EXPECT_EQ(s.SaveFilterIndex, 1);
    EXPECT_FALSE(s.OpenFixed);
    // With nothing stored, TempDir falls back on the system's temporary folder.
    EXPECT_EQ(s.TempDir, QDir::tempPath());
    EXPECT_EQ(s.BufSize, 512);
    EXPECT_TRUE(s.AutoUpdate);
    // The default language is worked out from the user's locale, by the same function the language
    // tests check below.
    EXPECT_EQ(s.Language, GetUserDefaultLangStr());
    EXPECT_EQ(s.ProductURL, QString::fromLatin1(kDefaultProductURL));
    EXPECT_EQ(s.SupportURL, QString::fromLatin1(kDefaultSupportURL));
    EXPECT_EQ(s.FacebookURL, QString::fromLatin1(kDefaultFacebookURL));
    EXPECT_EQ(s.FeedbackURL, QString::fromLatin1(kDefaultFeedbackURL));
    EXPECT_EQ(s.SkinIndex, 0);
    // No stored window rectangle loads as a null rectangle, which FitRectToScreens turns into
    // QRect() (last case below).
    EXPECT_TRUE(s.WindowRect.isNull());

    // A first run scans with 8 sectors per cluster, reanalysis 2, code page 0 and all eight switches on.
    TScanOptionsStruct o{};
    // GetScanOptionsStruct writes an enabled switch as 0xFFFFFFFF (all bits set), not as 1, so the
    // flags are compared with that value.
    s.GetScanOptionsStruct(o);
    EXPECT_EQ(o.dwSecPerCluster, 8u);
    EXPECT_EQ(o.dwReparseCount, 20u);
    EXPECT_EQ(o.dwCodePage, 0u);
    for (uint32_t flag : {o.bFastScan, o.bCollectDeletedFile, o.bCollectDeletedDirectory, o.bCollectLostFoundFile,
                          o.bCollectEmbeddedFile, o.bCollectAllOtherTypeFile, o.bSkipAnalyzedSectors,
                          o.bFixIncorrectFileExt})
        EXPECT_EQ(flag, 0xFFFFFFFFu);
}

TEST_F(SettingsTest, EveryValueRoundTripsAndBooleansAreStoredAsZeroOrOne)
{
    TSetting a(QStringLiteral("KVTApp"));
    // The comma and the double quotes check that the path comes back as one unchanged string.
    a.OpenDirectory = QStringLiteral("/media/card, \"old\"");
    a.OpenFilterIndex = 3;
    a.SaveFilterIndex = 4;
    a.OpenFixed = true;
    a.TempDir = QStringLiteral("/var/tmp");
    a.BufSize = 4096;
    a.AutoUpdate = false;
    a.Language = QStringLiteral("DEU");
    a.ProductURL = QStringLiteral("p");
    a.SupportURL = QStringLiteral("s");
    a.FacebookURL = QStringLiteral("f");
    a.FeedbackURL = QStringLiteral("b");
    a.SkinIndex = 5;
    a.ZoomRate = 3;
    a.DetailsView = true;
    a.PreviewPaneVisible = true;
    a.SecPerCluster = 64;
    a.ReparseCount = 7;
    a.CodePage = 1252;
    a.FastScan = false;
    a.CollectDeletedFile = false;
    a.CollectDeletedDirectory = true;
    a.CollectLostFoundFile = false;
    a.CollectEmbeddedFile = true;
    a.CollectAllOtherTypeFile = false;
    a.SkipAnalyzedSectors = true;
    a.FixIncorrectFileExt = false;
    a.RecoveryDirectory = QStringLiteral("/media/backup, \"pics\"");
    a.SaveSetting();

    TSetting b(QStringLiteral("KVTApp"));
    b.LoadSetting();
    EXPECT_EQ(b.OpenDirectory, a.OpenDirectory);
    EXPECT_EQ(b.OpenFilterIndex, 3);
    EXPECT_EQ(b.SaveFilterIndex, 4);
    EXPECT_TRUE(b.OpenFixed);
    EXPECT_EQ(b.TempDir, a.TempDir);
    EXPECT_EQ(b.BufSize, 4096);
    EXPECT_FALSE(b.AutoUpdate);
    EXPECT_EQ(b.Language, QStringLiteral("DEU"));
    EXPECT_EQ(b.ProductURL + b.SupportURL + b.FacebookURL + b.FeedbackURL, QStringLiteral("psfb"));
    EXPECT_EQ(b.SkinIndex, 5);
    EXPECT_EQ(b.ZoomRate, 3);
    EXPECT_TRUE(b.DetailsView && b.PreviewPaneVisible);
    EXPECT_EQ(b.SecPerCluster, 64);
    EXPECT_EQ(b.ReparseCount, 7);
    EXPECT_EQ(b.CodePage, 1252);
    EXPECT_EQ(b.RecoveryDirectory, a.RecoveryDirectory);
    EXPECT_EQ(std::vector<bool>({b.FastScan, b.CollectDeletedFile, b.CollectDeletedDirectory, b.CollectLostFoundFile,
                                 b.CollectEmbeddedFile, b.CollectAllOtherTypeFile, b.SkipAnalyzedSectors,
                                 b.FixIncorrectFileExt}),
              std::vector<bool>({false, false, true, false, true, false, true, false}));

    // A raw QSettings under the same name reads the file that SaveSetting wrote: the switches sit
    // in the group Misc as the strings "1" and "0".
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KVTApp"));
    EXPECT_EQ(raw.value(QStringLiteral("Misc/CollectDeletedDirectory")).toString(), QStringLiteral("1"));
    EXPECT_EQ(raw.value(QStringLiteral("Misc/FastScan")).toString(), QStringLiteral("0"));
}

TEST_F(SettingsTest, StoredValuesOutOfRangeAreClampedAndAnyNonZeroIsTrue)
{
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KVTApp"));
        raw.beginGroup(QStringLiteral("Misc"));
        raw.setValue(QStringLiteral("SecPerCluster"), -5);
        raw.setValue(QStringLiteral("ReparseCount"), 99999999);
        raw.setValue(QStringLiteral("CodePage"), 4242);
        raw.setValue(QStringLiteral("SkinIndex"), 40);
        raw.setValue(QStringLiteral("FastScan"), -1);
        raw.setValue(QStringLiteral("CollectDeletedFile"), 0);
        raw.setValue(QStringLiteral("CollectEmbeddedFile"), QStringLiteral("garbage"));
        raw.setValue(QStringLiteral("BufSize"), QStringLiteral("12x"));
    }
    TSetting s(QStringLiteral("KVTApp"));
    s.LoadSetting();
    // -5 is below the allowed range and rises to kMinSecPerCluster, and 99999999 drops to
    // kMaxReparseCount. The unknown code page 4242 and skin 40 both load as 0.
    EXPECT_EQ(s.SecPerCluster, kMinSecPerCluster);
    EXPECT_EQ(s.ReparseCount, kMaxReparseCount);
    EXPECT_EQ(s.CodePage, 0);
    EXPECT_EQ(s.SkinIndex, 0);
    // -1 is non-zero and so counts as true. "garbage" and "12x" are not numbers, so those keys
    // keep their defaults.
    EXPECT_TRUE(s.FastScan);
    EXPECT_FALSE(s.CollectDeletedFile);
    EXPECT_TRUE(s.CollectEmbeddedFile);  // not a number: the default
    EXPECT_EQ(s.BufSize, 512);
}

TEST_F(SettingsTest, ProgramNamedWith64SharesFrameworkValuesButNotScanOptions)
{
    TSetting a(QStringLiteral("KVTApp"));
    a.Language = QStringLiteral("JPN");
    a.SecPerCluster = 16;
    a.SaveSetting();

    // FRegAppName loses the "64", so framework values such as Language come from KVTApp's store.
    // SecPerCluster stays at its default of 8, so scan options stay separate for each program
    // name.
    TSetting b(QStringLiteral("KVTApp64"));
    b.LoadSetting();
    EXPECT_EQ(b.FRegAppName, QStringLiteral("KVTApp"));
    EXPECT_EQ(b.Language, QStringLiteral("JPN"));
    EXPECT_EQ(b.SecPerCluster, 8);
}

TEST(WindowPlace, StoredRectangleIsBroughtOntoAVisibleScreen)
{
    // Two screens side by side: the first is 1280 x 800 at the origin, and the second starts at x
    // = 1280.
    const QList<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    struct Case {
        QRect stored;
        QRect expected;
    } cases[] = {
        {QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},      // fits: unchanged
        {QRect(5000, 3000, 800, 600), QRect(480, 200, 800, 600)},     // off every screen: onto the first
        {QRect(1200, 50, 800, 600), QRect(1280, 50, 800, 600)},       // mostly on the second: moved inside it
        {QRect(-200, -100, 1500, 3000), QRect(0, 0, 1280, 800)},      // larger than the screen: cut
        {QRect(0, 0, 0, 0), QRect()},                                 // nothing stored
    };
    // Off every screen, 800 x 600 is pushed inside the first screen at (1280-800, 800-600) = (480,
    // 200). (1200, 50) overlaps the first screen by 80 px and the second by 720 px, so it moves
    // into the second with x raised to 1280. A rectangle larger than its screen is cut to that
    // screen.
    for (const Case& c : cases)
        EXPECT_EQ(FitRectToScreens(c.stored, screens), c.expected) << c.stored.x() << "," << c.stored.y();
}

// ---- languages ----

TEST(Languages, TableHoldsTheKnownLanguagesInIdentifierOrder)
{
    // 95 identifiers are known. LangInfoTable may leave some out, but at least 90 must remain.
    EXPECT_EQ(LangIdTable().size(), 95);
    const QVector<TLangInfo>& table = LangInfoTable();
    ASSERT_GE(table.size(), 90);  // ICU knows nearly all of them
    EXPECT_EQ(table[0].LangID, 1033u);
    EXPECT_EQ(table[0].LangStr, QStringLiteral("ENU"));
    EXPECT_EQ(table[0].URLStr, QString());
    EXPECT_EQ(table[0].EngLangName, QStringLiteral("English"));
    // Each entry's position in LangIdTable must be larger than the one before, so the info table
    // keeps the identifier table's order and holds no duplicates.
    int last = -1;
    for (const TLangInfo& info : table) {
        const int pos = LangIdTable().indexOf(info.LangID);
        EXPECT_GT(pos, last);
        last = pos;
        EXPECT_FALSE(info.NativeLangName.isEmpty()) << info.LangID;
        EXPECT_FALSE(info.LocalizedLangName.contains(u'(')) << info.LangID;
    }
    struct Case {
        uint32_t id;
        const char* langStr;
        const char* url;
        const char* english;
        const char* native;
    } cases[] = {
        {7, "DEU", "/de", "German", "Deutsch"},       {22, "PIG", "/pt", "Portuguese", "português"},
        {1041, "JPN", "/ja", "Japanese", "日本語"},   {1028, "CHT", "/zh-TW", "Chinese", nullptr},
        {2052, "CHS", "/zh-CN", "Chinese", nullptr},  {1037, "HEB", "/iw", "Hebrew", nullptr},
        {1044, "NOR", "/no", "Norwegian Bokmål", nullptr}, {1124, "FPO", "/tl", "Filipino", nullptr},
        {1159, "KIN", "", "Kinyarwanda", nullptr},    {3082, "ESN", "/es", "Spanish", "español"},
    };
    // CHT and CHS share the English name "Chinese", and KIN has an empty URL path. Native names
    // are checked only where a row gives one.
    for (const Case& c : cases) {
        EXPECT_EQ(GetLangStr(c.id), QString::fromUtf8(c.langStr)) << c.id;
        EXPECT_EQ(GetURLStr(c.id), QString::fromUtf8(c.url)) << c.id;
        EXPECT_EQ(GetEngLangName(c.id), QString::fromUtf8(c.english)) << c.id;
        if (c.native) {
            EXPECT_EQ(GetNativeLangName(c.id), QString::fromUtf8(c.native)) << c.id;
        }
    }
    // The localised name follows the locale passed in: German named in French.
    EXPECT_EQ(GetLocalizedLangName(7, QLocale(QStringLiteral("fr_FR"))), QStringLiteral("allemand"));
    EXPECT_EQ(GetLocalizedLangName(1028, QLocale(QStringLiteral("en_US"))), QStringLiteral("Chinese"));
}

TEST(Languages, UserLanguageIsPickedByIdentifierThenPrimaryLanguage)
{
    // 2055 (0x0807) has no exact row. Its primary language, the low ten bits, is 0x07, which is
    // German; in the same way 2057 (0x0809) gives 0x09, English. 0x7F matches neither and falls
    // back to ENU.
    EXPECT_EQ(GetUserDefaultLangStr(2055u), QStringLiteral("DEU"));  // Swiss German
    EXPECT_EQ(GetUserDefaultLangStr(1041u), QStringLiteral("JPN"));
    EXPECT_EQ(GetUserDefaultLangStr(2057u), QStringLiteral("ENU"));  // British English: primary English
    EXPECT_EQ(GetUserDefaultLangStr(0x7Fu), QStringLiteral("ENU"));  // nothing matches
    EXPECT_EQ(GetUserDefaultLangStr(QLocale(QStringLiteral("de_CH"))), QStringLiteral("DEU"));
    EXPECT_EQ(GetUserDefaultLangStr(QLocale(QStringLiteral("zh_TW"))), QStringLiteral("CHT"));
    EXPECT_EQ(GetUserDefaultLangStr(QLocale(QStringLiteral("zh_CN"))), QStringLiteral("CHS"));
    EXPECT_EQ(GetUserDefaultLangStr(QLocale(QStringLiteral("es_MX"))), QStringLiteral("ESN"));
    // The lookup is case-sensitive: "deu" is unknown and falls back to the first table entry (ENU,
    // 1033).
    EXPECT_EQ(GetLangInfoFromStr(QStringLiteral("deu")).LangID, 1033u);  // case-sensitive: unknown -> first
    EXPECT_EQ(GetLangInfoFromStr(QStringLiteral("DEU")).LangID, 7u);
}

TEST(Languages, LocalizeUrlInsertsTheLanguagePathAfterTheProductHost)
{
    // The folder does not exist; LocalizeURL needs only the current language's info, which
    // SetCurLangInfo sets.
    TAppLang lang(QStringLiteral("/nonexistent"), QStringLiteral("KVTApp"));
    lang.SetCurLangInfo(GetLangInfoFromStr(QStringLiteral("DEU")));
    // The DEU row's URL path "/de" goes straight after the product host. A URL on any other host
    // comes back unchanged.
    EXPECT_EQ(lang.LocalizeURL(QStringLiteral("https://www.velmora-recovery.example/support/")),
              QStringLiteral("https://www.velmora-recovery.example/de/support/"));
    EXPECT_EQ(lang.LocalizeURL(QStringLiteral("https://example.org/x")), QStringLiteral("https://example.org/x"));
}

TEST(IniReader, ValuesKeepCommasQuotesEqualsAndBlanks)
{
    TIniFile ini;
    // The input mixes a comment line, CRLF and LF line ends, blanks around a key and a second "A"
    // in the same section.
    ini.Parse(QByteArrayLiteral("; comment\r\n[MainForm]\r\nA=one, two, three\r\n  b = x=y\r\n"
                                "C=\"quoted\" h \"text\"\r\nD=  lead and trail  \r\nA=second\r\n"
                                "[Other]\nA=other\n"));
    // Section and key names match in any case, and the first "A" wins over the later "A=second".
    EXPECT_EQ(ini.ReadString(QStringLiteral("mainform"), QStringLiteral("a"), {}), QStringLiteral("one, two, three"));
    // The key "b" is trimmed, but the value starts right after the first '=', so it keeps its
    // leading blank and the second '='.
    EXPECT_EQ(ini.ReadString(QStringLiteral("MainForm"), QStringLiteral("B"), {}), QStringLiteral(" x=y"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("MainForm"), QStringLiteral("C"), {}),
              QStringLiteral("\"quoted\" h \"text\""));
    // Blanks at both ends of a value are kept as well.
    EXPECT_EQ(ini.ReadString(QStringLiteral("MainForm"), QStringLiteral("D"), {}), QStringLiteral("  lead and trail  "));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("A"), {}), QStringLiteral("other"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Nope"), QStringLiteral("A"), QStringLiteral("dflt")), QStringLiteral("dflt"));

    // UTF-16 with a byte-order mark, as the files are often saved.
    const QString text = QStringLiteral("[MsgForm]\r\nSScanFail=Échec de l'analyse de « %s » !\r\n");
    // FF FE marks little-endian UTF-16; the string's code units follow as they are held in memory.
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    TIniFile wide;
    wide.Parse(utf16);
    EXPECT_EQ(wide.ReadString(QStringLiteral("MsgForm"), QStringLiteral("SScanFail"), {}),
              QStringLiteral("Échec de l'analyse de « %s » !"));
}

TEST(Formatting, SafeFormatterAndPlaceholderSignatures)
{
    // "%%" prints a single percent sign and takes no argument.
    EXPECT_EQ(FormatStr(QStringLiteral("%u%% completed"), {42}), QStringLiteral("42% completed"));
    EXPECT_EQ(FormatStr(QStringLiteral("%d item(s) in '%s'"), {-3, QStringLiteral("card")}),
              QStringLiteral("-3 item(s) in 'card'"));
    EXPECT_EQ(FormatStr(QStringLiteral("%.2f %s"), {1.5, QStringLiteral("KB")}), QStringLiteral("1.50 KB"));
    EXPECT_EQ(FormatStr(QStringLiteral("[%5u|%-4s|%03d]"), {7, QStringLiteral("a"), 5}), QStringLiteral("[    7|a   |005]"));
    // With only one argument, the two missing "%s" print as empty text, and the unknown "%n" is
    // left as it is.
    EXPECT_EQ(FormatStr(QStringLiteral("%s %s %s %n"), {QStringLiteral("only")}), QStringLiteral("only   %n"));
    // A signature is the conversion letters in order. Blanks, other text and "%%" are ignored, so
    // this text gives "uus".
    EXPECT_EQ(PlaceholderSignature(QStringLiteral("  Found: %u folder(s), %u file(s), %s.  ")), QStringLiteral("uus"));
    EXPECT_EQ(PlaceholderSignature(QStringLiteral("%u%% completed")), QStringLiteral("u"));
}

namespace {

class LangFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QDir(FDir.path()).mkpath(QStringLiteral("Lang"));
    }
    // Restores the built-in texts, because LoadLanguage replaced the global strings.
    void TearDown() override { ResetLangStrings(); }
    QString LangFile(const char* abbr) const
    {
        return FDir.path() + QStringLiteral("/Lang/KVTApp_") + QString::fromLatin1(abbr) + QStringLiteral(".ini");
    }
    QTemporaryDir FDir;
};

}  // namespace

TEST_F(LangFilesTest, ChoosesOwnFileThenEnglishThenBuiltInTexts)
{
    // Even with the name KVTApp64, the files looked for are still named KVTApp_<abbr>.ini.
    TAppLang lang(FDir.path(), QStringLiteral("KVTApp64"));  // a 64-bit build shares the files

    lang.LoadLanguage(QStringLiteral("DEU"));  // no file at all
    EXPECT_EQ(lang.GetLangIniFileName(), QString());
    EXPECT_EQ(SScanCaption, QStringLiteral("&Scan"));

    WriteFile(LangFile("ENU"), QByteArrayLiteral("[MainForm]\nSScanCaption=&Scan (ENU file)\n"));
    lang.LoadLanguage(QStringLiteral("DEU"));  // only English present
    EXPECT_EQ(lang.GetLangIniFileName(), LangFile("ENU"));
    EXPECT_EQ(SScanCaption, QStringLiteral("&Scan (ENU file)"));
    EXPECT_EQ(SScanFail, QStringLiteral("Fail to scan '%s'!"));  // key missing: built-in

    // The file starts with a UTF-8 byte-order mark, which must not spoil the first section name.
    WriteFile(LangFile("DEU"),
              QByteArrayLiteral("\xEF\xBB\xBF[MainForm]\nSScanCaption=&Suchen\n"
                                "SFoundItemInfo=  Gefunden: %u Ordner, %u Datei(en), %s.  \n"
                                "SCheckedItemInfo=  Markiert: %s Ordner\n"       // wrong placeholders
                                "SBytes=Bytes %s\n"                               // a placeholder too many
                                "[MsgForm]\nSScanSuccess1=%d Objekt(e) in '%s' gefunden!\n"
                                "SScanSuccess2=Bitte markieren.\n"
                                "[CommonButtons]\nSHelpCaption=&Hilfe\n[StandardResStrings]\nMSG_BTN_YES=&Ja\n"));
    lang.LoadLanguage(QStringLiteral("DEU"));
    EXPECT_EQ(lang.GetLangIniFileName(), LangFile("DEU"));
    EXPECT_EQ(SScanCaption, QStringLiteral("&Suchen"));
    EXPECT_EQ(SFoundItemInfo, QStringLiteral("  Gefunden: %u Ordner, %u Datei(en), %s.  "));
    // SCheckedItemInfo gives "%s" where the built-in text has "%u %u %s", and SBytes adds a "%s".
    // Both are refused, and the built-in English stays.
    EXPECT_EQ(SCheckedItemInfo, QStringLiteral("  Checked: %u folder(s), %u file(s), %s.            "));
    EXPECT_EQ(SBytes, QStringLiteral("Bytes"));
    // SScanSuccess1 and SScanSuccess2 are joined with a newline into the single text SScanSuccess.
    EXPECT_EQ(SScanSuccess, QStringLiteral("%d Objekt(e) in '%s' gefunden!\nBitte markieren."));
    EXPECT_EQ(SHelpCaption, QStringLiteral("&Hilfe"));
    // The StandardResStrings section is kept as raw "key=value" lines.
    EXPECT_EQ(StandardResStrings, QStringList{QStringLiteral("MSG_BTN_YES=&Ja")});
}

// The shipped language files: English is exactly the built-in texts, and every other file has every key
// of the English one and no other, each with the English text's placeholders: the printf-like ones, the
// literal "%%" (a lone "%" would swallow the text after it) and, in the time formats, the tokens outside
// the quoted texts (a letter left outside the quotes would print as a time field).
namespace {

// Collects what lies outside double-quoted parts, leaving out spaces: "Heute" hh:nn gives "hh:nn".
QString TimeFormatTokens(const QString& format)
{
    QString tokens;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && !c.isSpace())
            tokens += c;
    }
    return tokens;
}

}  // namespace

TEST(ShippedLangFiles, EnglishIsTheDefaultsAndTranslationsAreComplete)
{
    const QString dir = QStringLiteral(KVT_SOURCE_DIR "/app/Lang/");
    // On a mismatch the test writes the expected file beside the program and records a failure
    // without stopping, so the other checks still run.
    if (ReadFile(dir + QStringLiteral("KVTApp_ENU.ini")) != DefaultLangFileContents()) {
        // The file to ship, for the developer who changed a built-in text.
        WriteFile(QStringLiteral(KVT_PROGRAM_DIR "/KVTApp_ENU.ini.generated"), DefaultLangFileContents());
        ADD_FAILURE() << "app/Lang/KVTApp_ENU.ini differs from the built-in texts; the generated file is "
                      << KVT_PROGRAM_DIR "/KVTApp_ENU.ini.generated";
    }
    int count = 0;
    const TLangTextRow* rows = LangTextRows(count);
    // Keys are lowercased because the INI reader matches section and key names in any case.
    QSet<QString> englishKeys;  // "section/key", folded as the reader folds them
    for (int i = 0; i < count; ++i)
        englishKeys.insert((QString::fromLatin1(rows[i].section) + u'/' + QString::fromLatin1(rows[i].key)).toLower());

    QStringList files = QDir(dir).entryList({QStringLiteral("KVTApp_*.ini")}, QDir::Files, QDir::Name);
    for (const char* shipped : {"DEU", "ENU", "ESN", "FRA", "JPN", "RUS"})
        EXPECT_TRUE(files.contains(QStringLiteral("KVTApp_%1.ini").arg(QString::fromLatin1(shipped)))) << shipped;
    // ENU was already compared as a whole above, so only the other files are checked row by row.
    files.removeAll(QStringLiteral("KVTApp_ENU.ini"));
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const TIniFile ini(dir + name);
        int translated = 0;
        for (int i = 0; i < count; ++i) {
            const QString section = QString::fromLatin1(rows[i].section), key = QString::fromLatin1(rows[i].key);
            const QString english = QString::fromUtf8(rows[i].defaultText);
            if (!ini.HasKey(section, key)) {
                ADD_FAILURE() << "missing " << rows[i].section << "/" << rows[i].key;
                continue;
            }
            const QString value = ini.ReadString(section, key, {});
            EXPECT_EQ(PlaceholderSignature(value), PlaceholderSignature(english)) << rows[i].key;
            // The signature alone would not notice a dropped "%%" or an added lone "%", so both
            // counts must match the English text too.
            EXPECT_EQ(value.count(QStringLiteral("%%")), english.count(QStringLiteral("%%"))) << rows[i].key;
            EXPECT_EQ(value.count(u'%'), english.count(u'%')) << rows[i].key;
            // Only time-format texts start with a double quote. For these, the tokens outside the
            // quotes must also match.
            if (english.startsWith(u'"')) {
                EXPECT_EQ(TimeFormatTokens(value), TimeFormatTokens(english)) << rows[i].key;
            }
            if (value != english) ++translated;
        }
        // count * 8 / 10 uses integer division: for 300 rows, more than 240 values must differ
        // from the English text.
        EXPECT_GT(translated, count * 8 / 10);
        // No key the program does not know (a misspelt key would leave its text in English unnoticed).
        QSet<QString> sections;
        for (int i = 0; i < count; ++i) sections.insert(QString::fromLatin1(rows[i].section));
        for (const QString& section : sections)
            for (const QString& line : ini.ReadSectionValues(section)) {
                // ReadSectionValues returns "key=value" lines. The text before the first '=' is
                // trimmed and folded like englishKeys.
                const QString key = (section + u'/' + line.section(u'=', 0, 0).trimmed()).toLower();
                EXPECT_TRUE(englishKeys.contains(key)) << "unknown key " << key.toStdString();
            }
    }

    // Beside the built program, as it ships: the Japanese file loads.
    TAppLang lang(QStringLiteral(KVT_PROGRAM_DIR), QStringLiteral("KVTApp"));
    // Loads the Japanese file shipped beside the built program, so this checks the installed files
    // rather than test data.
    lang.LoadLanguage(QStringLiteral("JPN"));
    EXPECT_EQ(SStartScan, QStringLiteral("スキャン開始(&A)"));
    EXPECT_EQ(FormatStr(SFoundItemInfo, {2, 5, QStringLiteral("1.00 MB")}),
              QStringLiteral("  検出: フォルダー 2 個、ファイル 5 個、1.00 MB。            "));
    // This is a plain TEST with no fixture TearDown, so it restores the built-in texts itself.
    ResetLangStrings();
}
