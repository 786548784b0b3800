/*
 * A printf-like formatter that reads its arguments from QVariants. FormatStr copies literal text,
 * turns "%%" into '%', and hands each placeholder that ParsePlaceholder accepts to Convert, which
 * renders the next argument and pads it with Pad. PlaceholderSignature walks the text with the
 * same checks and the same parser, so its letters are exactly the placeholders that take an
 * argument.
 */
#include "MOLV/MOLVUtils.h"

namespace {

struct Placeholder {
    QString flags;
    // -1 means no width or precision was written.
    int width = -1;
    int precision = -1;
    QChar conversion;
    qsizetype end = 0;  // index after the placeholder
};

bool IsConversion(QChar c)
{
    return QStringLiteral("diuxXsfcp").contains(c);
}

// Parses a placeholder starting at the '%' at `pos`. False when no conversion letter follows: the text is
// then copied as it stands.
bool ParsePlaceholder(const QString& format, qsizetype pos, Placeholder& out)
{
    qsizetype i = pos + 1;
    const qsizetype n = format.size();
    while (i < n && QStringLiteral("-+ 0#").contains(format[i])) out.flags += format[i++];
    if (i < n && format[i].isDigit()) {
        out.width = 0;
        while (i < n && format[i].isDigit() && out.width < 1000) out.width = out.width * 10 + format[i++].digitValue();
    }
    if (i < n && format[i] == u'.') {
        ++i;
        out.precision = 0;
        while (i < n && format[i].isDigit() && out.precision < 100)
            out.precision = out.precision * 10 + format[i++].digitValue();
    }
    while (i < n && (format[i] == u'l' || format[i] == u'h' || format[i] == u'I' || format[i] == u'L')) ++i;
    // Length letters (l, h, I, L) were skipped above and change nothing, since every argument is a
    // QVariant.
    if (i >= n || !IsConversion(format[i])) return false;
    out.conversion = format[i];
    out.end = i + 1;
    return true;
}

QString Pad(QString text, const Placeholder& p)
{
    if (p.width > text.size()) {
        const bool left = p.flags.contains(u'-');
        // Zero fill is dropped when '-' asks for left alignment, and for strings.
        const bool zero = p.flags.contains(u'0') && !left && p.conversion != u's';
        const qsizetype fill = p.width - text.size();
        // With zero fill a sign stays in front: "-42" at width 6 gives "-00042".
        if (left)
            text += QString(fill, u' ');
        else if (zero && (text.startsWith(u'-') || text.startsWith(u'+')))
            text.insert(1, QString(fill, u'0'));
        else
            text.prepend(QString(fill, zero ? u'0' : u' '));
    }
    return text;
}

QString Convert(const Placeholder& p, const QVariant& arg)
{
    QString text;
    switch (p.conversion.unicode()) {
    case u'd':
    case u'i':
        text = QString::number(arg.toLongLong());
        // Only %d and %i take the '+' flag; a negative number already carries its '-'.
        if (p.flags.contains(u'+') && arg.toLongLong() >= 0) text.prepend(u'+');
        break;
    case u'u':
        text = QString::number(arg.toULongLong());
        break;
    case u'x':
    case u'p':
        // %p is printed as plain lower-case hex, without a "0x" prefix.
        text = QString::number(arg.toULongLong(), 16);
        break;
    case u'X':
        text = QString::number(arg.toULongLong(), 16).toUpper();
        break;
    case u'f':
        // Six decimals when no precision is given, as printf does.
        text = QString::number(arg.toDouble(), 'f', p.precision < 0 ? 6 : p.precision);
        break;
    case u'c':
        text = arg.toString().left(1);
        break;
    default:  // 's'
        text = arg.toString();
        if (p.precision >= 0) text.truncate(p.precision);
        break;
    }
    return Pad(text, p);
}

}  // namespace

QString FormatStr(const QString& format, std::initializer_list<QVariant> args)
{
    QString out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] != u'%') {
            out += format[i++];
            continue;
        }
        // "%%" is checked before parsing, so it never takes an argument.
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            i += 2;
            continue;
        }
        Placeholder p;
        if (!ParsePlaceholder(format, i, p)) {
            // A '%' that starts no placeholder is copied alone, and scanning resumes at the next
            // character.
            out += format[i++];
            continue;
        }
        // Arguments left over are ignored.
        if (next != args.end()) out += Convert(p, *next++);
        i = p.end;
    }
    return out;
}

QString PlaceholderSignature(const QString& format)
{
    QString signature;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] != u'%') {
            ++i;
        } else if (i + 1 < format.size() && format[i + 1] == u'%') {
            i += 2;
        } else {
            Placeholder p;
            // "%5.2f%%%s" gives "fs": the "%%" is skipped and the width and precision do not show.
            if (ParsePlaceholder(format, i, p)) {
                signature += p.conversion;
                i = p.end;
            } else {
                ++i;
            }
        }
    }
    return signature;
}
