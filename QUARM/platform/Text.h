// Text helpers of the engine: UTF-16 engine strings, UTF-8 only at the operating-system boundary, and the
// printf-like formatting of engine texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvt {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
std::u16string FromAscii(std::string_view text);

// Paths at the operating-system boundary: Linux names are bytes, not always UTF-8. FromHostBytes decodes
// UTF-8 and carries every byte that is not part of valid UTF-8 as the lone surrogate U+DC00 + byte (0x80 to
// 0xFF: U+DC80 to U+DCFF); ToHostBytes turns those back into their bytes. A path the shell can name thus
// survives the trip through the interface's UTF-16 unchanged.
std::u16string FromHostBytes(std::string_view bytes);
std::string ToHostBytes(std::u16string_view text);

// Case-insensitive comparison as file names are compared: letters of the Basic Multilingual Plane are folded
// to upper case.
char16_t FoldCase(char16_t c);
// The lower-case form of a letter of the Basic Multilingual Plane; other units unchanged.
char16_t LowerCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// One argument of FormatText.
using TextArg = std::variant<std::u16string_view, uint64_t, int64_t>;

// Formats `format` with printf-like placeholders: %s (text), %u, %lu, %d, %I64u, %I64d (numbers), %%.
// A placeholder without a matching argument is left out.
std::u16string FormatText(std::u16string_view format, const std::vector<TextArg>& args);

// The part of a path after its last separator (backslash, or slash in native paths) or colon.
std::u16string_view PathNamePart(std::u16string_view path);

}  // namespace kvt
