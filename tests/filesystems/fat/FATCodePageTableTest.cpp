// Short names are judged through byte tables built from the host's converter: every answer must be the
// converter's, for single-byte pages, double-byte pages with lead bytes, and pages that keep converting
// through the converter because no table can stand for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesystems/fat/FATDirEntry.h"
#include "platform/CodePage.h"
#include "support/Fat32Builder.h"

namespace kvt {
namespace {

// Both conversions of `bytes`, strict and lenient, through the table and through the converter, and the
// strict test without a result.
::testing::AssertionResult SameAsConverter(uint32_t codePage, const std::vector<uint8_t>& bytes)
{
    auto describe = [&](bool strict) {
        std::string text = "page " + std::to_string(codePage) + (strict ? ", strict, bytes" : ", lenient, bytes");
        for (uint8_t b : bytes) text += " " + std::to_string(b);
        return text;
    };
    for (bool strict : {true, false}) {
        std::u16string viaTable, viaConverter;
        const bool tableOk = MultiByteToUtf16(codePage, bytes.data(), bytes.size(), viaTable, strict);
        const bool converterOk = MultiByteToUtf16ByConverter(codePage, bytes.data(), bytes.size(), viaConverter, strict);
        if (tableOk != converterOk || (converterOk && viaTable != viaConverter))
            return ::testing::AssertionFailure() << describe(strict) << ": the conversions differ";
        if (strict && ResolveCodePage(codePage).IsValidText(bytes.data(), bytes.size()) != converterOk)
            return ::testing::AssertionFailure() << describe(strict) << ": the validity test differs";
    }
    return ::testing::AssertionSuccess();
}

// Names of 11 bytes drawn mostly from the bytes that matter in the page: lead bytes, bytes that are
// invalid alone, and plain characters, so that lead bytes meet every kind of follower and the last byte.
std::vector<std::vector<uint8_t>> NamesFor(uint32_t codePage, int count)
{
    std::vector<uint8_t> special, plain;
    for (int b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        std::u16string out;
        (MultiByteToUtf16ByConverter(codePage, &byte, 1, out, true) ? plain : special).push_back(byte);
    }
    std::mt19937 random(codePage);
    std::vector<std::vector<uint8_t>> names;
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> name(11);
        for (uint8_t& byte : name) {
            const bool pickSpecial = !special.empty() && random() % 3 == 0;
            const std::vector<uint8_t>& from = pickSpecial ? special : plain;
            byte = from.empty() ? static_cast<uint8_t>(random()) : from[random() % from.size()];
        }
        names.push_back(std::move(name));
    }
    return names;
}

TEST(FATCodePageTables, TablesGiveTheConvertersAnswers)
{
    // Single-byte pages (1252 with its five holes, 874 with bytes that are invalid) and double-byte pages
    // (932 Shift JIS, 936 GBK, 950 Big5).
    for (uint32_t codePage : {1252u, 437u, 850u, 874u, 932u, 936u, 950u}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(ResolveCodePage(codePage).HasByteTable()) << "the test would not reach a table";
        for (int first = 0; first < 256; ++first) {
            ASSERT_TRUE(SameAsConverter(codePage, {static_cast<uint8_t>(first)}));
            for (int second = 0; second < 256; ++second)
                ASSERT_TRUE(SameAsConverter(codePage, {static_cast<uint8_t>(first), static_cast<uint8_t>(second)}));
        }
        for (const auto& name : NamesFor(codePage, 4000)) ASSERT_TRUE(SameAsConverter(codePage, name));
    }
}

TEST(FATCodePageTables, LongerSequencesKeepTheConverter)
{
    // UTF-8 and EUC-JP have characters of three bytes, and 1258 combines a letter with the mark after
    // it: no table of bytes and pairs can give their answers.
    for (uint32_t codePage : {65001u, 51932u, 1258u}) {
        SCOPED_TRACE(codePage);
        for (const auto& name : NamesFor(codePage, 2000)) ASSERT_TRUE(SameAsConverter(codePage, name));
    }
    // "あ" in UTF-8 (E3 81 82) and "丂" in EUC-JP (8F B0 A1) make valid names.
    const std::vector<uint8_t> hiragana = {0xE3, 0x81, 0x82, 'A', 'B', 'C', ' ', ' ', 'T', 'X', 'T'};
    EXPECT_TRUE(ResolveCodePage(65001).IsValidText(hiragana.data(), hiragana.size()));
    const std::vector<uint8_t> kanji = {0x8F, 0xB0, 0xA1, 'A', 'B', 'C', ' ', ' ', 'T', 'X', 'T'};
    EXPECT_TRUE(ResolveCodePage(51932).IsValidText(kanji.data(), kanji.size()));
}

TEST(FATCodePageTables, LettersHeldForCombiningMarksAreNotLost)
{
    // Code pages 1258 and 1255 hold a letter back until they know whether a combining mark follows: the
    // last letter of a name and a letter before an invalid byte must still come out, in their place.
    struct Case {
        uint32_t codePage;
        std::vector<uint8_t> bytes;
        bool strictOk;
        std::u16string lenient;
    } cases[] = {
        {1258, {'F', 'I', 'L', 'E', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}, true, u"FILE    TXT"},
        {1258, {'A', 0xEC}, true, u"\u00C1"},  // A and a combining acute make one letter
        {1258, {'A', 0x81, 'B'}, false, u"A\uFFFDB"},
        {1255, {'A', 0xEC}, true, u"A\u05DC"},
        {1255, {0xE0, 0x81}, false, u"\u05D0\uFFFD"},
    };
    for (const Case& c : cases) {
        std::u16string strict, lenient;
        EXPECT_EQ(MultiByteToUtf16(c.codePage, c.bytes.data(), c.bytes.size(), strict, true), c.strictOk);
        if (c.strictOk) {
            EXPECT_EQ(strict, c.lenient);
        }
        EXPECT_TRUE(MultiByteToUtf16(c.codePage, c.bytes.data(), c.bytes.size(), lenient, false));
        EXPECT_EQ(lenient, c.lenient) << "page " << c.codePage << ", " << c.bytes.size() << " bytes";
    }
}

TEST(FATCodePageTables, RefusedPairThatEndsTheInputIsNotReadPast)
{
    // The host's converter for page 949 steps over the unassigned pair A2 E8 before refusing it, so the
    // refusal comes with nothing left of the input (found by the fuzzer: a read past the name, then a
    // count that wrapped); inside a name, the byte after the pair was lost.
    const struct {
        std::vector<uint8_t> bytes;
        std::u16string lenient;
    } cases[] = {{{0xA2, 0xE8}, u"\uFFFD"}, {{'A', 0xA2, 0xE8}, u"A\uFFFD"}, {{0xA2, 0xE8, 'B', 'C'}, u"\uFFFDBC"}};
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_FALSE(MultiByteToUtf16(949, c.bytes.data(), c.bytes.size(), out, true));
        ASSERT_TRUE(MultiByteToUtf16(949, c.bytes.data(), c.bytes.size(), out, false));
        EXPECT_EQ(out, c.lenient);
    }
    const std::vector<uint8_t> name = {'P', 'H', 'O', 'T', 'O', ' ', ' ', ' ', 'J', 'P', 'G'};
    std::u16string out;
    EXPECT_TRUE(MultiByteToUtf16(949, name.data(), name.size(), out, true));
    EXPECT_EQ(out, u"PHOTO   JPG");
}

// A file entry that passes every other rule, with the given 11 name bytes.
std::vector<uint8_t> FileEntry(const char* name11)
{
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = 0x20;
    const test::DosStamp stamp;
    const uint16_t date = stamp.Date(), time = stamp.Time();
    for (size_t at : {16u, 18u, 24u}) e[at] = static_cast<uint8_t>(date), e[at + 1] = static_cast<uint8_t>(date >> 8);
    for (size_t at : {14u, 22u}) e[at] = static_cast<uint8_t>(time), e[at + 1] = static_cast<uint8_t>(time >> 8);
    e[26] = 7;  // first cluster 7
    e[28] = 10;  // 10 bytes
    return e;
}

TEST(FATCodePageTables, EntryRulesFollowTheScanPage)
{
    struct Case {
        const char* what;
        const char* name;
        uint32_t codePage;
        bool valid;
    } cases[] = {
        {"UTF-8 three-byte character", "\xE3\x81\x82""ABC  TXT", 65001, true},
        {"UTF-8 character cut at the extension", "ABCDEFGHTX\xE3", 65001, false},
        {"Shift JIS pair", "\x82\xA0""ABCDEFTXT", 932, true},
        {"Shift JIS lead byte before a lead byte", "\x82\x82""ABCDEFTXT", 932, true},
        {"Shift JIS lead byte before a control byte", "\x82\x01""ABCDEFTXT", 932, false},
        {"Shift JIS lead byte at the end", "ABCDEFGHTX\x82", 932, false},
        {"code page 1252 hole", "\x81""BCDEFGHTXT", 1252, true},
        {"code page 874 invalid byte", "\xDB""BCDEFGHTXT", 874, false},
    };
    for (const Case& c : cases) {
        const auto entry = FileEntry(c.name);
        EXPECT_EQ(IsValidDirEntry(nullptr, entry.data(), false, c.codePage), c.valid) << c.what;
    }
}

TEST(FATCodePageTables, ShortNamesInOtherAnsiPages)
{
    ::setenv("KVT_ANSI_CODEPAGE", "932", 1);
    // A pair gives one character; a lead byte cut off by the end of the base shows as U+FFFD.
    EXPECT_EQ(GetShortName(FileEntry("\x82\xA0""AB    TXT").data()), u"\u3042AB.TXT");
    EXPECT_EQ(GetShortName(FileEntry("ABCDEFG\x82TXT").data()), u"ABCDEFG\uFFFD.TXT");
    ::setenv("KVT_ANSI_CODEPAGE", "65001", 1);
    EXPECT_EQ(GetShortName(FileEntry("\xE3\x81\x82     TXT").data()), u"\u3042.TXT");
    ::setenv("KVT_ANSI_CODEPAGE", "1258", 1);
    EXPECT_EQ(GetShortName(FileEntry("FILE    TXT").data()), u"FILE.TXT");
    ::unsetenv("KVT_ANSI_CODEPAGE");
    EXPECT_EQ(GetShortName(FileEntry("\xE3\x81\x82     TXT").data()), u"\u00E3\u0081\u201A.TXT");
}

}  // namespace
}  // namespace kvt
