// The structure check of a TIFF candidate: the header, every image file directory of the chain against the
// table of known tags, the out-of-line values it knows how to check, and the measure of the file's end (the
// furthest byte that any directory, value, strip, tile or embedded JPEG stream refers to). The table tells
// what an entry means and which TIFF version it belongs to; what rejects a file is its structure (field
// types the format defines, values and directories inside the file). Entries that break their row only in
// meaning pass as the tolerance table says.
//
// Camera raw files (CR2, NEF, DNG, ARW) are TIFF files whose raw picture hangs below a SubIFD or whose data
// is referred to from the Exif directory. Those sub-directories use their own tag name spaces and values
// beyond baseline TIFF (colour-filter-array photometrics, vendor compressions), so they are walked for
// their extent only: structure, field types and the data they refer to, not the baseline value table.
//
// BigTIFF (version 43, 64-bit offsets) is not recognised.
#pragma once

#include <cstdint>
#include <queue>
#include <unordered_set>
#include <vector>

#include "filetypes/framework/FileType.h"
#include "filetypes/tiff/TIFFTolerances.h"

namespace kvt {

class CAnalysisSource;

// The variant indices a walk reports (the type's registered variants).
struct TTIFFVariants {
    int nVersion4 = 0;
    int nVersion5 = 1;
    int nVersion6 = 2;
};

// One place the walk visits after the directory that refers to it, in ascending offset order.
struct TIFF_SORT_OFFSET_STRUCT {
    enum : uint32_t { kNextDirectory = 0, kData = 1, kSubDirectory = 2 };
    uint32_t kind = kNextDirectory;
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t offset = 0;
    uint32_t sortKey = 0;
};

// One 12-byte directory entry as read, with its position relative to the candidate's first byte.
struct TTIFFEntry {
    uint64_t position = 0;
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t value[4] = {};
    uint32_t valueOffset = 0;  // the value field as a 32-bit number in the file's byte order
};

class CTIFFUtils1 : public CUtils {
public:
    // The quick recogniser looks at the first directory's entries inside this window...
    static constexpr uint32_t kQuickWindow = 512;
    // ...and reads this many bytes at most (an entry may start just before the window's end).
    static constexpr uint32_t kQuickReadSize = kQuickWindow + 12;

    // "II*\0" or "MM\0*": the first four bytes of every TIFF (not BigTIFF).
    static bool HasSignature(const uint8_t* p, size_t available);
    // Size in bytes of one value of a field type, 0 for a type this walk does not know.
    static uint32_t TypeSize(uint16_t type);
};

// The deep walk's routines live in CTIFFWalker; its bounds are in TTIFFTolerances.
class CTIFFUtils2 : public CTIFFUtils1 {
};

class CTIFFWalker {
public:
    CTIFFWalker(CAnalysisSource& src, const TTIFFVariants& variants, const TTIFFTolerances& tolerances = kTIFFTolerances)
        : m_src(src), m_variants(variants), m_tol(tolerances)
    {
    }
    CTIFFWalker(const CTIFFWalker&) = delete;
    CTIFFWalker& operator=(const CTIFFWalker&) = delete;

    // From the candidate's first byte: 1 when the header, the whole directory chain and every byte up to the
    // measured end are there; 0 at the first fault.
    int Analyse();

    // The quick test: the header and the entries of the first directory that lie in the first 512 bytes
    // (when the directory starts there). True for a TIFF start.
    bool QuickCheck();

    // Header at the position: byte order, 42, an even first-directory offset; leaves the source at the first
    // directory. Marks what it tests.
    bool CheckSignature();
    // One entry of a baseline directory at the position, against the tag table; out-of-line values to check
    // later go to the data list. `samples` is the directory's samples per pixel (0 until tag 277).
    bool CheckHeader(std::vector<TIFF_SORT_OFFSET_STRUCT>& dataList, uint32_t& samples);

    // Furthest byte (relative to the candidate's start) that the walked structures refer to: the declared
    // size. Valid after Analyse, also for a walk that failed (then it covers what was walked).
    uint64_t GetEnd() const { return m_end; }
    bool IsBigEndian() const { return m_bigEndian; }

private:
    struct TDirectoryRefs;
    // How a directory's strips or tiles are coded and how many bytes each decodes to.
    struct TCoding {
        uint32_t compression = 1;
        uint64_t rowBytes = 0;    // bytes of a decoded row of a strip or tile, 0 when not known
        uint64_t rows = 0;        // rows of a whole strip or tile
        uint64_t lastRows = 0;    // rows of the last strip of each plane (the picture's remainder)
        uint64_t perPlane = 0;    // strips of each plane, 0 for tiles
    };
    // A strip or tile whose coded data is checked once the directories are walked.
    struct TStream {
        uint32_t offset = 0;
        uint32_t count = 0;
        uint32_t compression = 1;
        uint64_t rowBytes = 0;
        uint64_t rows = 0;      // rows it holds
        uint64_t fullRows = 0;  // rows of a whole strip (a writer may code the last one whole)
    };

    bool ReadEntry(TTIFFEntry& entry);
    bool CheckEntry(const TTIFFEntry& entry, std::vector<TIFF_SORT_OFFSET_STRUCT>& dataList, uint32_t& samples);
    bool WalkDirectory(uint32_t offset, bool baseline, std::vector<TIFF_SORT_OFFSET_STRUCT>& pending);
    bool CheckData(const TIFF_SORT_OFFSET_STRUCT& item);
    // Adds the extent of image data named by an offsets entry and its byte-counts entry.
    // With a coding the check follows, the strips or tiles go to the list of streams to check.
    bool MeasurePairs(const TTIFFEntry& offsets, const TTIFFEntry& counts, const TCoding* coding = nullptr);
    // The coding of a baseline directory's strips (tiles with `tiled`); false when its streams are not checked.
    bool DescribeCoding(const TDirectoryRefs& refs, bool tiled, TCoding& coding);
    // Decodes every listed strip and tile in file order; false at the first whose coding breaks.
    bool CheckStreams();
    // Reads elements [first, first + n) of a SHORT/LONG/IFD array entry (inline or out of line).
    bool ReadArray(const TTIFFEntry& entry, uint32_t first, uint32_t n, std::vector<uint32_t>& out);
    void Extend(uint64_t end);
    // A SHORT or LONG entry's single value.
    uint32_t Scalar(const TTIFFEntry& entry) const;
    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;

    CAnalysisSource& m_src;
    const TTIFFVariants& m_variants;
    const TTIFFTolerances& m_tol;
    uint64_t m_base = 0;
    bool m_bigEndian = false;
    uint64_t m_end = 0;
    std::unordered_set<uint32_t> m_visited;
    std::vector<TStream> m_streams;
};

}  // namespace kvt
