// The two source readers: the two-block cache, sector-granular transfers, zeros for unreadable sectors,
// the end of the medium, and opening (share modes, device paths posing as regular files through a fake
// operating-system layer).
#include <gtest/gtest.h>
#include <sys/file.h>

#include <memory>
#include <optional>
#include <set>

#include "StorageTestKit.h"
#include "storage/DeviceFile.h"
#include "storage/FileEx.h"
#include "storage/SectorPeek.h"

namespace kvt::test {
namespace {

constexpr uint32_t kImageOpen = CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary;   // 0x8020
constexpr uint32_t kDeviceOpen = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;   // 0x8040
static_assert(kImageOpen == 0x8020 && kDeviceOpen == 0x8040);

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        path = dir.File("image.bin");
        ASSERT_TRUE(WriteFile(path, Pattern(0, kFileSize)));
        os.sectorSize = 512;
    }

    template <class Reader>
    std::unique_ptr<Reader> OpenReader(uint32_t flags = kImageOpen)
    {
        auto reader = std::make_unique<Reader>();
        reader->SetOsFile(&os);
        CFileException error;
        EXPECT_TRUE(reader->Open(U16(path), flags, &error)) << ToUtf8(DescribeException(error));
        return reader;
    }

    static constexpr uint32_t kFileSize = 1024 * 1024;
    TempDir dir;
    std::string path;
    FakeOsFile os;
};

TEST_F(ReaderTest, LargeReadTransfersWholeBlocksDirectlyAndTheRestThroughACacheBlock)
{
    auto reader = OpenReader<CFileEx>();
    ASSERT_EQ(reader->GetLength(), kFileSize);
    ASSERT_EQ(reader->Seek(100, CFile::begin), 100u);
    os.calls.clear();

    std::vector<uint8_t> buf(200000);
    ASSERT_EQ(reader->Read(buf.data(), 200000), 200000u);
    EXPECT_EQ(buf, Pattern(100, 200000));
    EXPECT_FALSE(reader->IsShortRead());
    EXPECT_EQ(reader->GetPosition(), 200100u);

    // First the direct transfer of 3 x 65,536 bytes at 100 ...
    ASSERT_FALSE(os.calls.empty());
    EXPECT_EQ(os.calls[0].op, 'S');
    EXPECT_EQ(os.calls[0].position, 100);
    size_t next = 0;
    EXPECT_EQ(os.BytesReadAfter(1, &next), 196608);
    // ... then one cache block filled at the position where it stopped, from which the rest is copied.
    ASSERT_LT(next, os.calls.size());
    EXPECT_EQ(os.calls[next].op, 'S');
    EXPECT_EQ(os.calls[next].position, 100 + 196608);
    size_t end = 0;
    EXPECT_EQ(os.BytesReadAfter(next + 1, &end), 65536);
    EXPECT_EQ(end, os.calls.size());
    EXPECT_EQ(reader->GetBlockA().position, 196708u);
    EXPECT_EQ(reader->GetBlockA().count, 65536u);

    // The rest of that block is served without touching the file.
    os.calls.clear();
    std::vector<uint8_t> more(1000);
    ASSERT_EQ(reader->Read(more.data(), 1000), 1000u);
    EXPECT_EQ(more, Pattern(200100, 1000));
    EXPECT_TRUE(os.calls.empty());
}

// The sweep judges sectors in place in a cache block for as far as a peek says the block goes on: that reach
// must be exactly the block's bytes after the offset, and nothing when the peek fails.
TEST_F(ReaderTest, APeekSaysHowFarItsCacheBlockGoesOn)
{
    auto reader = OpenReader<CFileEx>();
    uint8_t buffer[512];
    uint64_t available = 0;
    // The first peek fills a block and is copied out of it.
    const uint8_t* first = PeekBytes(*reader, 1000, buffer, 512, available);
    ASSERT_EQ(first, buffer);
    EXPECT_EQ(available, 512u);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 512), Pattern(1000, 512));
    // The next points into that block, which holds the rest of its bytes after it; no transfer, and the
    // reader is left as a read would leave it.
    os.calls.clear();
    const uint8_t* next = PeekBytes(*reader, 1512, buffer, 512, available);
    ASSERT_NE(next, buffer);
    ASSERT_NE(next, nullptr);
    const READ_CACHE_BLOCK& block = reader->GetBlockA().Holds(1512) ? reader->GetBlockA() : reader->GetBlockB();
    EXPECT_EQ(available, block.position + block.count - 1512);
    EXPECT_GE(available, 512u);
    EXPECT_EQ(std::vector<uint8_t>(next, next + available), Pattern(1512, static_cast<size_t>(available)));
    EXPECT_TRUE(os.calls.empty());
    EXPECT_EQ(reader->GetPosition(), 2024u);
    // Past the end of the medium nothing comes, and nothing is said to follow.
    EXPECT_EQ(PeekBytes(*reader, kFileSize - 100, buffer, 512, available), nullptr);
    EXPECT_EQ(available, 0u);
}

TEST_F(ReaderTest, SectorReadsAreServedFromTwoAlternatingBlocks)
{
    auto reader = OpenReader<CFileEx>();
    std::vector<uint8_t> sector(512);
    // Forward sector reads: one transfer per 128 sectors.
    os.calls.clear();
    for (uint64_t s = 0; s < 256; ++s) {
        ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
        ASSERT_EQ(sector, Pattern(s * 512, 512)) << "sector " << s;
    }
    size_t seeks = 0;
    for (const auto& c : os.calls) seeks += c.op == 'S';
    EXPECT_EQ(seeks, 2u);
    EXPECT_EQ(reader->GetBlockA().position, 0u);
    EXPECT_EQ(reader->GetBlockB().position, 65536u);

    // A read that runs from one block into the next copies from each, without a transfer.
    os.calls.clear();
    reader->Seek(65000, CFile::begin);
    std::vector<uint8_t> across(1000);
    ASSERT_EQ(reader->Read(across.data(), 1000), 1000u);
    EXPECT_EQ(across, Pattern(65000, 1000));
    EXPECT_TRUE(os.calls.empty());

    // Going back into a cached range needs no transfer; a fill replaces the block behind the reader.
    os.calls.clear();
    reader->Seek(1000, CFile::begin);
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(sector, Pattern(1000, 512));
    EXPECT_TRUE(os.calls.empty());
    reader->Seek(3 * 65536, CFile::begin);
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(reader->GetBlockA().position, 3u * 65536);  // the lower of two blocks behind the position
    EXPECT_EQ(reader->GetBlockB().position, 65536u);
    reader->Seek(1000 - 512, CFile::begin);  // both blocks lie ahead: block B is refilled
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(sector, Pattern(1000 - 512, 512));
    EXPECT_EQ(reader->GetBlockA().position, 3u * 65536);
    EXPECT_EQ(reader->GetBlockB().position, 1000u - 512);
    reader->Seek(2 * 65536, CFile::begin);  // only block A lies ahead: it is the one refilled
    ASSERT_EQ(reader->Read(sector.data(), 512), 512u);
    EXPECT_EQ(reader->GetBlockA().position, 2u * 65536);
    EXPECT_EQ(reader->GetBlockB().position, 1000u - 512);

}

// An unreadable sector inside a transfer. Both readers narrow the failed call down to its sectors and lose
// only that one, whether the call fails as a whole or the system returns the good bytes before it.
struct FailureCase {
    const char* name;
    bool device;
    bool partialBeforeFailure;
    uint64_t readAt;
    uint32_t readCount;
    uint64_t zeroFrom, zeroTo;  // the bytes expected as zeros
};

class ReaderFailureTest : public ReaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReaderFailureTest, FailedSectorsReadAsZerosAndCountAsRead)
{
    const FailureCase& c = GetParam();
    os.failingSectors = {200};  // bytes 102,400 .. 102,911
    os.partialBeforeFailure = c.partialBeforeFailure;
    std::unique_ptr<CCachedReader> reader;
    if (c.device)
        reader = OpenReader<CDeviceFile>(kDeviceOpen);
    else
        reader = OpenReader<CFileEx>();
    reader->Seek(static_cast<int64_t>(c.readAt), CFile::begin);
    std::vector<uint8_t> buf(c.readCount, 0xEE);
    ASSERT_EQ(reader->Read(buf.data(), c.readCount), c.readCount);
    EXPECT_FALSE(reader->IsShortRead());
    for (uint32_t i = 0; i < c.readCount; ++i) {
        const uint64_t at = c.readAt + i;
        const uint8_t want = (at >= c.zeroFrom && at < c.zeroTo) ? 0 : PatternByte(at);
        ASSERT_EQ(buf[i], want) << "byte at " << at;
    }
    // The reader goes on past the failure.
    std::vector<uint8_t> after(512);
    reader->Seek(300 * 512, CFile::begin);
    ASSERT_EQ(reader->Read(after.data(), 512), 512u);
    EXPECT_EQ(after, Pattern(300 * 512, 512));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFailureTest,
    ::testing::Values(
        FailureCase{"ImageCachedBlock", false, false, 65536, 65536, 102400, 102912},
        FailureCase{"ImageCachedBlockPartial", false, true, 65536 + 7, 65536, 102400, 102912},
        FailureCase{"ImageDirect", false, false, 100, 200000, 102400, 102912},
        FailureCase{"ImageDirectPartial", false, true, 100, 200000, 102400, 102912},
        FailureCase{"DeviceCachedBlock", true, false, 65536, 65536, 102400, 102912},
        FailureCase{"DeviceUnaligned", true, false, 70000, 65536, 102400, 102912},
        FailureCase{"DeviceDirect", true, false, 100, 200000, 102400, 102912},
        FailureCase{"DevicePartial", true, true, 100, 200000, 102400, 102912}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, EndOfMediumShortReadAndZeroCountRead)
{
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "image");
        std::unique_ptr<CCachedReader> reader;
        if (device)
            reader = OpenReader<CDeviceFile>(kDeviceOpen);
        else
            reader = OpenReader<CFileEx>();
        std::vector<uint8_t> buf(4096);
        reader->Seek(kFileSize - 512, CFile::begin);
        EXPECT_EQ(reader->Read(buf.data(), 4096), 512u);
        EXPECT_TRUE(reader->IsShortRead());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), Pattern(kFileSize - 512, 512));
        EXPECT_EQ(reader->GetPosition(), kFileSize);
        // A read of nothing changes nothing; a seek to the same place keeps the flag; a move clears it.
        EXPECT_EQ(reader->Read(buf.data(), 0), 0u);
        EXPECT_TRUE(reader->IsShortRead());
        reader->Seek(kFileSize, CFile::begin);
        EXPECT_TRUE(reader->IsShortRead());
        EXPECT_EQ(reader->Read(buf.data(), 512), 0u);
        EXPECT_TRUE(reader->IsShortRead());
        reader->Seek(-512, CFile::current);
        EXPECT_FALSE(reader->IsShortRead());
        EXPECT_EQ(reader->Seek(-1024, CFile::end), kFileSize - 1024);
        EXPECT_EQ(reader->Read(buf.data(), 1024), 1024u);
        EXPECT_FALSE(reader->IsShortRead());
    }
}

TEST_F(ReaderTest, ASystemReadThatEndsEarlyOrASeekThatMissesEndsTheRead)
{
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "image");
        os.endsAt = 3 * 65536 + 1000;
        os.missedSeeks.clear();
        std::unique_ptr<CCachedReader> reader;
        if (device)
            reader = OpenReader<CDeviceFile>(kDeviceOpen);
        else
            reader = OpenReader<CFileEx>();
        std::vector<uint8_t> buf(300000);
        reader->Seek(65536 + 10, CFile::begin);
        EXPECT_EQ(reader->Read(buf.data(), 300000), 2 * 65536u + 990);
        EXPECT_TRUE(reader->IsShortRead());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2 * 65536 + 990), Pattern(65536 + 10, 2 * 65536 + 990));

        os.endsAt.reset();
        os.missedSeeks = {5 * 65536};
        reader->Seek(5 * 65536, CFile::begin);
        EXPECT_EQ(reader->Read(buf.data(), 512), 0u);
        EXPECT_TRUE(reader->IsShortRead());
        reader->Seek(6 * 65536, CFile::begin);
        EXPECT_EQ(reader->Read(buf.data(), 512), 512u);
        EXPECT_FALSE(reader->IsShortRead());
    }
}

// A medium that changes under the reader is told apart from one that is merely damaged or read to its
// end: a file that ends before its length at Open, or a device that went away, is a loss (kept once, from
// the first read that showed it); a bad sector or the true end is not.
TEST_F(ReaderTest, ACutOrRemovedSourceIsNotedOnceAndBadSectorsAreNot)
{
    const struct {
        const char* name;
        std::set<uint64_t> failingSectors;
        std::optional<uint64_t> endsAt;
        std::optional<int> readError;
        uint64_t readAt;
        bool lost, removed;
        uint64_t position;
    } cases[] = {
        {"bad sector", {200}, {}, {}, 65536, false, false, 0},
        {"read to the true end", {}, {}, {}, kFileSize - 512, false, false, 0},
        {"file cut while open", {}, 3 * 65536 + 1000, {}, 65536, true, false, 3 * 65536 + 1000},
        {"read wholly beyond the cut", {}, 65536, {}, 5 * 65536, true, false, 5 * 65536},
        {"device gone", {}, {}, ENODEV, 65536, true, true, 65536},
        {"no medium", {}, {}, ENOMEDIUM, 65536, true, true, 65536},
    };
    for (const auto& c : cases) {
        for (const bool device : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (device ? " (device)" : " (image)"));
            os.failingSectors = c.failingSectors;
            os.endsAt = c.endsAt;
            os.readError = c.readError;
            std::unique_ptr<CCachedReader> reader;
            if (device)
                reader = OpenReader<CDeviceFile>(kDeviceOpen);
            else
                reader = OpenReader<CFileEx>();
            EXPECT_FALSE(reader->GetSourceLoss().lost);
            std::vector<uint8_t> buf(300000);
            reader->Seek(static_cast<int64_t>(c.readAt), CFile::begin);
            reader->Read(buf.data(), 300000);
            // A second read further on does not move what the first one noted.
            reader->Seek(static_cast<int64_t>(c.readAt + 300000), CFile::begin);
            reader->Read(buf.data(), 4096);
            const CCachedReader::TSourceLoss& loss = reader->GetSourceLoss();
            EXPECT_EQ(loss.lost, c.lost);
            EXPECT_EQ(loss.removed, c.removed);
            if (c.lost) {
                EXPECT_EQ(loss.position, c.position);
                EXPECT_EQ(loss.length, kFileSize);
            }
            // Opening again starts afresh.
            os.failingSectors.clear();
            os.endsAt.reset();
            os.readError.reset();
            CFileException error;
            ASSERT_TRUE(reader->Open(U16(path), device ? kDeviceOpen : kImageOpen, &error));
            EXPECT_FALSE(reader->GetSourceLoss().lost);
        }
    }
}

TEST_F(ReaderTest, PhysicalDriveReadsStopAtTheDeviceLength)
{
    const uint64_t length = 300 * 512;  // shorter than the file behind it: the cut is the reader's
    os.aliases[u"\\\\.\\PHYSICALDRIVE9"] = path;
    os.deviceLength = length;
    CDeviceFile reader;
    reader.SetOsFile(&os);
    ASSERT_TRUE(reader.Open(u"\\\\.\\PHYSICALDRIVE9", kDeviceOpen, nullptr));
    EXPECT_TRUE(reader.IsPhysicalDrive());
    EXPECT_EQ(reader.GetLength(), length);
    EXPECT_EQ(reader.GetSectorSize(), 512u);
    EXPECT_EQ(reader.GetTransferSize(), 65536u);
    EXPECT_EQ(reader.GetFileName(), u"PHYSICALDRIVE9");

    std::vector<uint8_t> buf(4096);
    reader.Seek(static_cast<int64_t>(length - 512), CFile::begin);
    EXPECT_EQ(reader.Read(buf.data(), 4096), 512u);
    EXPECT_TRUE(reader.IsShortRead());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), Pattern(length - 512, 512));
    reader.Seek(static_cast<int64_t>(length), CFile::begin);
    EXPECT_EQ(reader.Read(buf.data(), 512), 0u);
    reader.Seek(3 * 65536, CFile::begin);  // a whole transfer block beyond the length (the file goes on)
    EXPECT_EQ(reader.Read(buf.data(), 512), 0u);
    EXPECT_TRUE(reader.IsShortRead());
    // Every system read is a whole aligned transfer block (the last one cut at the length).
    for (const auto& c : os.calls)
        if (c.op == 'R') {
            EXPECT_EQ(c.position % 65536, 0);
        }

    // A drive whose length is unknown delivers nothing.
    os.deviceLengthFails = true;
    CDeviceFile unknown;
    unknown.SetOsFile(&os);
    ASSERT_TRUE(unknown.Open(u"\\\\.\\PHYSICALDRIVE9", kDeviceOpen, nullptr));
    EXPECT_EQ(unknown.GetLength(), 0u);
    EXPECT_EQ(unknown.Read(buf.data(), 512), 0u);
    EXPECT_TRUE(unknown.IsShortRead());
}

TEST_F(ReaderTest, LowerCasePhysicalDrivePathIsALogicalDrive)
{
    os.aliases[u"\\\\.\\physicaldrive9"] = path;
    os.deviceLength = 100 * 512;  // must not be asked
    os.volumeSize = 200 * 512;
    CDeviceFile reader;
    reader.SetOsFile(&os);
    ASSERT_TRUE(reader.Open(u"\\\\.\\physicaldrive9", kDeviceOpen, nullptr));
    EXPECT_FALSE(reader.IsPhysicalDrive());
    EXPECT_EQ(reader.GetLength(), 200u * 512);
    // No cut at the length.
    std::vector<uint8_t> buf(4096);
    reader.Seek(200 * 512 - 512, CFile::begin);
    EXPECT_EQ(reader.Read(buf.data(), 4096), 4096u);
    EXPECT_EQ(buf, Pattern(200 * 512 - 512, 4096));

    // A logical drive whose volume size cannot be learnt has length 0.
    os.volumeSizeFails = true;
    CDeviceFile failed;
    failed.SetOsFile(&os);
    ASSERT_TRUE(failed.Open(u"\\\\.\\physicaldrive9", kDeviceOpen, nullptr));
    EXPECT_EQ(failed.GetLength(), 0u);
}

TEST_F(ReaderTest, DeviceTransfersUseTheDeviceSectorSize)
{
    os.sectorSize = 4096;
    auto reader = OpenReader<CDeviceFile>(kDeviceOpen);
    EXPECT_EQ(reader->GetSectorSize(), 4096u);
    EXPECT_EQ(reader->GetTransferSize(), 128u * 4096);
    std::vector<uint8_t> buf(1000);
    reader->Seek(600000, CFile::begin);
    ASSERT_EQ(reader->Read(buf.data(), 1000), 1000u);
    EXPECT_EQ(buf, Pattern(600000, 1000));
    for (const auto& c : os.calls)
        if (c.op == 'R') {
            EXPECT_EQ(c.position % (128 * 4096), 0);
        }

    // An answer that is no sector size falls back to 512.
    os.sectorSize = 1000;
    auto odd = OpenReader<CFileEx>();
    EXPECT_EQ(odd->GetSectorSize(), 512u);
}

TEST_F(ReaderTest, OpenFailuresFillTheFileException)
{
    CFileEx reader;
    CFileException error;
    EXPECT_FALSE(reader.Open(U16(dir.File("missing.img")), kImageOpen, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, ENOENT);
    EXPECT_FALSE(reader.IsOpen());

    EXPECT_FALSE(reader.Open(U16(dir.Path()), kImageOpen, &error));  // a folder is no image
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);

    CDeviceFile device;
    EXPECT_FALSE(device.Open(u"\\\\.\\PHYSICALDRIVE999", kDeviceOpen, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(ToUtf8(DescribeException(error)), "\\\\.\\PHYSICALDRIVE999 was not found.");

    // A device the system reports busy is a sharing violation.
    os.openError = EBUSY;
    device.SetOsFile(&os);
    EXPECT_FALSE(device.Open(u"\\\\.\\sdz", kDeviceOpen, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(ToUtf8(DescribeException(error)), "A sharing violation occurred while accessing \\\\.\\sdz.");
}

TEST_F(ReaderTest, AFileLockedByAnotherOwnerIsASharingViolation)
{
    // Two readers denying writes share the file (the scan's and the recovery's reader of one source).
    CFileEx scan, data;
    ASSERT_TRUE(scan.Open(U16(path), kImageOpen, nullptr));
    ASSERT_TRUE(data.Open(U16(path), kImageOpen, nullptr));
    CFileException error;
    // Someone else cannot have it exclusively meanwhile.
    CFileEx writer;
    EXPECT_FALSE(writer.Open(U16(path), CFile::modeReadWrite | CFile::shareExclusive, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    scan.Close();
    data.Close();

    // A file another owner holds exclusively cannot be opened, whatever the share mode asked.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    CFileEx image;
    EXPECT_FALSE(image.Open(U16(path), kImageOpen, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(ToUtf8(DescribeException(error)), "A sharing violation occurred while accessing " + path + ".");
    CDeviceFile device;
    EXPECT_FALSE(device.Open(U16(path), kDeviceOpen, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    ::close(holder);
    EXPECT_TRUE(image.Open(U16(path), kImageOpen, &error));
}

TEST_F(ReaderTest, RefusedFrameworkOperationsAndClose)
{
    auto reader = OpenReader<CFileEx>();
    EXPECT_THROW(reader->Duplicate(), CNotSupportedException);
    EXPECT_THROW(reader->LockRange(0, 10), CNotSupportedException);
    EXPECT_THROW(reader->UnlockRange(0, 10), CNotSupportedException);
    EXPECT_EQ(reader->GetFileName(), u"image.bin");
    EXPECT_EQ(reader->GetFileTitle(), u"image");

    std::vector<uint8_t> buf(512);
    reader->Seek(kFileSize, CFile::begin);
    reader->Read(buf.data(), 512);
    ASSERT_TRUE(reader->IsShortRead());
    reader->Close();
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_FALSE(reader->IsShortRead());
}

TEST_F(ReaderTest, WritesKeepTheCacheTrueAndSetLengthEmptiesIt)
{
    CFileEx file(4096);
    ASSERT_EQ(file.GetBlockSize(), 4096u);
    ASSERT_TRUE(file.Open(U16(path), CFile::modeReadWrite | CFile::shareExclusive, nullptr));
    uint8_t byte = 0;
    file.Seek(5000, CFile::begin);
    ASSERT_EQ(file.Read(&byte, 1), 1u);  // the block around 5000 is now cached
    EXPECT_EQ(byte, PatternByte(5000));
    const uint8_t changed = static_cast<uint8_t>(~byte);
    file.Seek(5000, CFile::begin);
    file.Write(&changed, 1);
    EXPECT_EQ(file.GetPosition(), 5001u);
    file.Seek(5000, CFile::begin);
    ASSERT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, changed);

    file.SetLength(4000);
    EXPECT_EQ(file.GetPosition(), 0u);
    file.Seek(3999, CFile::begin);
    uint8_t two[2] = {};
    EXPECT_EQ(file.Read(two, 2), 1u);
    EXPECT_TRUE(file.IsShortRead());
}

}  // namespace
}  // namespace kvt::test
