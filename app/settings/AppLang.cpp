/*
 * Maps language ids to language tags and to the three-letter abbreviations that name the language
 * files. It builds a table of the ids with names from ICU, and picks a language from the system
 * locale. TAppLang finds the data folder and program base name. LoadLanguage sets the current
 * entry, the default QLocale and Qt's own translator, then loads the language's ini file, or else
 * the English one, into the language strings. FileFor serves both the ini file and the help file
 * with the same fallback.
 */
#include "app/settings/AppLang.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include <unicode/uloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/settings/IniFile.h"
#include "app/settings/LangStrings.h"

namespace {

// Identifier, language tag and the three-letter abbreviation the language files are named by (the
// abbreviations of the system the files were first written for; the platform's locale data has no such
// names, so they are kept here).
struct LangTag {
    uint32_t id;
    const char* tag;
    const char* abbreviation;
};

// clang-format off
const LangTag kLangTags[] = {
    {1033, "en-US", "ENU"}, {3082, "es-ES", "ESN"}, {12, "fr", "FRA"}, {7, "de", "DEU"}, {16, "it", "ITA"},
    {22, "pt", "PTB"}, {1049, "ru-RU", "RUS"}, {1041, "ja-JP", "JPN"}, {1042, "ko-KR", "KOR"},
    {2052, "zh-CN", "CHS"}, {1055, "tr-TR", "TRK"}, {1026, "bg-BG", "BGR"}, {1029, "cs-CZ", "CSY"},
    {1030, "da-DK", "DAN"}, {1032, "el-GR", "ELL"}, {1061, "et-EE", "ETI"}, {1035, "fi-FI", "FIN"},
    {1038, "hu-HU", "HUN"}, {1057, "id-ID", "IND"}, {1063, "lt-LT", "LTH"}, {1062, "lv-LV", "LVI"},
    {1043, "nl-NL", "NLD"}, {1044, "nb-NO", "NOR"}, {1045, "pl-PL", "PLK"}, {1048, "ro-RO", "ROM"},
    {1051, "sk-SK", "SKY"}, {1060, "sl-SI", "SLV"}, {1053, "sv-SE", "SVE"}, {1058, "uk-UA", "UKR"},
    {1078, "af-ZA", "AFK"}, {1118, "am-ET", "AMH"}, {1025, "ar-SA", "ARA"}, {1101, "as-IN", "ASM"},
    {1068, "az-Latn-AZ", "AZE"}, {1059, "be-BY", "BEL"}, {1093, "bn-IN", "BNG"}, {5146, "bs-Latn-BA", "BSB"},
    {1027, "ca-ES", "CAT"}, {1028, "zh-TW", "CHT"}, {1155, "co-FR", "COS"}, {1106, "cy-GB", "CYM"},
    {1125, "dv-MV", "DIV"}, {1069, "eu-ES", "EUQ"}, {1065, "fa-IR", "FAR"}, {1124, "fil-PH", "FPO"},
    {1122, "fy-NL", "FYN"}, {1169, "gd-GB", "GLA"}, {1110, "gl-ES", "GLC"}, {1095, "gu-IN", "GUJ"},
    {1128, "ha-Latn-NG", "HAU"}, {1037, "he-IL", "HEB"}, {1081, "hi-IN", "HIN"}, {1050, "hr-HR", "HRV"},
    {1067, "hy-AM", "HYE"}, {1136, "ig-NG", "IBO"}, {60, "ga", "IRE"}, {1039, "is-IS", "ISL"},
    {1079, "ka-GE", "KAT"}, {1099, "kn-IN", "KDI"}, {1107, "km-KH", "KHM"}, {1159, "rw-RW", "KIN"},
    {1087, "kk-KZ", "KKZ"}, {1088, "ky-KG", "KYR"}, {1108, "lo-LA", "LAO"}, {1134, "lb-LU", "LBX"},
    {1102, "mr-IN", "MAR"}, {1071, "mk-MK", "MKI"}, {1082, "mt-MT", "MLT"}, {1104, "mn-MN", "MNN"},
    {1153, "mi-NZ", "MRI"}, {1086, "ms-MY", "MSL"}, {1100, "ml-IN", "MYM"}, {1121, "ne-NP", "NEP"},
    {1132, "nso-ZA", "NSO"}, {1096, "or-IN", "ORI"}, {1094, "pa-IN", "PAN"}, {1123, "ps-AF", "PAS"},
    {1103, "sa-IN", "SAN"}, {1115, "si-LK", "SIN"}, {1052, "sq-AL", "SQI"}, {3098, "sr-Cyrl-RS", "SRB"},
    {1089, "sw-KE", "SWK"}, {1064, "tg-Cyrl-TJ", "TAJ"}, {1097, "ta-IN", "TAI"}, {1098, "te-IN", "TEL"},
    {1054, "th-TH", "THA"}, {1092, "tt-RU", "TTT"}, {1090, "tk-TM", "TUK"}, {1152, "ug-CN", "UIG"},
    {1056, "ur-PK", "URD"}, {1091, "uz-Latn-UZ", "UZB"}, {1066, "vi-VN", "VIT"}, {1076, "xh-ZA", "XHO"},
    {1130, "yo-NG", "YOR"}, {1077, "zu-ZA", "ZUL"},
};
// clang-format on

const LangTag* FindTag(uint32_t id)
{
    // A linear search over the table; an id the table lacks gives null.
    for (const LangTag& t : kLangTags)
        if (t.id == id) return &t;
    return nullptr;
}

QString LanguageSubtag(const char* tag)
{
    // Gives the text before the first hyphen. For example, "sr-Cyrl-RS" gives "sr", and "fr" gives
    // "fr".
    return QString::fromLatin1(tag).section(u'-', 0, 0);
}

QString RegionSubtag(const char* tag)
{
    const QStringList parts = QString::fromLatin1(tag).split(u'-');
    // Gives the last part, but only when it has two letters. "az-Latn-AZ" gives "AZ", and "fr"
    // gives an empty string.
    return parts.size() > 1 && parts.last().size() == 2 ? parts.last() : QString();
}

// ICU's name of `tag`'s language in the language of `displayTag`. Empty when ICU has no real name (it then
// answers with the code itself and a default-used warning).
QString IcuDisplayName(const char* tag, const QByteArray& displayTag, bool withRegion)
{
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // The full name includes the region. The language-only call serves the native and English
    // names.
    const int32_t n = withRegion ? uloc_getDisplayName(tag, displayTag.constData(), buffer, 256, &status)
                                 : uloc_getDisplayLanguage(tag, displayTag.constData(), buffer, 256, &status);
    if (U_FAILURE(status) || n <= 0) return {};
    // n counts the UTF-16 units ICU reports. The cap keeps the read inside the buffer when that
    // count is larger than fits.
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), qMin<int32_t>(n, 255));
    if (name == LanguageSubtag(tag)) return {};
    return name;
}

QByteArray IcuTag(const QLocale& locale)
{
    // The C locale (no language set) reads names in English.
    if (locale.language() == QLocale::C) return QByteArrayLiteral("en");
    return locale.name().toLatin1();  // "de_DE": ICU accepts either separator
}

}  // namespace

const QVector<uint32_t>& LangIdTable()
{
    // Built once, in the order of kLangTags.
    static const QVector<uint32_t> ids = [] {
        QVector<uint32_t> v;
        for (const LangTag& t : kLangTags) v.append(t.id);
        return v;
    }();
    return ids;
}

QString GetLangStr(uint32_t langId)
{
    // Id 22 answers "PIG", not the table's "PTB". Any other id missing from the table answers
    // "ENU".
    if (langId == 22) return QStringLiteral("PIG");
    const LangTag* t = FindTag(langId);
    return t ? QString::fromLatin1(t->abbreviation) : QStringLiteral("ENU");
}

QString GetURLStr(uint32_t langId)
{
    switch (langId) {
    case 1028:
    case 2052: {
        const LangTag* t = FindTag(langId);
        // These two ids keep their region: 2052 gives "/zh-CN" and 1028 gives "/zh-TW".
        return u'/' + LanguageSubtag(t->tag) + u'-' + RegionSubtag(t->tag);
    }
    case 1037: return QStringLiteral("/iw");
    case 1044: return QStringLiteral("/no");
    case 1124: return QStringLiteral("/tl");
    // These ids get no path segment, the same as an id missing from the table. Every other id in
    // the table gives its language subtag; for example, 1049 gives "/ru".
    case 1033: case 1090: case 1092: case 1096: case 1101: case 1103: case 1125: case 1132: case 1152: case 1159:
        return {};
    default: break;
    }
    const LangTag* t = FindTag(langId);
    return t ? u'/' + LanguageSubtag(t->tag) : QString();
}

QString GetNativeLangName(uint32_t langId)
{
    const LangTag* t = FindTag(langId);
    if (!t) return {};
    const QString name = IcuDisplayName(t->tag, QByteArray(t->tag), false);
    if (!name.isEmpty()) return name;
    const QLocale locale(QString::fromLatin1(t->tag));
    // Qt's native name is the fallback. A tag Qt cannot map gives the C language, and so an empty
    // name.
    return locale.language() == QLocale::C ? QString() : locale.nativeLanguageName();
}

QString GetLocalizedLangName(uint32_t langId, const QLocale& uiLocale)
{
    const LangTag* t = FindTag(langId);
    if (!t) return {};
    QString name = IcuDisplayName(t->tag, IcuTag(uiLocale), true);
    const qsizetype paren = name.indexOf(u'(');
    // Cuts off the part in parentheses, and then the trailing blanks. A name like "X (Y)" becomes
    // "X".
    if (paren >= 0) name.truncate(paren);
    while (name.endsWith(u' ')) name.chop(1);
    return name;
}

QString GetEngLangName(uint32_t langId)
{
    const LangTag* t = FindTag(langId);
    return t ? IcuDisplayName(t->tag, QByteArrayLiteral("en"), false) : QString();
}

void InitLangInfoArray(const QVector<uint32_t>& ids, QVector<TLangInfo>& table, const QLocale& uiLocale)
{
    table.clear();
    for (uint32_t id : ids) {
        TLangInfo info;
        info.LangID = id;
        info.LangStr = GetLangStr(id);
        info.URLStr = GetURLStr(id);
        info.LocalizedLangName = GetLocalizedLangName(id, uiLocale);
        info.EngLangName = GetEngLangName(id);
        if (const LangTag* t = FindTag(id)) info.Tag = QString::fromLatin1(t->tag);
        // Entries ICU cannot name in the interface language or in English are left out, so the
        // table can be shorter than the id list.
        if (info.LocalizedLangName.isEmpty() || info.EngLangName.isEmpty()) continue;
        info.NativeLangName = GetNativeLangName(id);
        if (info.NativeLangName.isEmpty()) info.NativeLangName = info.EngLangName;
        table.append(info);
    }
}

const QVector<TLangInfo>& LangInfoTable()
{
    // Built once on first use, so its localised names stay as they were at that first build.
    static const QVector<TLangInfo> table = [] {
        QVector<TLangInfo> t;
        InitLangInfoArray(LangIdTable(), t);
        return t;
    }();
    return table;
}

TLangInfo GetLangInfoFromStr(const QString& abbreviation)
{
    const QVector<TLangInfo>& table = LangInfoTable();
    for (const TLangInfo& info : table)
        if (info.LangStr == abbreviation) return info;
    // An unknown abbreviation gives the table's first entry. The hard-coded English entry is used
    // only when the table came out empty.
    return table.isEmpty() ? TLangInfo{1033, QStringLiteral("ENU"), {}, {}, {}, {}, QStringLiteral("en-US")} : table.first();
}

QString GetUserDefaultLangStr(uint32_t langId)
{
    const QVector<TLangInfo>& table = LangInfoTable();
    for (const TLangInfo& info : table)
        if (info.LangID == langId) return info.LangStr;
    for (const TLangInfo& info : table)
        if ((info.LangID & 0x3FF) == (langId & 0x3FF)) return info.LangStr;
    return QStringLiteral("ENU");
}

QString GetUserDefaultLangStr(const QLocale& locale)
{
    const QVector<TLangInfo>& table = LangInfoTable();
    const QString region = QLocale::territoryToCode(locale.territory());
    // Same language and country first, then the first entry of the same language: the table's neutral
    // entries (French, German, ...) and single-country entries answer for every country of their language.
    for (int pass = 0; pass < 2; ++pass) {
        for (const TLangInfo& info : table) {
            const LangTag* t = FindTag(info.LangID);
            if (!t || QLocale(LanguageSubtag(t->tag)).language() != locale.language()) continue;
            // For example, with the locale de_AT the entry "de" has no region, so pass 0 finds
            // nothing and pass 1 returns "DEU". A language with no entry at all gives "ENU".
            if (pass == 1 || RegionSubtag(t->tag) == region) return info.LangStr;
        }
    }
    return QStringLiteral("ENU");
}

QString GetUserDefaultLangStr()
{
    const QStringList ui = QLocale::system().uiLanguages();
    // The first preferred interface language is used. The system locale is used only when that
    // list is empty.
    return GetUserDefaultLangStr(ui.isEmpty() ? QLocale::system() : QLocale(ui.first()));
}

QString ProgramBaseName(bool strip64)
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty()) name = QStringLiteral("KVTApp");
    // For example, "tool64" becomes "tool" when strip64 is set.
    if (strip64 && name.endsWith(QStringLiteral("64"))) name.chop(2);
    return name;
}

QString ProgramDataDir(const QString& programDir)
{
    const QDir dir(programDir);
    // A Lang or Help folder beside the program means the data files are there.
    if (dir.exists(QStringLiteral("Lang")) || dir.exists(QStringLiteral("Help"))) return programDir;
    // Installed: <prefix>/bin/KVTApp with its files in <prefix>/share/kvt.
    const QString shared = QDir::cleanPath(dir.filePath(QStringLiteral("../share/kvt")));
    // Returns the program folder when the shared folder is missing too.
    return QFileInfo(shared).isDir() ? shared : programDir;
}

TAppLang::TAppLang(const QString& programDir, const QString& programBaseName)
    : FProgramDir(ProgramDataDir(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir))
    , FBaseName(programBaseName.isEmpty() ? ProgramBaseName(true) : programBaseName)
{
    // A name given by the caller also loses a trailing "64", so given names and derived names are
    // treated the same.
    if (FBaseName.endsWith(QStringLiteral("64"))) FBaseName.chop(2);
    // Starts in English until LoadLanguage picks a language.
    FCurLangInfo = GetLangInfoFromStr(QStringLiteral("ENU"));
}

QString TAppLang::FileFor(const QString& folder, const QString& extension) const
{
    const QDir dir(QDir(FProgramDir).filePath(folder));
    const QString own = dir.filePath(FBaseName + u'_' + FCurLangInfo.LangStr + extension);
    // For example, base "app" with "DEU" looks for Lang/app_DEU.ini, then Lang/app_ENU.ini. It
    // gives an empty string when neither exists.
    if (QFileInfo(own).isFile()) return own;
    const QString english = dir.filePath(FBaseName + QStringLiteral("_ENU") + extension);
    return QFileInfo(english).isFile() ? english : QString();
}

QStringList TAppLang::AvailableLanguages() const
{
    const QDir dir(QDir(FProgramDir).filePath(QStringLiteral("Lang")));
    QStringList available;
    for (const TLangInfo& info : LangInfoTable())
        if (info.LangStr == u"ENU" || QFileInfo(dir.filePath(FBaseName + u'_' + info.LangStr + QStringLiteral(".ini"))).isFile())
            available << info.LangStr;
    return available;
}

QString TAppLang::GetLangIniFileName() const
{
    return FileFor(QStringLiteral("Lang"), QStringLiteral(".ini"));
}

QString TAppLang::GetHelpFileName() const
{
    return FileFor(QStringLiteral("Help"), QStringLiteral(".html"));
}

QString TAppLang::LocalizeURL(const QString& address) const
{
    QString out = address;
    const QString host = QString::fromLatin1(kProductHost);
    // Every occurrence of the product host gets the language path appended. For example, with
    // "/de" the host becomes host/de, while an empty path leaves the address unchanged.
    return out.replace(host, host + FCurLangInfo.URLStr);
}

void TAppLang::LoadLanguage(const QString& abbreviation)
{
    SetCurLangInfo(GetLangInfoFromStr(abbreviation));
    // Numbers, sizes and dates follow the language shown, and so do Qt's own texts (file dialogs, standard
    // buttons), from Qt's translations where the system has them.
    if (!FCurLangInfo.Tag.isEmpty()) QLocale::setDefault(QLocale(FCurLangInfo.Tag));
    // Static so that the previous translator can be removed before the next one replaces it. This
    // way only one of these Qt translations is installed at a time.
    static std::unique_ptr<QTranslator> qtTexts;
    // Without an application object, the translator is left untouched.
    if (QCoreApplication::instance()) {
        if (qtTexts) QCoreApplication::removeTranslator(qtTexts.get());
        qtTexts = std::make_unique<QTranslator>();
        // Loads the file named from "qtbase", the underscore and the locale from Qt's translations
        // folder. When the load fails, the new translator is not installed.
        if (qtTexts->load(QLocale(FCurLangInfo.Tag.isEmpty() ? QStringLiteral("en") : FCurLangInfo.Tag),
                          QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qtTexts.get());
    }
    const QString file = GetLangIniFileName();
    // With no ini file, not even the English one, the built-in strings are restored.
    if (file.isEmpty()) {
        ResetLangStrings();
        return;
    }
    LoadLangStrings(TIniFile(file));
}
