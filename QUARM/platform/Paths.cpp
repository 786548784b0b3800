/*
 * Converts engine paths to the host's form and makes names from a medium safe to create.
 * ToNativePath turns "\" into "/" and hands the result to ToHostBytes, so escaped bytes come back
 * as raw bytes. SanitizeRelativePath splits on "\", drops empty pieces, passes each piece through
 * SanitizeComponent and joins them again with "\".
 */
#include "platform/Paths.h"

#include "platform/Text.h"

namespace kvt {

std::string ToNativePath(std::u16string_view enginePath)
{
    std::u16string copy(enginePath);
    for (char16_t& c : copy)
        if (c == u'\\') c = u'/';
    return ToHostBytes(copy);
}

std::u16string_view HostNamePart(std::u16string_view path)
{
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

std::u16string SanitizeComponent(std::u16string_view component)
{
    std::u16string out;
    out.reserve(component.size());
    for (size_t i = 0; i < component.size(); ++i) {
        const char16_t c = component[i];
        // A well-formed high and low surrogate pair is copied whole, and i skips past the low
        // unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < component.size() && component[i + 1] >= 0xDC00 &&
            component[i + 1] <= 0xDFFF) {
            out += c;
            out += component[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a pair has no UTF-8 form: written as it is, it would become bytes that are no character
            // (or be taken for one of the host's escaped bytes).
            out += u'\uFFFD';
        } else {
            out += (c < 0x20 || c == 0x7F || c == u'/') ? u'_' : c;
        }
    }
    // A name with nothing left becomes underscores of the same length: "" becomes "_", "." becomes
    // "_" and ".." becomes "__".
    if (out.empty() || out == u"." || out == u"..") out = std::u16string(out.size() == 0 ? 1 : out.size(), u'_');
    return out;
}

std::u16string SanitizeRelativePath(std::u16string_view path)
{
    std::u16string out;
    size_t start = 0;
    // The "<=" lets the piece after the last separator be handled. For example "\dir\a.jpg" gives
    // the pieces "dir" and "a.jpg", and the result is "dir\a.jpg".
    while (start <= path.size()) {
        size_t cut = path.find(u'\\', start);
        if (cut == std::u16string_view::npos) cut = path.size();
        if (cut > start) {
            if (!out.empty()) out += u'\\';
            out += SanitizeComponent(path.substr(start, cut - start));
        }
        start = cut + 1;
    }
    return out;
}

}  // namespace kvt
