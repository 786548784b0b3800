// UTF-16 and UTF-8, the one converter of the engine and every host: the engine's texts and the interface
// are UTF-16, the operating system and the terminal speak UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvt::utf {

// UTF-16 to UTF-8. A surrogate without its partner cannot be written as UTF-8: it becomes U+FFFD.
inline std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A NUL-terminated text (null: empty).
inline std::string ToUtf8(const char16_t* text)
{
    return text ? ToUtf8(std::u16string_view(text)) : std::string();
}

// How a byte sequence that is not UTF-8 (a stray byte, a cut, overlong or surrogate sequence) arrives.
enum class EInvalidBytes {
    kReplace,  // as U+FFFD, once per bad byte
    kKeep,     // each byte as the lone surrogate U+DC00 + byte, so that a file name's bytes survive the trip
};

// UTF-8 to UTF-16.
inline std::u16string FromUtf8(std::string_view text, EInvalidBytes invalid = EInvalidBytes::kReplace)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t need = 0;
        uint32_t c = b, minimum = 0;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0)
                need = 1, c = b & 0x1F, minimum = 0x80;
            else if ((b & 0xF0) == 0xE0)
                need = 2, c = b & 0x0F, minimum = 0x800;
            else if ((b & 0xF8) == 0xF0)
                need = 3, c = b & 0x07, minimum = 0x10000;
            bool valid = need > 0 && i + need < text.size();
            for (size_t k = 1; valid && k <= need; ++k) {
                const unsigned char t = static_cast<unsigned char>(text[i + k]);
                valid = (t & 0xC0) == 0x80;
                c = (c << 6) | (t & 0x3F);
            }
            if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                out += invalid == EInvalidBytes::kKeep ? static_cast<char16_t>(0xDC00 + b) : u'\uFFFD';
                ++i;
                continue;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += need + 1;
    }
    return out;
}

}  // namespace kvt::utf
