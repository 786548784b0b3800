#include "filetypes/jpeg/JPEGAppended.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGTolerances.h"

namespace kvt {

namespace {

bool ReadAt(CAnalysisSource& src, uint64_t position, uint8_t* buffer, uint32_t count)
{
    return src.SeekTo(position) && src.Read(buffer, count) == count;
}

bool Printable(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// A box type of an ISO base media file: four printable characters, or the copyright sign that QuickTime's
// metadata types begin with.
bool BoxType(const uint8_t* p)
{
    return std::all_of(p, p + 4, [](uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == 0xA9; });
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of the XMP property `name` in `text`, written as an attribute (name="value", single quotes too)
// or as an element (<name>value</name>).
bool FindProperty(std::string_view text, std::string_view name, std::string_view& value)
{
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const size_t after = at + name.size();
        if (at == 0 || after >= text.size())
            continue;
        const char before = text[at - 1];
        if (before == '<' && text[after] == '>') {
            const size_t close = text.find('<', after + 1);
            if (close == std::string_view::npos)
                return false;
            value = text.substr(after + 1, close - after - 1);
            return true;
        }
        if (!IsSpace(before))
            continue;
        size_t i = after;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '=')
            continue;
        ++i;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            continue;
        const size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos)
            return false;
        value = text.substr(i + 1, close - i - 1);
        return true;
    }
    return false;
}

// A decimal number of at most 15 digits, blanks around it allowed.
bool ParseNumber(std::string_view text, uint64_t& number)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 15)
        return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The Samsung directory at `dir`, when it describes blocks of which the first begins exactly at `start`:
// the trailer's end, else 0.
uint64_t CheckSamsungDirectory(CAnalysisSource& src, uint64_t start, uint64_t dir, const TJPEGTolerances& tol)
{
    uint8_t head[12];
    if (!ReadAt(src, dir, head, 12) || std::memcmp(head, "SEFH", 4) != 0)
        return 0;
    const uint32_t count = Le32(head + 8);
    if (count == 0 || count > tol.maxTrailerEntries)
        return 0;
    std::vector<uint8_t> entries(12 * size_t{count});
    if (src.Read(entries.data(), static_cast<uint32_t>(entries.size())) != entries.size())
        return 0;
    // The directory's length and "SEFT" close it; the length counts from "SEFH" to itself.
    const uint64_t least = dir + 12 + 12 * uint64_t{count};
    uint64_t closing = 0;
    for (uint64_t at = least; at <= least + 64 && closing == 0; ++at) {
        uint8_t tail[8];
        if (!ReadAt(src, at, tail, 8))
            return 0;
        if (std::memcmp(tail + 4, "SEFT", 4) == 0 && Le32(tail) == at - dir)
            closing = at;
    }
    if (closing == 0)
        return 0;

    struct TBlock {
        uint64_t start;
        uint64_t size;
        const uint8_t* entry;
    };
    std::vector<TBlock> blocks;
    uint64_t furthest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + 12 * size_t{i};
        const uint64_t back = Le32(e + 4), size = Le32(e + 8);
        // Each block lies between the trailer's start and the directory.
        if (e[0] != 0 || e[1] != 0 || size < 8 || size > back || back > dir - start)
            return 0;
        blocks.push_back({dir - back, size, e});
        furthest = std::max(furthest, back);
    }
    // The first block begins where the trailer does: nothing unaccounted lies between picture and trailer.
    if (furthest != dir - start)
        return 0;
    std::sort(blocks.begin(), blocks.end(), [](const TBlock& a, const TBlock& b) { return a.start < b.start; });
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        if (blocks[i].start + blocks[i].size > blocks[i + 1].start)
            return 0;
    for (const TBlock& block : blocks) {
        // A block repeats its entry's first four bytes (0 and its type), then its name's length and name.
        uint8_t b[8];
        if (!ReadAt(src, block.start, b, 8) || std::memcmp(b, block.entry, 4) != 0)
            return 0;
        const uint64_t nameLength = Le32(b + 4);
        if (nameLength + 8 > block.size)
            return 0;
        constexpr uint16_t kMotionPhotoData = 0x0A30;
        if (Le16(block.entry + 2) == kMotionPhotoData &&
            !CJPEGAppended::IsMP4(src, block.start + 8 + nameLength, block.start + block.size, tol))
            return 0;
    }
    return closing + 8;
}

// Looks for "SEFH" from `from` up to `limit` and checks the directory at each one found: the first that
// checks out gives the trailer's end; 0 when none does.
uint64_t FindSamsungDirectory(CAnalysisSource& src, uint64_t start, uint64_t from, uint64_t limit,
                              const TJPEGTolerances& tol)
{
    constexpr uint32_t kPiece = 64 * 1024;
    std::vector<uint8_t> buffer(kPiece + 3);
    uint64_t at = from;     // source position of the next byte to read
    uint32_t carried = 0;   // bytes kept from the previous piece, which may start "SEFH"
    while (at < limit) {
        if (!src.SeekTo(at))
            return 0;
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPiece, limit - at));
        const uint32_t got = src.Read(buffer.data() + carried, want);
        if (got == 0)
            return 0;
        const uint32_t held = carried + got;
        const uint64_t base = at - carried;
        const uint8_t* p = buffer.data();
        const uint8_t* end = p + held;
        static constexpr uint8_t kSignature[] = {'S', 'E', 'F', 'H'};
        for (const uint8_t* hit = p; (hit = std::search(hit, end, kSignature, kSignature + 4)) != end; ++hit)
            if (const uint64_t e = CheckSamsungDirectory(src, start, base + static_cast<uint64_t>(hit - p), tol))
                return e;
        carried = std::min<uint32_t>(3, held);
        std::memmove(buffer.data(), buffer.data() + held - carried, carried);
        at += got;
    }
    return 0;
}

}  // namespace

TJPEGMotionPhoto CJPEGAppended::ParseMotionPhotoXMP(const uint8_t* data, size_t size, const TJPEGTolerances& tol)
{
    TJPEGMotionPhoto motion;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view value;
    uint64_t number = 0;
    if (FindProperty(text, "GCamera:MicroVideo", value) && ParseNumber(value, number) && number == 1 &&
        FindProperty(text, "GCamera:MicroVideoOffset", value) && ParseNumber(value, number)) {
        motion.microVideo = true;
        motion.microVideoOffset = number;
    }
    const size_t directory = text.find("Container:Directory");
    if (directory == std::string_view::npos)
        return motion;
    size_t directoryEnd = text.find("</Container:Directory", directory);
    if (directoryEnd == std::string_view::npos)
        directoryEnd = text.size();
    const std::string_view list = text.substr(directory, directoryEnd - directory);
    constexpr std::string_view kItem = "<Container:Item";
    for (size_t at = list.find(kItem); at != std::string_view::npos;) {
        if (motion.items.size() >= tol.maxContainerItems) {
            motion.items.clear();  // more than a motion photo holds: not trusted
            break;
        }
        const size_t next = list.find(kItem, at + kItem.size());
        const std::string_view item = list.substr(at, (next == std::string_view::npos ? list.size() : next) - at);
        TJPEGContainerItem parsed;
        if (FindProperty(item, "Item:Mime", value))
            parsed.mime = std::string(value);
        if (FindProperty(item, "Item:Semantic", value))
            parsed.semantic = std::string(value);
        if (FindProperty(item, "Item:Length", value) && !ParseNumber(value, parsed.length))
            parsed.length = 0;
        if (FindProperty(item, "Item:Padding", value) && !ParseNumber(value, parsed.padding))
            parsed.padding = 0;
        motion.items.push_back(std::move(parsed));
        at = next;
    }
    return motion;
}

bool CJPEGAppended::IsMP4(CAnalysisSource& src, uint64_t start, uint64_t end, const TJPEGTolerances& tol)
{
    if (end < start + 16 || end - start > tol.maxAppendedVideo)
        return false;
    uint64_t position = start;
    bool movie = false;
    for (uint32_t n = 0; position < end; ++n) {
        if (n >= tol.maxVideoBoxes)
            return false;
        uint8_t h[16];
        if (!ReadAt(src, position, h, 8) || !BoxType(h + 4))
            return false;
        uint64_t size = Be32(h);
        uint32_t header = 8;
        // The file type box comes first, small: major brand, version and the compatible brands.
        if (n == 0 && (std::memcmp(h + 4, "ftyp", 4) != 0 || size < 16 || size > 4096))
            return false;
        if (size == 1) {
            if (src.Read(h + 8, 8) != 8)
                return false;
            size = (uint64_t{Be32(h + 8)} << 32) | Be32(h + 12);
            header = 16;
        } else if (size == 0) {
            size = end - position;  // the last box runs to the end
        }
        if (size < header || size > end - position)
            return false;
        movie = movie || std::memcmp(h + 4, "moov", 4) == 0;
        if (!src.Skip(size - header, CAnalysisSource::TSkipMarks::none))
            return false;
        position += size;
    }
    return movie;
}

uint64_t CJPEGAppended::MeasureSamsungTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol)
{
    uint8_t h[8];
    if (!ReadAt(src, start, h, 8) || h[0] != 0 || h[1] != 0)
        return 0;
    const uint32_t nameLength = Le32(h + 4);
    if (nameLength == 0 || nameLength > 256)
        return 0;
    uint8_t name[256];
    if (src.Read(name, nameLength) != nameLength || !Printable(name, nameLength))
        return 0;
    return FindSamsungDirectory(src, start, start + 8 + nameLength, start + tol.maxTrailerSearch, tol);
}

uint64_t CJPEGAppended::MeasureAFCPTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol)
{
    uint8_t h[12];
    if (!ReadAt(src, start, h, 12) || std::memcmp(h, "AXS", 3) != 0 || (h[3] != '!' && h[3] != '*'))
        return 0;
    const bool big = h[3] == '!';
    const auto u16 = [big](const uint8_t* p) { return big ? Be16(p) : Le16(p); };
    const auto u32 = [big](const uint8_t* p) { return big ? Be32(p) : Le32(p); };
    const uint32_t count = u16(h + 6);
    if (count == 0 || count > tol.maxTrailerEntries)
        return 0;
    std::vector<uint8_t> entries(12 * size_t{count});
    if (src.Read(entries.data(), static_cast<uint32_t>(entries.size())) != entries.size())
        return 0;
    // The values follow the directory; the end record follows the values. Offsets count from the file's
    // first byte.
    const uint64_t values = start + 12 + 12 * uint64_t{count};
    uint64_t record = values;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + 12 * size_t{i};
        const uint64_t size = u32(e + 4), offset = u32(e + 8);
        if (!Printable(e, 4) || offset < values || offset + size > start + tol.maxTrailerSearch)
            return 0;
        record = std::max(record, offset + size);
    }
    uint8_t r[12];
    if (!ReadAt(src, record, r, 12) || std::memcmp(r, h, 4) != 0 || u32(r + 4) != start)
        return 0;
    return record + 12;
}

uint64_t CJPEGAppended::MeasurePhotoMechanicTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol)
{
    const uint64_t limit = start + tol.maxIptcTrailer;
    uint64_t position = start;
    uint32_t records = 0;
    for (;;) {
        uint8_t r[5];
        if (position >= limit || !ReadAt(src, position, r, 1))
            return 0;
        if (r[0] != 0x1C)
            break;
        // Record number, dataset number and a plain 2-byte length (the extended form is not written here).
        if (!ReadAt(src, position, r, 5) || r[1] == 0 || r[1] > 9 || (r[3] & 0x80) != 0)
            return 0;
        position += 5 + uint64_t{Be16(r + 3)};
        ++records;
    }
    if (records == 0)
        return 0;
    // Zero padding (Photo Mechanic pads to 2 KiB), then the size of records and padding and "cbipcbbl".
    constexpr uint32_t kPiece = 4096;
    uint8_t buffer[kPiece + 12];
    for (uint64_t at = position; at < limit; at += kPiece) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPiece, limit - at)) + 12;
        if (!src.SeekTo(at))
            return 0;
        const uint32_t got = src.Read(buffer, want);
        for (uint32_t i = 0; i + 12 <= got; ++i) {
            if (std::memcmp(buffer + i + 4, "cbipcbbl", 8) == 0 && Be32(buffer + i) == at + i - start)
                return at + i + 12;
            if (buffer[i] != 0)
                return 0;
        }
        if (got < want)
            return 0;
    }
    return 0;
}

uint64_t CJPEGAppended::MeasureTrailer(CAnalysisSource& src, uint64_t start, const TJPEGTolerances& tol)
{
    uint8_t h[4];
    if (!ReadAt(src, start, h, 4))
        return 0;
    if (std::memcmp(h, "AXS", 3) == 0)
        return MeasureAFCPTrailer(src, start, tol);
    if (h[0] == 0x1C)
        return MeasurePhotoMechanicTrailer(src, start, tol);
    if (h[0] == 0 && h[1] == 0)
        return MeasureSamsungTrailer(src, start, tol);
    return 0;
}

}  // namespace kvt
