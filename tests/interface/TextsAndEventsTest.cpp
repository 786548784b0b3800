#include <gtest/gtest.h>

#include <vector>

#include "base/Communicator.h"
#include "base/EngineTexts.h"
#include "base/ResManager.h"
#include "findings/Options.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace kvt {
namespace {

TEST(EngineTexts, FormattingFollowsThePlaceholders)
{
    struct Case {
        std::u16string format;
        std::vector<TextArg> args;
        std::u16string expected;
    } cases[] = {
        {u"File%I64u", {uint64_t{18446744073709551615ULL}}, u"File18446744073709551615"},
        {u"(%lu)", {uint64_t{2}}, u"(2)"},
        {u"a %s b %s", {std::u16string_view(u"x"), std::u16string_view(u"y")}, u"a x b y"},
        {u"100%% %d", {int64_t{-3}}, u"100% -3"},
        {u"missing %s.", {}, u"missing ."},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << ToUtf8(c.format);
}

TEST(EngineTexts, TextsAreExactIncludingLiteralBackslashes)
{
    EXPECT_EQ(LoadEngineText(86), u"\\\\.\\PHYSICALDRIVE");
    EXPECT_EQ(LoadEngineText(87).size(), 4u);
    const std::u16string share = LoadEngineText(106);
    EXPECT_NE(share.find(u"'%s'.\\nPlease close"), std::u16string::npos) << "backslash-n is two characters";
    EXPECT_EQ(share.find(u'\n'), std::u16string::npos);
    EXPECT_NE(LoadEngineText(134).find(u"format   included"), std::u16string::npos);
    EXPECT_NE(LoadEngineText(32).find(u"300, 000"), std::u16string::npos);
    bool found = true;
    EXPECT_TRUE(LoadEngineText(1, &found).empty());
    EXPECT_FALSE(found);
}

TEST(EngineTexts, ResManagerLoadsCategoriesAndTypeNames)
{
    CResManager texts;
    texts.LoadAll();
    EXPECT_EQ(texts.m_strCategories[0], u"Document");
    EXPECT_EQ(texts.m_strCategories[6], u"Graphics/Pictures");
    EXPECT_EQ(texts.m_strCategories[12], u"Other file types");
    EXPECT_EQ(texts.m_strJPEGDescription, u"JPEG Image Files(*.JPEG, *.JPG)");
    EXPECT_EQ(texts.m_strFATBootName, u"FAT Boot Sector");
}

TEST(EngineTexts, FileExceptionsDescribeThemselves)
{
    EXPECT_EQ(DescribeException(CFileException(CFileException::sharingViolation, 0, u"disk.img")),
              u"A sharing violation occurred while accessing disk.img.");
    EXPECT_EQ(DescribeException(CFileException::FromErrno(2, u"x.img")), u"x.img was not found.");
    EXPECT_EQ(DescribeException(CException()), u"No error message is available.");
}

struct Sent {
    uint32_t message;
    uint64_t value;
};

int32_t KVT_STDCALL Collect(uint32_t message, void* param, void* user)
{
    auto& sent = *static_cast<std::vector<Sent>*>(user);
    uint64_t value = 0;
    if (message == EM_SCAN_PROGRESS) value = *static_cast<uint8_t*>(param);
    sent.push_back({message, value});
    return message == EM_SCAN_QUERY_STOP ? 7 : 0;
}

TEST(Communicator, ProgressIsThrottledAndNeverPassesTheEnd)
{
    std::vector<Sent> sent;
    CCommunicator comm(&Collect, &sent);
    CProgressUpdater progress(comm, 0, 100, 1000, 0, 1000 / 100);
    for (uint64_t p = 0; p <= 1024; p += 1) progress.Update(p);
    ASSERT_FALSE(sent.empty());
    uint64_t last = 0;
    for (const Sent& s : sent) {
        EXPECT_GE(s.value, last);
        EXPECT_LE(s.value, 100u);
        last = s.value;
    }
    EXPECT_EQ(last, 100u);
    EXPECT_LE(sent.size(), 103u);

    // A zero total sends nothing.
    sent.clear();
    CProgressUpdater empty(comm, 0, 100, 0, 0, 0);
    empty.Update(5);
    EXPECT_TRUE(sent.empty());
}

TEST(Communicator, StopQueryAndNullCallback)
{
    std::vector<Sent> sent;
    CCommunicator comm(&Collect, &sent);
    EXPECT_TRUE(comm.QueryStop(EM_SCAN_QUERY_STOP));
    EXPECT_FALSE(comm.QueryStop(EM_RECOVER_QUERY_STOP));

    CCommunicator silent;
    EXPECT_FALSE(silent.QueryStop(EM_SCAN_QUERY_STOP));
    EXPECT_NO_THROW(silent.CheckStop(EM_SCAN_QUERY_STOP));
    EXPECT_EQ(silent.Send(EM_INFO_TEXT, nullptr), 0);
}

TEST(Options, DefaultsAndLoading)
{
    CScanOptions options;
    TScanOptionsStruct record{};
    record.dwSecPerCluster = 0;
    record.bFastScan = 1;
    record.bCollectDeletedFile = 0xFFFFFFFF;
    options.Load(0, &record);
    EXPECT_EQ(options.dwSecPerCluster, 0u);
    EXPECT_EQ(options.bCollectLostFoundFile, 0u);
    options.Load(0, nullptr);
    EXPECT_EQ(options.dwSecPerCluster, 8u);
    EXPECT_EQ(options.dwReparseCount, 20u);
    EXPECT_EQ(options.dwCodePage, 0u);
    const KVT_BOOL flags[] = {options.bFastScan,          options.bCollectDeletedFile,  options.bCollectDeletedDirectory,
                              options.bCollectLostFoundFile, options.bCollectEmbeddedFile, options.bCollectAllOtherTypeFile,
                              options.bSkipAnalyzedSectors, options.bFixIncorrectFileExt};
    for (KVT_BOOL flag : flags) EXPECT_NE(flag, 0u);

    EXPECT_NE(CRecoverOptions(nullptr).bRenameIfExists, 0u);
    RecoverOptionsStruct zero{0, 0};
    EXPECT_EQ(CRecoverOptions(&zero).bRenameIfExists, 0u);
}

}  // namespace
}  // namespace kvt
