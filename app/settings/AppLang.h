// The program's languages: the fixed table of languages it can be shown in, the choice of the user's
// language, the names of the language and help files, and the language part of web addresses.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

struct TLangInfo {
    uint32_t LangID = 0;        // Windows language identifier, the key language files are known by
    QString LangStr;            // three-letter abbreviation, used in file names and the setting Language
    QString URLStr;             // the language's part of web addresses ("/de"), empty for some
    QString NativeLangName;     // the language's name for itself
    QString LocalizedLangName;  // the name in the user's interface language
    QString EngLangName;        // the English name
    QString Tag;                // BCP 47 tag ("de-DE"): the locale its numbers, sizes and dates are written in
};

// The 95 language identifiers of the table, in table order.
const QVector<uint32_t>& LangIdTable();

// Builds the table from the platform's locale data, names localised in `uiLocale`. Languages the locale
// data does not know (no localised or English name) are left out; the others keep the identifier order.
void InitLangInfoArray(const QVector<uint32_t>& ids, QVector<TLangInfo>& table,
                       const QLocale& uiLocale = QLocale::system());

QString GetLangStr(uint32_t langId);
QString GetURLStr(uint32_t langId);
QString GetNativeLangName(uint32_t langId);
QString GetLocalizedLangName(uint32_t langId, const QLocale& uiLocale = QLocale::system());
QString GetEngLangName(uint32_t langId);

// The program-wide table, built on first use.
const QVector<TLangInfo>& LangInfoTable();

// The first entry whose LangStr equals `abbreviation` (case-sensitive); the first entry when none does.
TLangInfo GetLangInfoFromStr(const QString& abbreviation);

// "ENU" unless `langId` equals an entry's identifier (first such entry) or, failing that, has the same
// primary language (the low 10 bits) as one; then that entry's LangStr.
QString GetUserDefaultLangStr(uint32_t langId);
// The same for a locale: an entry of the same language and country first, else of the same language.
QString GetUserDefaultLangStr(const QLocale& locale);
// The user's interface language (the first of the system's interface languages).
QString GetUserDefaultLangStr();

// The product web site's host, whose addresses get the language's path part.
inline constexpr const char* kProductHost = "www.velmora-recovery.example";

class TAppLang {
public:
    // `programDir` holds the folders Lang/ and Help/; `programBaseName` is the program file's name without
    // folder and extension. Empty arguments take the running program's.
    explicit TAppLang(const QString& programDir = {}, const QString& programBaseName = {});

    void SetCurLangInfo(const TLangInfo& info) { FCurLangInfo = info; }
    const TLangInfo& CurLangInfo() const { return FCurLangInfo; }

    // Lang/<base>_<LangStr>.ini; the ENU file when that does not exist; empty when neither exists.
    QString GetLangIniFileName() const;
    // Help/<base>_<LangStr>.html, the same way.
    QString GetHelpFileName() const;
    // Every occurrence of the product host followed by the current URLStr.
    QString LocalizeURL(const QString& address) const;
    QString DataDir() const { return FProgramDir; }

    // The abbreviations of the languages that have a language file (English always: its texts are built in).
    QStringList AvailableLanguages() const;
    // Sets the current language from an abbreviation and loads its texts (defaults for what is missing).
    void LoadLanguage(const QString& abbreviation);

private:
    QString FileFor(const QString& folder, const QString& extension) const;

    TLangInfo FCurLangInfo;
    QString FProgramDir;
    QString FBaseName;  // without a final "64": 32- and 64-bit builds share their language files
};

// The folder that holds Lang/ and Help/: the program's own folder when they are beside it (a build tree),
// else <folder>/../share/kvt when that exists (an installed program), else the program's folder.
QString ProgramDataDir(const QString& programDir);
// The program file's name without folder and extension, and without a final "64" when `strip64`.
QString ProgramBaseName(bool strip64);
