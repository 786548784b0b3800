/*
 * Decodes language-file bytes and splits them into sections of key=value lines, kept in hashes
 * under lower-cased names. The read methods are plain lookups in what Parse left, so a file is
 * parsed once and read many times.
 */
#include "app/settings/IniFile.h"

#include <QFile>
#include <QStringDecoder>

QString DecodeTextFile(const QByteArray& bytes)
{
    // The byte-order mark is cut off before decoding, so it never sticks to the first header or
    // key.
    if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

TIniFile::TIniFile(const QString& path)
{
    QFile file(path);
    // Language files are a few kilobytes; anything far larger is not one of ours.
    constexpr qint64 kMaxSize = 16 * 1024 * 1024;
    // A file that cannot be opened or is too large is never parsed, and IsLoaded stays false.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxSize) Parse(file.readAll());
}

void TIniFile::Parse(const QByteArray& bytes)
{
    FSections.clear();
    FLoaded = true;
    const QString text = DecodeTextFile(bytes);
    Section* current = nullptr;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';')) continue;
        if (trimmed.startsWith(u'[')) {
            const qsizetype close = trimmed.indexOf(u']');
            if (close < 0) continue;
            // Example: "[ MainForm ] x" opens the section "mainform". Text after ']' is ignored,
            // and a repeated header reopens the same section.
            current = &FSections[trimmed.mid(1, close - 1).trimmed().toString().toLower()];
            continue;
        }
        // Key lines before the first header belong to no section and are dropped.
        if (!current) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed().toString().toLower();
        if (key.isEmpty()) continue;
        current->lines.append(line.toString());
        // Every key line is kept for ReadSectionValues, duplicates included, but ReadString
        // returns only a key's first value.
        if (!current->values.contains(key)) current->values.insert(key, line.mid(eq + 1).toString());
    }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto s = FSections.constFind(section.toLower());
    if (s == FSections.cend()) return defaultValue;
    const auto v = s->values.constFind(key.toLower());
    return v == s->values.cend() ? defaultValue : *v;
}

bool TIniFile::HasKey(const QString& section, const QString& key) const
{
    const auto s = FSections.constFind(section.toLower());
    return s != FSections.cend() && s->values.contains(key.toLower());
}

QStringList TIniFile::ReadSectionValues(const QString& section) const
{
    const auto s = FSections.constFind(section.toLower());
    return s == FSections.cend() ? QStringList() : s->lines;
}
