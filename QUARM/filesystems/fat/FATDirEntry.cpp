#include "filesystems/fat/FATDirEntry.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ResManager.h"
#include "filesystems/fat/FATLayout.h"
#include "findings/Options.h"
#include "platform/CodePage.h"
#include "platform/DosTime.h"
#include "platform/Text.h"
#include "storage/File.h"
#include "storage/SectorPeek.h"
#include "storage/VirtualFile.h"

namespace kvt {

using namespace fat;

namespace {


bool IsTrimmed(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view TrimView(std::u16string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::u16string Trim(const std::u16string& text)
{
    return std::u16string(TrimView(text));
}

// A short name has at most 8 + 1 + 3 units when its page has a byte table (one unit per byte at most).
constexpr size_t kShortNameUnits = 12;

// The short name (base, "." and extension, each converted in `ansi` and trimmed; a deletion mark shows as
// "~") built in `units`, for a page with a byte table.
std::u16string_view ShortNameView(const uint8_t* entry, const CCodePage& ansi, char16_t (&units)[kShortNameUnits])
{
    uint8_t base[8];
    for (int i = 0; i < 8; ++i) base[i] = entry[i];
    if (base[0] == kDeletedMark) base[0] = '~';
    char16_t baseUnits[8];
    char16_t extensionUnits[3];
    size_t baseCount = 0, extensionCount = 0;
    ansi.ToUtf16Units(base, 8, baseUnits, baseCount, false);
    ansi.ToUtf16Units(entry + 8, 3, extensionUnits, extensionCount, false);
    const std::u16string_view baseText = TrimView(std::u16string_view(baseUnits, baseCount));
    const std::u16string_view extension = TrimView(std::u16string_view(extensionUnits, extensionCount));
    size_t n = 0;
    for (char16_t c : baseText) units[n++] = c;
    if (!extension.empty()) {
        units[n++] = u'.';
        for (char16_t c : extension) units[n++] = c;
    }
    return std::u16string_view(units, n);
}

// The byte a name shows in its first place: 0x05 stands for 0xE5 (a lead byte of some code pages that would
// read as a deletion mark); a deletion mark shows as "~" unless the byte it replaced is known.
uint8_t DisplayFirstByte(const uint8_t* entry, uint8_t deletedFirst)
{
    uint8_t first = entry[0];
    if (first == kDeletedMark) {
        if (deletedFirst == 0) return '~';
        first = deletedFirst;
    }
    return first == kKanjiDeletedMark ? kDeletedMark : first;
}

void LowerCaseInPlace(std::u16string& text)
{
    for (char16_t& c : text) c = LowerCase(c);
}

std::u16string ToUtf16In(const CCodePage& page, const uint8_t* bytes, size_t count)
{
    if (page.HasByteTable()) {
        char16_t units[8];
        size_t n = 0;
        page.ToUtf16Units(bytes, count, units, n, false);
        return std::u16string(units, n);
    }
    std::u16string text;
    page.ToUtf16(bytes, count, text, false);
    return text;
}

// The name as the user saw it: base and extension converted in `ansi` and trimmed, each in lower case when
// the entry's case bits say so (Windows and mtools store "photo_03.jpg" as "PHOTO_03.JPG" with these bits and
// no long name).
std::u16string ShortNameIn(const uint8_t* entry, const CCodePage& ansi, uint8_t deletedFirst = 0)
{
    uint8_t base[8];
    for (int i = 0; i < 8; ++i) base[i] = entry[i];
    base[0] = DisplayFirstByte(entry, deletedFirst);
    std::u16string name = Trim(ToUtf16In(ansi, base, 8));
    std::u16string extension = Trim(ToUtf16In(ansi, entry + 8, 3));
    if (entry[DIR_NTRes] & kLowerCaseBase) LowerCaseInPlace(name);
    if (entry[DIR_NTRes] & kLowerCaseExtension) LowerCaseInPlace(extension);
    if (!extension.empty()) name += u"." + extension;
    return name;
}

enum class EDotName { kNone, kDot, kDotDot };

// Whether the short name is "." or ".." (without regard to case, as folder names are compared).
EDotName GetDotName(const uint8_t* entry, const CCodePage& ansi)
{
    std::u16string built;
    char16_t units[kShortNameUnits];
    std::u16string_view name;
    if (ansi.HasByteTable()) {
        name = ShortNameView(entry, ansi, units);
    } else {
        built = ShortNameIn(entry, ansi);
        name = built;
    }
    if (EqualNoCase(name, u".")) return EDotName::kDot;
    if (EqualNoCase(name, u"..")) return EDotName::kDotDot;
    return EDotName::kNone;
}

// The code pages the entry test needs: the scan's page for the validity of name bytes and the ANSI page for
// the name itself. Each is resolved when first needed and then kept for a run of tests (the entries of one
// sector or of one folder walk), since resolving reads the environment.
class CEntryCodePages {
public:
    explicit CEntryCodePages(uint32_t codePage) : m_nCodePage(codePage) {}
    const CCodePage& Names()
    {
        if (!m_pNames) m_pNames = &ResolveCodePage(m_nCodePage);
        return *m_pNames;
    }
    const CCodePage& Ansi()
    {
        if (!m_pAnsi) m_pAnsi = &ResolveCodePage(kCodePageAnsi);
        return *m_pAnsi;
    }

private:
    uint32_t m_nCodePage;
    const CCodePage* m_pNames = nullptr;
    const CCodePage* m_pAnsi = nullptr;
};

uint64_t EntryTime(uint16_t date, uint16_t time)
{
    uint64_t fileTime = 0;
    return DosDateTimeToFileTime(date, time, fileTime) ? fileTime : kFileTime1980;
}

}  // namespace

std::u16string GetShortName(const uint8_t* entry, uint8_t deletedFirst)
{
    return ShortNameIn(entry, ResolveCodePage(kCodePageAnsi), deletedFirst);
}

namespace {

// Bytes a short name may begin with: upper-case letters, digits, the punctuation FAT allows in names, 0x05
// (for 0xE5) and the bytes of national letters. A space, a lower-case letter or a character no FAT
// implementation puts into a short name cannot have been there.
bool IsLegalFirstByte(uint8_t b)
{
    if (b == kKanjiDeletedMark) return true;
    if (b <= 0x20 || b == 0x7F || b == kDeletedMark) return false;
    if (b >= 'a' && b <= 'z') return false;
    switch (b) {
    case '"': case '*': case '+': case ',': case '.': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?': case '[': case '\\': case ']': case '|':
        return false;
    default:
        return true;
    }
}

bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

// Whether `sibling` follows the pattern of `entry` after the first byte: the same extension and, in the
// base, the same bytes or digits in the same places (IMG_1001 and ~MG_1002).
bool FollowsPattern(const uint8_t* entry, const TShortNameBytes& sibling)
{
    for (int i = 8; i < 11; ++i)
        if (entry[i] != sibling[i]) return false;
    for (int i = 1; i < 8; ++i)
        if (entry[i] != sibling[i] && !(IsDigit(entry[i]) && IsDigit(sibling[i]))) return false;
    return true;
}

}  // namespace

uint8_t FirstByteFromChecksum(const uint8_t* entry, uint8_t checksum)
{
    uint8_t name[11];
    std::copy(entry, entry + 11, name);
    // Each step of the checksum is a bijection of the running byte, so exactly one first byte gives the
    // checksum; it decides only when a name may begin with it.
    for (int b = 0; b < 256; ++b) {
        name[0] = static_cast<uint8_t>(b);
        if (GetShortNameChecksum(name) == checksum) return IsLegalFirstByte(name[0]) ? name[0] : 0;
    }
    return 0;
}

uint8_t RecoverDeletedFirstByte(const uint8_t* entry, const uint8_t* longNameEntry,
                                const std::vector<TShortNameBytes>& siblings)
{
    if (!IsDeletedEntry(entry) || IsLongNameEntry(entry)) return 0;
    if (longNameEntry && IsLongNameEntry(longNameEntry) && IsDeletedEntry(longNameEntry)) {
        const uint8_t first = FirstByteFromChecksum(entry, longNameEntry[DIR_CrtTimeTenth]);
        if (first != 0) return first;
    }
    // A pattern needs something besides digits to go by: "~0001" says nothing about its first letter.
    bool hasLetter = false;
    for (int i = 1; i < 8; ++i)
        if (entry[i] != ' ' && !IsDigit(entry[i])) hasLetter = true;
    if (!hasLetter) return 0;
    uint8_t decided = 0;
    for (const TShortNameBytes& sibling : siblings) {
        if (!FollowsPattern(entry, sibling)) continue;
        if (decided != 0 && decided != sibling[0]) return 0;
        decided = sibling[0];
    }
    return decided;
}

void CollectSiblingName(const uint8_t* prev, const uint8_t* entry, std::vector<TShortNameBytes>& siblings)
{
    if (siblings.size() >= kMaxSiblingNames || IsEndMarker(entry) || IsLongNameEntry(entry) ||
        IsLabelEntry(entry))
        return;
    TShortNameBytes name;
    std::copy(entry, entry + 11, name.begin());
    if (IsDeletedEntry(entry)) {
        if (!prev || !IsLongNameEntry(prev) || !IsDeletedEntry(prev)) return;
        name[0] = FirstByteFromChecksum(entry, prev[DIR_CrtTimeTenth]);
        if (name[0] == 0) return;
    } else if (!IsLegalFirstByte(name[0]) || name[0] == '.') {
        return;
    }
    siblings.push_back(name);
}

uint8_t GetShortNameChecksum(const uint8_t* entry)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + entry[i]);
    return sum;
}

std::u16string GetLongNamePiece(const uint8_t* entry)
{
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string piece;
    for (int offset : kOffsets) {
        const char16_t c = static_cast<char16_t>(Le16(entry + offset));
        if (c == 0) break;
        piece += c;
    }
    return piece;
}

TFATEntry DecodeFATEntry(const uint8_t* slot)
{
    TFATEntry e;
    e.bytes = slot;
    e.endMarker = IsEndMarker(slot);
    e.longName = IsLongNameEntry(slot);
    e.deleted = IsDeletedEntry(slot);
    if (e.endMarker) return e;
    if (e.longName) {
        e.checksum = slot[DIR_CrtTimeTenth];
        return e;
    }
    e.label = IsLabelEntry(slot);
    e.folder = IsFolderEntry(slot);
    e.firstCluster = GetFirstCluster(slot);
    e.size = Le32(slot + DIR_FileSize);
    e.creation = GetEntryCreationTime(slot);
    e.access = GetEntryAccessTime(slot);
    e.write = GetEntryWriteTime(slot);
    return e;
}

uint64_t GetEntryCreationTime(const uint8_t* entry)
{
    return EntryTime(Le16(entry + DIR_CrtDate), Le16(entry + DIR_CrtTime));
}

uint64_t GetEntryAccessTime(const uint8_t* entry)
{
    return EntryTime(Le16(entry + DIR_LstAccDate), 0);
}

uint64_t GetEntryWriteTime(const uint8_t* entry)
{
    return EntryTime(Le16(entry + DIR_WrtDate), Le16(entry + DIR_WrtTime));
}

namespace {

// The entry test proper. The short-entry rules are a conjunction of independent conditions; they are
// tested here from the cheapest to the dearest (attribute, size, date fields, the clock, then names through
// the code pages), which gives the same answer as any other order and rejects most non-entries after a few
// byte tests.
bool IsValidDirEntryWith(const uint8_t* prev, const uint8_t* cur, bool hasPrev, CEntryCodePages& pages)
{
    if (IsLongNameEntry(cur)) {
        if (!hasPrev) return true;
        if (IsLongNameEntry(prev)) {
            if (IsDeletedEntry(prev)) return IsDeletedEntry(cur) && cur[DIR_CrtTimeTenth] == prev[DIR_CrtTimeTenth];
            return !IsDeletedEntry(cur) && (cur[0] & kLastLongEntry) == 0 &&
                   GetLongNameOrdinal(prev) == GetLongNameOrdinal(cur) + 1 &&
                   cur[DIR_CrtTimeTenth] == prev[DIR_CrtTimeTenth];
        }
        if (IsDeletedEntry(cur)) return true;
        return (cur[0] & kLastLongEntry) != 0 && GetLongNameOrdinal(cur) >= 1;
    }

    if (hasPrev && IsLongNameEntry(prev)) {
        if (IsDeletedEntry(prev)) {
            if (!IsDeletedEntry(cur)) return false;
        } else {
            if (IsEndMarker(cur) || IsDeletedEntry(cur)) return false;
            if (GetLongNameOrdinal(prev) != 1) return false;
            if (prev[DIR_CrtTimeTenth] != GetShortNameChecksum(cur)) return false;
        }
    }

    if (IsEndMarker(cur)) return true;
    const bool live = !IsDeletedEntry(cur);
    if (live) {
        switch (cur[0]) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
        default: break;
        }
    }

    const bool label = IsLabelEntry(cur);
    const bool folder = IsFolderEntry(cur);
    if (label && ((cur[DIR_Attr] & kAttrArchive) != 0 || folder)) return false;
    if ((folder || label) && Le32(cur + DIR_FileSize) != 0) return false;

    // Dates and times: a label is judged by its modification time only; other entries also by creation
    // time and last-access date, which must not lie before the creation date. Each field must be in range;
    // a date after the computer's clock is valid, as camera clocks and time zones put real files there.
    const uint16_t creationDate = Le16(cur + DIR_CrtDate);
    const uint16_t creationTime = Le16(cur + DIR_CrtTime);
    const uint16_t accessDate = Le16(cur + DIR_LstAccDate);
    const uint16_t writeDate = Le16(cur + DIR_WrtDate);
    const uint16_t writeTime = Le16(cur + DIR_WrtTime);
    if (!IsValidDosDateTime(writeDate, writeTime)) return false;
    // Creation time and last-access date are optional in FAT: systems that keep none (many camera and
    // embedded FAT libraries) leave them 0, which is then no date to judge.
    const bool noCreation = creationDate == 0 && creationTime == 0;
    const bool noAccess = accessDate == 0;
    if (!label) {
        if (!noCreation && !IsValidDosDateTime(creationDate, creationTime)) return false;
        if (!noAccess && !IsValidDosDateTime(accessDate, 0)) return false;
        if (!noCreation && !noAccess) {
            uint64_t created = 0, accessed = 0;
            if (!DosDateTimeToFileTime(creationDate, 0, created) || !DosDateTimeToFileTime(accessDate, 0, accessed))
                return false;
            if (accessed < created) return false;
        }
    }

    // "." must be a folder with a cluster; any other name but ".." of a live file or folder needs a cluster,
    // except an empty file, which owns none (every FAT implementation writes cluster 0 for it). The name is
    // only looked at when the attribute and the cluster leave the answer open.
    const uint32_t firstCluster = GetFirstCluster(cur);
    const bool emptyFile = !folder && firstCluster == 0 && Le32(cur + DIR_FileSize) == 0;
    const bool anyNameFitsDot = folder && firstCluster >= 2;
    const bool anyNameFitsOthers = !live || label || firstCluster >= 2 || emptyFile;
    if (!anyNameFitsDot || !anyNameFitsOthers) {
        const EDotName dotName = GetDotName(cur, pages.Ansi());
        if (dotName == EDotName::kDot && !anyNameFitsDot) return false;
        if (dotName == EDotName::kNone && !anyNameFitsOthers) return false;
    }

    // The 11 name bytes, as stored (a deletion mark included), must convert in the scan's code page.
    return pages.Names().IsValidText(cur, 11);
}

}  // namespace

bool IsValidDirEntry(const uint8_t* prev, const uint8_t* cur, bool hasPrev, uint32_t codePage)
{
    CEntryCodePages pages(codePage);
    return IsValidDirEntryWith(prev, cur, hasPrev, pages);
}

void CLongNameGatherer::Add(const uint8_t* entry, bool first, bool prevIsLong)
{
    const bool deleted = IsDeletedEntry(entry);
    if ((!deleted && (entry[0] & kLastLongEntry) != 0) || (deleted && (first || !prevIsLong))) m_nCount = 0;
    m_pieces[m_nNext] = GetLongNamePiece(entry);
    m_nNext = (m_nNext + 1) % kMaxPieces;
    if (m_nCount < kMaxPieces) ++m_nCount;
}

std::u16string CLongNameGatherer::Name() const
{
    std::u16string name;
    for (size_t i = 1; i <= m_nCount; ++i) name += m_pieces[(m_nNext + kMaxPieces - i) % kMaxPieces];
    return name;
}

std::u16string LongNameAsComponent(std::u16string name)
{
    for (char16_t& c : name)
        if (c == u'\\') c = u'_';
    return name;
}

std::u16string CLongNameGatherer::Take(const uint8_t* prev, bool prevIsLong, const uint8_t* shortEntry) const
{
    if (!prevIsLong || m_nCount == 0) return {};
    if (prev[DIR_CrtTimeTenth] != GetShortNameChecksum(shortEntry) && !IsDeletedEntry(shortEntry)) return {};
    return LongNameAsComponent(Name());
}

uint32_t CFATDirEntryFileType1::GetCodePage() const
{
    return m_pOptions ? m_pOptions->dwCodePage : kCodePageAnsi;
}

bool CFATDirEntryFileType1::IsDirEntrySector(const uint8_t* sector) const
{
    CEntryCodePages pages(GetCodePage());
    bool sawShortEntry = false;
    for (size_t i = 0; i < 512 / kDirEntrySize; ++i) {
        const uint8_t* entry = sector + i * kDirEntrySize;
        if (IsEndMarker(entry)) {
            // Nothing follows the end of a folder: every later slot begins with 0 too (a folder's clusters
            // are cleared when it gets them). Random data rarely passes one entry and then this.
            for (size_t j = i + 1; j < 512 / kDirEntrySize; ++j)
                if (!IsEndMarker(sector + j * kDirEntrySize)) return false;
            break;
        }
        const uint8_t* prev = i > 0 ? entry - kDirEntrySize : nullptr;
        // A folder never holds two live entries of one name. Sectors of picture data that repeat a 32-byte
        // pattern (a smooth gradient, a plain colour) would otherwise pass as whole folders of entries.
        if (!IsLongNameEntry(entry) && !IsDeletedEntry(entry))
            for (size_t j = 0; j < i; ++j) {
                const uint8_t* other = sector + j * kDirEntrySize;
                if (!IsLongNameEntry(other) && std::memcmp(other, entry, 11) == 0) return false;
            }
        if (!IsValidDirEntryWith(prev, entry, i > 0, pages)) return false;
        if (!IsLongNameEntry(entry)) sawShortEntry = true;
    }
    return sawShortEntry;
}

int CFATDirEntryFileType1::CheckStart(CFile& source, uint64_t offset)
{
    uint8_t buffer[512];
    const uint8_t* sector = PeekBytes(source, offset, buffer, sizeof(buffer));
    if (sector == nullptr) return 1;
    return IsDirEntrySector(sector) ? 0 : 1;
}

CFATDirEntryFileType2::CFATDirEntryFileType2(CFileTypeManager* manager, CResManager* texts)
    : CFATDirEntryFileType1(manager, texts, true, CResManager::OrEmpty(texts).m_strEmptyName,
                            CResManager::OrEmpty(texts).m_strEmptyDescription, u"", u"",
                            kCategorySystem, 0)
{
}

int CFATDirEntryFileType2::Analyse(CVirtualFile& file)
{
    ResetAttributes(file);
    file.Seek(0, CFile::begin);
    CEntryCodePages pages(GetCodePage());
    uint8_t prev[kDirEntrySize] = {};
    uint8_t cur[kDirEntrySize];
    bool hasPrev = false;
    for (uint64_t index = 0; index < kMaxFolderEntries; ++index) {
        const uint64_t position = file.GetPosition();
        const uint32_t got = file.Read(cur, kDirEntrySize);
        if (got == 0) return 1;
        if (got < kDirEntrySize) {
            file.MarkBad(position + got, kDirEntrySize - got);
            return 0;
        }
        if (IsEndMarker(cur)) {
            if (hasPrev) {
                file.MarkGood(position, kDirEntrySize);
                return 1;
            }
            file.MarkBad(position, kDirEntrySize);
            return 0;
        }
        if (!IsValidDirEntryWith(prev, cur, hasPrev, pages)) {
            file.MarkBad(position, kDirEntrySize);
            return 0;
        }
        file.MarkGood(position, kDirEntrySize);
        std::copy(cur, cur + kDirEntrySize, prev);
        hasPrev = true;
    }
    // A folder holds at most 65,536 entries: a walk that reached them all has seen the whole folder.
    return 1;
}

int CFATDirEntryFileType2::Identify(CVirtualFile& file)
{
    ResetAttributes(file);
    return 0;
}

}  // namespace kvt
