// The one UTF-16/UTF-8 converter of the engine and the hosts: surrogate pairs, lone surrogates, and byte
// sequences that are not UTF-8, replaced or kept byte by byte.
#include <gtest/gtest.h>

#include "shared/Utf.h"

namespace kvt::test {
namespace {

using utf::EInvalidBytes;

TEST(Utf, BothDirectionsWithTheirEdgeCases)
{
    struct ToCase {
        std::u16string in;
        std::string out;
    } to[] = {
        {u"abc", "abc"},
        {u"G\u00e4ste", "G\xc3\xa4ste"},
        {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},  // a lone high surrogate
        {std::u16string(1, char16_t(0xDC41)), "\xef\xbf\xbd"},         // a lone low one
    };
    for (const ToCase& c : to) EXPECT_EQ(utf::ToUtf8(c.in), c.out) << c.out;
    EXPECT_EQ(utf::ToUtf8(static_cast<const char16_t*>(nullptr)), "");

    struct FromCase {
        std::string in;
        std::u16string replaced, kept;
    } from[] = {
        {"abc", u"abc", u"abc"},
        {"\xf0\x9f\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"a\xffz", u"a\uFFFDz", u"a\xDCFFz"},                                       // a stray byte
        {"\xc3", u"\uFFFD", u"\xDCC3"},                                            // a cut sequence
        {"\xc0\xaf", u"\uFFFD\uFFFD", u"\xDCC0\xDCAF"},                            // overlong "/"
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
    };
    for (const FromCase& c : from) {
        EXPECT_EQ(utf::FromUtf8(c.in), c.replaced);
        EXPECT_EQ(utf::FromUtf8(c.in, EInvalidBytes::kKeep), c.kept);
    }
}

}  // namespace
}  // namespace kvt::test
