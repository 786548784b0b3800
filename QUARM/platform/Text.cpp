/*
 * Text helpers for UTF-16 engine strings. They convert to and from UTF-8, carry host bytes through
 * UTF-16 and back, fold case for comparing names and fill printf-like templates. ToHostBytes
 * undoes the byte escaping that FromHostBytes applies through the shared UTF decoder.
 */
#include "platform/Text.h"

#include "shared/Utf.h"

#include <cwctype>

namespace kvt {

std::string ToUtf8(std::u16string_view text)
{
    return utf::ToUtf8(text);
}

std::u16string FromUtf8(std::string_view text)
{
    return utf::FromUtf8(text);
}

std::u16string FromAscii(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string FromHostBytes(std::string_view bytes)
{
    // A byte outside well-formed UTF-8 (a stray byte, a cut, overlong or surrogate sequence) is kept as
    // U+DC00 + byte, so that ToHostBytes gives the very same name back.
    return utf::FromUtf8(bytes, utf::EInvalidBytes::kKeep);
}

std::string ToHostBytes(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t runStart = 0;
    // The loop runs to text.size() inclusive so that the last unescaped run is written too.
    for (size_t i = 0; i <= text.size(); ++i) {
        // A unit from U+DC80 to U+DCFF counts as an escaped byte only when no high surrogate comes
        // before it. For example, a lone U+DCE9 becomes the byte 0xE9.
        const bool escaped = i < text.size() && text[i] >= 0xDC80 && text[i] <= 0xDCFF &&
                             !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF);
        if (i == text.size() || escaped) {
            out += ToUtf8(text.substr(runStart, i - runStart));
            if (escaped) out += static_cast<char>(text[i] - 0xDC00);
            runStart = i + 1;
        }
    }
    return out;
}

char16_t FoldCase(char16_t c)
{
    // ASCII is folded arithmetically, apart from the locale: 'a' (0x61) minus 32 gives 'A'. Other
    // units go through towupper, which follows the C library's current locale.
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // Halves of surrogate pairs are returned unchanged, so characters outside the Basic
    // Multilingual Plane only ever match exactly.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
}

char16_t LowerCase(char16_t c)
{
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

namespace {

void AppendNumber(std::u16string& out, const TextArg& arg, bool isSigned)
{
    std::string digits;
    if (const auto* u = std::get_if<uint64_t>(&arg)) {
        // The variant's type and the placeholder can disagree. A uint64_t of UINT64_MAX printed
        // with %d shows "-1", and an int64_t of -1 printed with %u shows 18446744073709551615.
        digits = isSigned ? std::to_string(static_cast<int64_t>(*u)) : std::to_string(*u);
    } else if (const auto* s = std::get_if<int64_t>(&arg)) {
        digits = isSigned ? std::to_string(*s) : std::to_string(static_cast<uint64_t>(*s));
    } else {
        out += std::get<std::u16string_view>(arg);
        return;
    }
    out += FromAscii(digits);
}

}  // namespace

std::u16string FormatText(std::u16string_view format, const std::vector<TextArg>& args)
{
    std::u16string out;
    out.reserve(format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        // A "%" as the last unit is copied as it stands.
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::u16string_view rest = format.substr(i + 1);
        size_t used = 0;
        enum { Text, Unsigned, Signed, Percent, None } kind = None;
        if (rest.starts_with(u"%")) {
            kind = Percent, used = 1;
        } else if (rest.starts_with(u"s")) {
            kind = Text, used = 1;
        } else if (rest.starts_with(u"u") ) {
            kind = Unsigned, used = 1;
        } else if (rest.starts_with(u"lu")) {
            kind = Unsigned, used = 2;
        } else if (rest.starts_with(u"d")) {
            kind = Signed, used = 1;
        } else if (rest.starts_with(u"I64u")) {
            kind = Unsigned, used = 4;
        } else if (rest.starts_with(u"I64d")) {
            kind = Signed, used = 4;
        }
        // An unknown placeholder such as "%x" keeps its "%", and the "x" is copied on the next
        // pass.
        if (kind == None) {
            out += c;
            continue;
        }
        i += used;
        if (kind == Percent) {
            out += u'%';
            continue;
        }
        // The placeholder is consumed even when no argument is left, so "%s-%s" with a single
        // argument "a" gives "a-".
        if (next >= args.size()) continue;
        const TextArg& arg = args[next++];
        if (kind == Text) {
            if (const auto* s = std::get_if<std::u16string_view>(&arg))
                out += *s;
            else
                AppendNumber(out, arg, false);
        } else {
            AppendNumber(out, arg, kind == Signed);
        }
    }
    return out;
}

std::u16string_view PathNamePart(std::u16string_view path)
{
    // Unlike HostNamePart, this also treats ":" as a separator.
    size_t cut = path.find_last_of(u"\\/:");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace kvt
