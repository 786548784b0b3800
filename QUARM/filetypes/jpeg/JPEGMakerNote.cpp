// Preview images that a camera's Exif maker note places after the main image's EOI (Pentax, Olympus,
// Samsung, some Sony and Nikon models). The maker note has no common layout: most are a TIFF directory
// after a vendor header, with offsets counted from the Exif TIFF header, from the maker note itself, or
// from a TIFF header of its own (Nikon). Rather than one reader per maker, every plausible (offset,
// length) pair is collected for every plausible base; the walk keeps only those that land past its end on
// a JPEG that checks.
#include <cstring>

#include "filetypes/jpeg/JPEGWalker.h"

namespace kvt {

namespace {

constexpr uint16_t kExifIFDTag = 0x8769;
constexpr uint16_t kMakerNoteTag = 0x927C;
// Sub-directories of maker notes that hold preview tags: Nikon's preview directory and Olympus' camera
// settings. Entries of the IFD type are followed as well.
constexpr uint16_t kNikonPreviewIFDTag = 0x0011;
constexpr uint16_t kOlympusCameraSettingsTag = 0x2020;
constexpr uint16_t kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeUndefined = 7, kTypeIFD = 13;
// Limits of what one APP1 may make the walk consider (directories read per maker note bound sub-directory
// links that could otherwise fan out at every level).
constexpr uint32_t kMaxEntries = kJPEGTolerances.makerNoteMaxEntries;
constexpr size_t kMaxCandidates = kJPEGTolerances.makerNoteMaxCandidates;
constexpr int kMaxDepth = kJPEGTolerances.makerNoteMaxDepth;
constexpr int kMaxDirectories = kJPEGTolerances.makerNoteMaxDirectories;

// A TIFF-style reader over a bounded byte range; every access is checked against the range.
struct TTiffView {
    const uint8_t* p = nullptr;
    size_t size = 0;
    bool little = false;

    bool U16(uint64_t at, uint32_t& v) const
    {
        if (at > size || size - at < 2)
            return false;
        v = little ? static_cast<uint32_t>(p[at] | (p[at + 1] << 8)) : static_cast<uint32_t>((p[at] << 8) | p[at + 1]);
        return true;
    }
    bool U32(uint64_t at, uint32_t& v) const
    {
        uint32_t a = 0, b = 0;
        if (!U16(at, a) || !U16(at + 2, b))
            return false;
        v = little ? (a | (b << 16)) : ((a << 16) | b);
        return true;
    }
    // A directory at `at`: a count of 1..kMaxEntries entries that all fit, each of a known type.
    bool IsIFD(uint64_t at, uint32_t& count) const
    {
        if (!U16(at, count) || count == 0 || count > kMaxEntries || (size - at - 2) / 12 < count)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t type = 0;
            if (!U16(at + 2 + 12 * uint64_t{i} + 2, type) || type == 0 || type > kTypeIFD)
                return false;
        }
        return true;
    }
};

// One directory entry.
struct TEntry {
    uint32_t tag = 0, type = 0, count = 0, value = 0;
};

bool ReadEntry(const TTiffView& v, uint64_t ifd, uint32_t i, TEntry& e)
{
    const uint64_t at = ifd + 2 + 12 * uint64_t{i};
    return v.U16(at, e.tag) && v.U16(at + 2, e.type) && v.U32(at + 4, e.count) && v.U32(at + 8, e.value);
}

// The value of a tag of a directory, when it has one of the two integer types and a single count.
bool FindLong(const TTiffView& v, uint64_t ifd, uint16_t tag, uint32_t& value)
{
    uint32_t count = 0;
    if (!v.IsIFD(ifd, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        TEntry e;
        if (!ReadEntry(v, ifd, i, e) || e.tag != tag)
            continue;
        if (e.type == kTypeLong || e.type == kTypeIFD) {
            value = e.value;
            return true;
        }
        if (e.type == kTypeShort) {
            uint32_t s = 0;
            return v.U16(ifd + 2 + 12 * uint64_t{i} + 8, s) && (value = s, true);
        }
        return false;
    }
    return false;
}

// Collects the pairs of one maker-note directory (`view` holds the offsets' frame: `ifd` is relative to
// it) and of its preview sub-directories; every pair is given once per base.
class CPairCollector {
public:
    // `noteAt`: where the maker note starts in the view, for sub-directories counted from it (0: none).
    CPairCollector(std::vector<TJPEGIndexedImage>& out, const uint64_t* bases, size_t nBases, size_t noteAt = 0)
        : m_out(out), m_bases(bases), m_nBases(nBases), m_noteAt(noteAt)
    {
    }

    void Directory(const TTiffView& v, uint64_t ifd, int depth)
    {
        uint32_t count = 0;
        if (depth > kMaxDepth || m_directoriesLeft <= 0)
            return;
        --m_directoriesLeft;
        if (!v.IsIFD(ifd, count))
            return;
        TEntry previous;
        bool havePrevious = false;
        for (uint32_t i = 0; i < count; ++i) {
            TEntry e;
            if (!ReadEntry(v, ifd, i, e))
                return;
            const bool single = e.count == 1 && (e.type == kTypeLong || e.type == kTypeIFD);
            // A block of data stored outside the directory: its offset and byte count.
            if ((e.type == kTypeUndefined || e.type == kTypeByte) && e.count > 4)
                Add(e.value, e.count);
            // Start and length as neighbouring tags (Pentax 3/4, Olympus 0x101/0x102, Nikon 0x201/0x202),
            // in either order.
            if (single && havePrevious && e.tag == previous.tag + 1) {
                Add(previous.value, e.value);
                Add(e.value, previous.value);
            }
            if (e.type == kTypeIFD || ((e.tag == kNikonPreviewIFDTag || e.tag == kOlympusCameraSettingsTag) &&
                                       (single || e.type == kTypeUndefined))) {
                Directory(v, e.value, depth + 1);
                if (m_noteAt != 0)
                    Directory(v, m_noteAt + uint64_t{e.value}, depth + 1);
            }
            previous = e;
            havePrevious = single;
        }
    }

private:
    void Add(uint32_t offset, uint32_t length)
    {
        if (length < 4)
            return;
        for (size_t b = 0; b < m_nBases && m_out.size() < kMaxCandidates; ++b)
            m_out.push_back({m_bases[b] + offset, length});
    }

    std::vector<TJPEGIndexedImage>& m_out;
    const uint64_t* m_bases;
    size_t m_nBases;
    size_t m_noteAt;
    int m_directoriesLeft = kMaxDirectories;
};

}  // namespace

std::vector<TJPEGIndexedImage> CJPEGWalker::ParseMakerNoteImages(const uint8_t* tiff, size_t size, uint64_t base)
{
    std::vector<TJPEGIndexedImage> images;
    if (size < 8)
        return images;
    TTiffView v{tiff, size, false};
    if (tiff[0] == 'I' && tiff[1] == 'I')
        v.little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return images;
    uint32_t magic = 0, ifd0 = 0, exifIFD = 0;
    if (!v.U16(2, magic) || magic != 42 || !v.U32(4, ifd0) || !FindLong(v, ifd0, kExifIFDTag, exifIFD))
        return images;
    // The maker note: an UNDEFINED block inside the APP1.
    uint32_t count = 0;
    if (!v.IsIFD(exifIFD, count))
        return images;
    size_t noteAt = 0, noteSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TEntry e;
        if (ReadEntry(v, exifIFD, i, e) && e.tag == kMakerNoteTag && e.type == kTypeUndefined && e.count > 4 &&
            e.value <= size && e.count <= size - e.value) {
            noteAt = e.value;
            noteSize = e.count;
            break;
        }
    }
    if (noteSize == 0)
        return images;
    const uint8_t* note = tiff + noteAt;
    // Nikon (type 3): "Nikon" 0, a version, then a TIFF header of its own; offsets count from it.
    if (noteSize >= 18 && std::memcmp(note, "Nikon\0", 6) == 0) {
        TTiffView inner{note + 10, noteSize - 10, note[10] == 'I'};
        uint32_t innerMagic = 0, innerIFD = 0;
        if (((note[10] == 'I' && note[11] == 'I') || (note[10] == 'M' && note[11] == 'M')) &&
            inner.U16(2, innerMagic) && innerMagic == 42 && inner.U32(4, innerIFD)) {
            const uint64_t bases[] = {base + noteAt + 10};
            CPairCollector(images, bases, 1).Directory(inner, innerIFD, 0);
        }
        return images;
    }
    // Other makers: the directory follows a vendor header of known length ("AOC" 0 and "OLYMP" 0 count
    // from the Exif TIFF header; "PENTAX " 0 and "OLYMPUS" 0 from the maker note), or starts the maker
    // note (Canon, Samsung, some Sony models). The maker note may keep its own byte order: both are tried.
    // Its offsets are read in a view of the whole TIFF data, so that the directory is found at the note's
    // position and every offset is then taken from both bases.
    static const struct {
        const char* prefix;
        size_t prefixSize;
        size_t ifdAt;
    } headers[] = {
        {"AOC\0", 4, 6},          {"PENTAX \0", 8, 10},   {"OLYMPUS\0", 8, 12}, {"OLYMP\0", 6, 8},
        {"SONY DSC \0", 10, 12},  {"SONY CAM \0", 10, 12}, {"FUJIFILM", 8, 12}, {"Panasonic\0", 10, 12},
        {"", 0, 0},
    };
    const uint64_t bases[] = {base, base + noteAt};
    for (const auto& h : headers) {
        if (h.ifdAt + 2 > noteSize || (h.prefixSize != 0 && std::memcmp(note, h.prefix, h.prefixSize) != 0))
            continue;
        for (int order = 0; order < 2; ++order) {
            const TTiffView inNote{tiff + noteAt, noteSize, order == 0 ? v.little : !v.little};
            uint32_t n = 0;
            if (!inNote.IsIFD(h.ifdAt, n))
                continue;
            // Sub-directories are found relative to the TIFF header (most makers) or the maker note.
            const TTiffView whole{tiff, size, inNote.little};
            CPairCollector collect(images, bases, 2, noteAt);
            collect.Directory(whole, noteAt + h.ifdAt, 0);
            return images;
        }
        if (h.prefixSize != 0)
            return images;
    }
    return images;
}

}  // namespace kvt
