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

std::u16string SanitizeComponent(std::u16string_view component)
{
    std::u16string out;
    out.reserve(component.size());
    for (char16_t c : component) out += (c < 0x20 || c == 0x7F || c == u'/') ? u'_' : c;
    if (out.empty() || out == u"." || out == u"..") out = std::u16string(out.size() == 0 ? 1 : out.size(), u'_');
    return out;
}

std::u16string SanitizeRelativePath(std::u16string_view path)
{
    std::u16string out;
    size_t start = 0;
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
