// A reader of language files as they are written for the Windows profile functions: "[Section]" lines and
// "Key=Value" lines, sections and keys compared without regard to case, the first occurrence of a key
// winning, ';' starting a comment line. Unlike those functions (and unlike QSettings, which splits values
// at commas) a value is kept exactly as written after the first '=': commas, further '=', quotes and
// leading or trailing blanks are part of the text, because format texts such as "  Found: %u folder(s)"
// depend on them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class TIniFile {
public:
    TIniFile() = default;
    // Reads `path`; a missing or unreadable file gives an empty file (every read returns its default).
    explicit TIniFile(const QString& path);

    // Parses file contents: UTF-8 (with or without byte-order mark) or UTF-16 with byte-order mark.
    void Parse(const QByteArray& bytes);

    bool IsLoaded() const { return FLoaded; }
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    bool HasKey(const QString& section, const QString& key) const;
    // Every "key=value" line of a section, in file order, as written.
    QStringList ReadSectionValues(const QString& section) const;

private:
    struct Section {
        QHash<QString, QString> values;  // key folded to lower case -> value
        QStringList lines;
    };
    QHash<QString, Section> FSections;  // section name folded to lower case
    bool FLoaded = false;
};

// Decodes text file contents by their byte-order mark (UTF-16 LE/BE, UTF-8) or as UTF-8 without one.
QString DecodeTextFile(const QByteArray& bytes);
