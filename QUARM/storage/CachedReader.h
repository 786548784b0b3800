// What the two source readers share: a flat byte stream with a 64-bit logical position over a file handle,
// a read cache of two blocks in front of sector-granular transfers, and the rule that an unreadable sector
// never fails a read but comes back as zeros. The readers differ only in how they transfer bytes from the
// medium (CFileEx: sector by sector from an image file; CDeviceFile: aligned 128-sector blocks from a device).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "storage/BadAreaMap.h"
#include "storage/File.h"

namespace kvt {

class COsFile;

// One cache block, owned by its reader.
struct READ_CACHE_BLOCK {
    uint8_t* data = nullptr;  // the block's bytes inside the reader's cache allocation
    uint32_t capacity = 0;    // size of the block in bytes
    uint64_t position = 0;    // stream position of the first cached byte
    uint32_t count = 0;       // valid bytes; 0 means empty

    bool IsUsable() const { return data != nullptr && capacity != 0 && count != 0; }
    bool Holds(uint64_t p) const { return IsUsable() && p >= position && p - position < count; }
};

class CCachedReader : public CFile {
public:
    ~CCachedReader() override;

    uint64_t GetPosition() const override { return m_nPosition; }
    // Moves only the logical position; the handle is placed when bytes are transferred. Origin end asks the
    // operating system for the end of the handle. A change of position clears the short-read flag.
    uint64_t Seek(int64_t offset, uint32_t from) override;
    void SetLength(uint64_t newLength) override;
    // The length learnt at Open.
    uint64_t GetLength() const override { return m_nLength; }
    // Never fails for media errors: unreadable sectors arrive as zeros. Delivers fewer bytes than asked only
    // at the end of the medium or when the handle cannot be placed; that sets the short-read flag.
    uint32_t Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;
    void Abort() override;
    void Flush() override;
    void Close() override;
    bool IsShortRead() const override { return m_bShortRead; }

    // A medium that changed under the reader: it ended before the length learnt at Open (an image file cut
    // while it is read) or its device went away. Kept from the first read that showed it until the next Open;
    // the reads themselves still never fail (what is missing reads as nothing or as zeros).
    struct TSourceLoss {
        bool lost = false;
        bool removed = false;    // the device is gone, rather than the file shorter
        uint64_t position = 0;   // where a cut file ends now; for a removed device, the first failed read
        uint64_t length = 0;     // the length learnt at Open
    };
    const TSourceLoss& GetSourceLoss() const { return m_loss; }
    // Throws the loss as a CSourceLostException when there was one.
    void ThrowIfSourceLost() const;

    uint32_t GetSectorSize() const { return m_nSectorSize; }
    uint32_t GetBlockSize() const { return m_nBlockSize; }
    const READ_CACHE_BLOCK& GetBlockA() const { return m_blockA; }
    const READ_CACHE_BLOCK& GetBlockB() const { return m_blockB; }

    // The map of unreadable areas this reader marks and honours; each reader has its own until a source
    // gives both of its readers one to share. Never null.
    void SetBadAreaMap(std::shared_ptr<CBadAreaMap> map);
    const std::shared_ptr<CBadAreaMap>& GetBadAreaMap() const { return m_pBadAreas; }

    // How a reader that sweeps a whole medium treats failures: after a failed (or very slow) read it skips
    // ahead, marking the skipped sectors untried, by a step that doubles with every failure in a row and
    // starts again after a read that went well. Off by default: recovery reads what it needs and no more.
    struct TSkipPolicy {
        bool enabled = false;
        uint64_t firstStep = 64 * 1024;     // bytes
        uint64_t maxStep = 16 * 1024 * 1024;
        double slowSeconds = 2.0;           // a read that takes longer counts as a failure for skipping
    };
    void SetSkipPolicy(const TSkipPolicy& policy);
    // Reads that failed, and reads that were slow, since Open.
    uint64_t GetFailedReads() const { return m_nFailedReads; }
    uint64_t GetSlowReads() const { return m_nSlowReads; }

    // Comes back to the untried areas: reads their sectors one by one inward from each edge until one fails
    // (sectors read leave the map, the failing ones become bad), then reads the rest of an area one by one
    // when it is no more than `scrapeLimit` sectors. What is left untried lies between two failures.
    // `checkStop` is called between reads. Returns the sectors that left the map.
    uint64_t TrimUntried(uint64_t scrapeLimit, const std::function<void()>& checkStop);

    // Puts other operating-system calls under this reader (tests: failing sectors, seeks that do not land).
    // Null restores the real ones. The object must outlive the reader's use of it.
    void SetOsFile(COsFile* os) { m_pOsFile = os; }

protected:
    explicit CCachedReader(uint32_t blockSize);

    // Moves `count` bytes at stream position `position` into `dest`; returns how many arrived.
    virtual uint32_t Transfer(uint64_t position, uint32_t count, uint8_t* dest) = 0;

    // State of a freshly opened reader: position 0, no short read, both cache blocks empty.
    void ResetStream();
    // Places the handle exactly at `position`; false when it does not land there.
    bool PlaceHandle(uint64_t position);

    // Reads up to `count` bytes from the handle, over as many calls as it takes. `failed` tells that a call
    // failed after `got` bytes; otherwise fewer than `count` bytes mean the end of the file.
    struct TReadResult {
        uint32_t got = 0;
        bool failed = false;
    };
    TReadResult ReadFromHandle(uint8_t* dest, uint32_t count);

    // Reads `count` bytes at `position` honouring and filling the bad-area map: known-bad and untried
    // sectors arrive as zeros at once; a read that fails is narrowed to its failing sectors by reading the
    // good head forward and the good tail backward sector by sector, the sectors between them either read
    // one by one or (when skipping) left untried. Returns the bytes delivered: `count` except at the end of
    // the file or when the handle cannot be placed.
    uint32_t ReadMapped(uint64_t position, uint32_t count, uint8_t* dest);

    // A sector size an operating-system answer may give: a power of two from 512 to 64 KiB; anything else
    // (or no answer) means 512.
    static uint32_t UsableSectorSize(bool answered, uint32_t bytes);

    bool m_bShortRead = false;
    std::vector<uint8_t> m_cacheMemory;  // one allocation of twice the block size
    uint32_t m_nBlockSize = 0;
    READ_CACHE_BLOCK m_blockA, m_blockB;
    uint64_t m_nPosition = 0;
    uint64_t m_nLength = 0;
    uint32_t m_nSectorSize = 512;
    TSourceLoss m_loss;
    bool m_bDeviceGone = false;  // a read failed with an error that means the device is no longer there

private:
    struct TSpan {
        uint32_t delivered = 0;
        bool stop = false;
    };
    // Real reads of [position, position + count), which the map does not cover.
    TSpan ReadUnmapped(uint64_t position, uint32_t count, uint8_t* dest);
    // One whole sector read from the medium into `sectorBuffer` (the last one of the file may be short):
    // bytes read, or -1 when it failed.
    int64_t ReadOneSector(uint64_t sector, std::vector<uint8_t>& sectorBuffer);
    // After a failure (or a slow read) that ended at byte `end`: the skip ahead, when skipping.
    void SkipAfterFailure(uint64_t end);
    // Empties the cache blocks when sectors left the map since they were filled.
    void ForgetStaleZeros();

    std::shared_ptr<CBadAreaMap> m_pBadAreas;
    uint64_t m_nMapClearings = 0;
    TSkipPolicy m_skip;
    uint64_t m_nSkipStep = 0;
    uint64_t m_nFailedReads = 0;
    uint64_t m_nSlowReads = 0;

    READ_CACHE_BLOCK& BlockToRefill(uint64_t position);
    void EmptyBlocks();
    // Keeps cached bytes equal to what was just written over them.
    void UpdateCachedBytes(uint64_t position, const uint8_t* bytes, uint32_t count);
    void DropCachedRange(uint64_t position, uint32_t count);
    void TakeHandlePosition();
};

}  // namespace kvt
