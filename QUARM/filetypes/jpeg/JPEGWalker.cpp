#include "filetypes/jpeg/JPEGWalker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/ByteOrder.h"
#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/jpeg/JPEGBlockInput.h"
#include "filetypes/jpeg/JPEGUtils.h"
#include "storage/ResumePoints.h"

namespace kvt {

namespace {

using U = CJPEGUtils2;

bool IsHuffmanSOF(uint16_t code)
{
    return code >= kJpegSOF0 && code <= kJpegSOF3;
}

bool IsArithSOF(uint16_t code)
{
    return code >= kJpegSOF9 && code <= kJpegSOF11;
}

// The frame walk a frame type gets: other frame types are walked as baseline and so end at their SOF.
uint16_t WalkedFrameType(uint16_t code)
{
    return IsHuffmanSOF(code) || IsArithSOF(code) ? code : uint16_t{kJpegSOF0};
}

// Markers that may follow SOI in a file whose writer left out the JFIF and Exif headers.
bool OpensJpeg(uint16_t code)
{
    return IsJpegSOF(code) || code == kJpegDHT || code == kJpegDAC || code == kJpegDQT || code == kJpegDRI ||
           code == kJpegDHP || (code >= kJpegAPP1 && code <= kJpegAPP15);
}

// Markers followed by a length and a segment: all but RSTn, SOI, EOI, TEM and the reserved FF02-FFBF.
bool HasSegment(uint16_t code)
{
    return code >= 0xFFC0 && code <= 0xFFFE && !(code >= kJpegRST0 && code <= kJpegEOI);
}

// The Multi-Picture index: the tag of its image list.
constexpr uint32_t kMPEntryTag = 0xB002;

}  // namespace

int CJPEGWalker::Analyse()
{
    const int result = AnalyseImage();
    if (result != 1 || !m_bTopLevel)
        return result;
    m_uPrimaryEnd = m_uEnd;
    std::vector<TJPEGIndexedImage> images = m_images;
    const std::vector<TJPEGIndexedImage> previews = MakerNoteImagesPastEnd();
    images.insert(images.end(), previews.begin(), previews.end());
    if (!images.empty() && FollowIndexedImages(std::move(images)) != 1)
        return 0;
    FollowAppendedData();
    return 1;
}

bool CJPEGWalker::StartsJpegAt(uint64_t position, bool damagedSoi, bool* damaged)
{
    // A look at the first bytes only, which leaves the measured part of the file as it was.
    const uint64_t readEnd = m_src.GetReadEnd();
    uint8_t soi[3] = {};
    const bool read = m_src.SeekTo(position) && m_src.Read(soi, 3) == 3 && soi[1] == 0xD8 && soi[2] == 0xFF;
    const bool isDamaged = read && damagedSoi && m_tol.damagedPreviewSoi && soi[0] != 0xFF;
    m_src.SetReadEnd(readEnd);
    if (damaged != nullptr) *damaged = isDamaged;
    return (read && soi[0] == 0xFF) || isDamaged;
}

void CJPEGWalker::FollowAppendedData()
{
    const uint64_t position = m_src.GetPosition();
    uint64_t end = m_uEnd;
    const auto extend = [&](uint64_t newEnd) {
        if (newEnd > end) {
            m_src.MarkGood(end, newEnd - end);
            end = newEnd;
        }
        // The checks read ahead (a trailer's directory is looked for): the file is what they verified.
        m_src.SetReadEnd(end);
    };
    if (m_tol.motionPhotos)
        extend(MotionPhotoEnd());
    for (uint32_t i = 0; m_tol.trailers && i < m_tol.maxTrailers; ++i) {
        const uint64_t trailerEnd = CJPEGAppended::MeasureTrailer(m_src, end, m_tol);
        extend(trailerEnd);
        if (trailerEnd == 0)
            break;
    }
    // The walk stands where it stood, or at the end of what was appended.
    m_src.SeekTo(end == m_uEnd ? position : end);
    m_uEnd = end;
}

uint64_t CJPEGWalker::MotionPhotoEnd()
{
    if (m_motion.HasDirectory()) {
        // The primary picture first, then every further item after the padding of the one before it.
        const std::vector<TJPEGContainerItem>& items = m_motion.items;
        uint64_t position = m_uPrimaryEnd;
        uint64_t verified = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const TJPEGContainerItem& item = items[i];
            if (i > 0) {
                const uint64_t itemEnd = position + item.length;
                bool ok = false;
                if (item.length == 0) {
                    ok = false;
                } else if (item.mime == "video/mp4" || item.mime == "video/quicktime") {
                    ok = CJPEGAppended::IsMP4(m_src, position, itemEnd, m_tol);
                } else if (item.mime == "image/jpeg" && StartsJpegAt(position)) {
                    // A further picture (a gain map, a depth map) must end exactly where its length says.
                    if (m_src.SeekTo(position)) {
                        CJPEGWalker walker(m_src, m_variants, false, m_tol);
                        ok = walker.Analyse() == 1 && walker.GetEnd() == itemEnd;
                    }
                }
                if (!ok)
                    break;  // an item that does not check out ends what is known of the file
                position = itemEnd;
                verified = position;
            }
            if (item.padding > m_tol.maxItemPadding)
                break;
            if (i > 0 && item.padding != 0) {
                // Padding after an item belongs to the file only where it is there to read.
                if (!m_src.SeekTo(position) || !m_src.Skip(item.padding, CAnalysisSource::TSkipMarks::none))
                    break;
                verified = position + item.padding;
            }
            position += item.padding;
        }
        if (verified != 0)
            return verified;
    }
    if (m_motion.HasVideoOffset()) {
        // The video is the file's last part; it follows what is measured so far.
        const uint64_t start = m_uEnd;
        if (start <= UINT64_MAX - m_motion.microVideoOffset &&
            CJPEGAppended::IsMP4(m_src, start, start + m_motion.microVideoOffset, m_tol))
            return start + m_motion.microVideoOffset;
    }
    return 0;
}

void CJPEGWalker::ReadXmp(uint64_t start, uint16_t length)
{
    if (!m_bTopLevel || m_bXmpSeen || length < 2 + CJPEGAppended::kXmpIdentifierSize)
        return;
    std::vector<uint8_t> payload(length - 2u);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    if (!m_src.SeekTo(start + 2) || m_src.Read(payload.data(), size) != size ||
        std::memcmp(payload.data(), CJPEGAppended::kXmpIdentifier, CJPEGAppended::kXmpIdentifierSize) != 0)
        return;
    m_bXmpSeen = true;
    m_motion = CJPEGAppended::ParseMotionPhotoXMP(payload.data() + CJPEGAppended::kXmpIdentifierSize,
                                                  payload.size() - CJPEGAppended::kXmpIdentifierSize, m_tol);
}

int CJPEGWalker::EndAfterLastScan(uint64_t m, uint16_t code)
{
    for (uint32_t i = 0; i < m_tol.maxMarkers; ++i) {
        if (code == kJpegEOI) {
            m_src.MarkGood(m, 2);
            Ended(m);
            return 1;
        }
        const bool metadata = code == kJpegCOM || (code >= kJpegAPP0 && code <= kJpegAPP15);
        if (!m_tol.segmentsBeforeEOI || !metadata) {
            m_src.MarkBad(m, 2);
            return 0;
        }
        m_src.MarkGood(m, 2);
        if (!m_src.SeekTo(m + 2) || !SkipApplicationSegment() || !U::NextMarker(m_src, m, code))
            return 0;
    }
    return 0;
}

std::vector<TJPEGIndexedImage> CJPEGWalker::MakerNoteImagesPastEnd()
{
    std::vector<TJPEGIndexedImage> kept;
    for (const TJPEGIndexedImage& image : m_makerImages) {
        if (image.uStart < m_uEnd || image.uStart - m_uEnd > m_tol.maxIndexGap || image.uSize > m_tol.maxIndexedImageSize)
            continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const TJPEGIndexedImage& k) { return k.uStart == image.uStart; }))
            continue;
        if (StartsJpegAt(image.uStart, true)) {
            kept.push_back(image);
            kept.back().bMakerNote = true;
        }
    }
    return kept;
}

void CJPEGWalker::ReportVariant(int variant)
{
    if (m_bTopLevel)
        m_src.SetVariant(variant);
}

void CJPEGWalker::Ended(uint64_t eoiPos)
{
    m_uEnd = eoiPos + 2;
}

int CJPEGWalker::AnalyseImage()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t sig[4];
    if (!m_src.ReadChecked(sig, 4))
        return 0;
    if (m_bDamagedSoi) sig[0] = 0xFF;  // its first byte was found damaged before the walk began
    const uint32_t s = (uint32_t{sig[0]} << 24) | (uint32_t{sig[1]} << 16) | (uint32_t{sig[2]} << 8) | sig[3];
    if (s == 0xFFD8FFE0u) {
        m_src.MarkGood(start, 4);
        return JFIFBranch(true);
    }
    if (s == 0xFFD8FFE1u) {
        m_src.MarkGood(start, 4);
        return ExifWalker();
    }
    if (s == 0xFFD8FFE8u) {
        // SPIFF: its header and directory are APP8 segments, then the JPEG stream follows; measured to its
        // EOI by the general marker walk, from the APP8 marker on.
        m_src.MarkGood(start, 4);
        ReportVariant(m_variants.nSPIFF);
        if (!m_src.SeekTo(start + 2))
            return 0;
        return MarkerWalk();
    }
    if (!m_src.SeekTo(start) || !m_src.ReadChecked(sig, 2))
        return 0;
    if (m_bDamagedSoi) sig[0] = 0xFF;
    if (Be16(sig) != kJpegSOI) {
        m_src.MarkBad(start, 2);
        return 0;
    }
    m_src.MarkGood(start, 2);
    // Comments may come before the JFIF APP0. Writers that drop or replace the JFIF and Exif headers start
    // with tables, the frame, or other application segments (ICC profile, Photoshop, Adobe).
    for (uint32_t i = 0; i < m_tol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!U::NextMarker(m_src, pos, code))
            return 0;
        if (code == kJpegAPP0) {
            m_src.MarkGood(pos, 2);
            return JFIFBranch(false);
        }
        if (m_tol.headerlessFiles && OpensJpeg(code))
            return LooseWalk(pos);
        if (code != kJpegCOM || !m_tol.commentsBeforeJFIF) {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        m_src.MarkGood(pos, 2);
        if (!SkipApplicationSegment())
            return 0;
    }
    return 0;
}

CJPEGWalker::TFrameAhead CJPEGWalker::LookAheadFrame()
{
    TFrameAhead ahead;
    bool dhpSeen = false, app1Seen = false;
    for (uint32_t i = 0; i < m_tol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!U::PeekNextMarker(m_src, pos, code))
            break;
        if (IsJpegSOF(code)) {
            ahead.frameType = code;
            ahead.bFound = true;
            ahead.bDHP = dhpSeen;
            ahead.bAPP1 = app1Seen;
            // The component count follows the marker, its length, precision, lines and samples per line.
            uint8_t components = 0;
            if (m_src.SeekTo(pos + 9) && m_src.Read(&components, 1) == 1) ahead.nComponents = components;
            break;
        }
        if (code == kJpegDHP)
            dhpSeen = true;
        else if (code == kJpegAPP1)
            app1Seen = true;
        if (!U::PeekSkipSegment(m_src))
            break;
    }
    return ahead;
}

int CJPEGWalker::LooseWalk(uint64_t markerPos)
{
    if (!m_src.SeekTo(markerPos))
        return 0;
    const TFrameAhead ahead = LookAheadFrame();
    if (!m_src.SeekTo(markerPos))
        return 0;
    if (ahead.bDHP) {
        ReportVariant(m_variants.nLooseJFIF2);
        return MarkerWalk();
    }
    ReportVariant(m_variants.nLooseJFIF1);
    return WalkFrame(WalkedFrameType(ahead.frameType));
}

bool CJPEGWalker::SkipApplicationSegment()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t len[2];
    if (!m_src.ReadChecked(len, 2))
        return false;
    if (Be16(len) < 2) {
        m_src.MarkBad(start, 2);
        return false;
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

int CJPEGWalker::MarkerWalk()
{
    bool scanSeen = false;
    for (uint32_t i = 0; i < m_tol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (!U::NextMarker(m_src, pos, code))
            return 0;
        if (code == kJpegEOI && scanSeen) {
            m_src.MarkGood(pos, 2);
            Ended(pos);
            return 1;
        }
        if (code == kJpegSOI && !scanSeen) {
            // SPIFF's directory ends where the JPEG stream starts with its own SOI.
            m_src.MarkGood(pos, 2);
            continue;
        }
        if (!HasSegment(code)) {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        if (!(code == kJpegAPP2 ? CheckAPP2() : SkipApplicationSegment()))
            return 0;
        m_src.MarkGood(pos, m_src.GetPosition() - pos);
        if (code != kJpegSOS)
            continue;
        scanSeen = true;
        // Step over the scan's entropy-coded data to the first marker that is neither a stuffed zero nor a
        // restart marker, and stand at its first FF.
        CJPEGBlockInput in(m_src);
        const uint64_t dataStart = in.Position();
        uint64_t markerAt = 0;
        bool found = false;
        for (uint64_t n = 0; n < m_tol.maxEntropyBytes && !found; ++n) {
            uint8_t b = 0;
            if (!in.ReadByte(b)) {
                in.MarkBad(in.Position(), 1);
                in.Finish();
                return 0;
            }
            if (b != 0xFF)
                continue;
            const uint64_t ff = in.Position() - 1;
            uint8_t c = 0xFF;
            for (uint32_t fill = 0; c == 0xFF && fill <= m_tol.maxFillBytes; ++fill)
                if (!in.ReadByte(c)) {
                    in.MarkBad(in.Position(), 1);
                    in.Finish();
                    return 0;
                }
            if (c == 0xFF) {
                in.MarkBad(in.Position(), 1);
                in.Finish();
                return 0;
            }
            if (c != 0x00 && (c < 0xD0 || c > 0xD7)) {
                markerAt = ff;
                found = true;
            }
        }
        if (!found) {
            in.MarkBad(in.Position(), 1);
            in.Finish();
            return 0;
        }
        in.Consumed(dataStart, markerAt);
        if (!in.SeekTo(markerAt) || !in.Finish())
            return 0;
    }
    return 0;
}

bool CJPEGWalker::CheckAPP2()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[6];
    if (!m_src.ReadChecked(h, 2))
        return false;
    const uint16_t length = Be16(h);
    if (length < 2) {
        m_src.MarkBad(start, 2);
        return false;
    }
    // "MPF" 0 and at least a TIFF-style header: the Multi-Picture index of the first image. Only the first
    // index counts; the images it lists carry their own APP2 segments, which are not followed.
    if (m_bTopLevel && !m_bIndexSeen && length >= 6 + 8) {
        if (!m_src.ReadChecked(h + 2, 4))
            return false;
        if (std::memcmp(h + 2, "MPF", 4) == 0) {
            m_bIndexSeen = true;
            std::vector<uint8_t> payload(length - 6u);
            if (!m_src.ReadChecked(payload.data(), static_cast<uint32_t>(payload.size())))
                return false;
            m_images = ParseMPIndex(payload.data(), payload.size(), start + 6);
        }
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

std::vector<TJPEGIndexedImage> CJPEGWalker::ParseMPIndex(const uint8_t* p, size_t size, uint64_t base)
{
    std::vector<TJPEGIndexedImage> images;
    if (size < 8)
        return images;
    bool little = false;
    if (p[0] == 'I' && p[1] == 'I')
        little = true;
    else if (!(p[0] == 'M' && p[1] == 'M'))
        return images;
    const auto u16 = [&](size_t at) {
        return little ? static_cast<uint32_t>(p[at] | (p[at + 1] << 8)) : static_cast<uint32_t>((p[at] << 8) | p[at + 1]);
    };
    const auto u32 = [&](size_t at) {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    };
    if (u16(2) != 42)
        return images;
    const uint32_t ifd = u32(4);
    if (ifd < 8 || ifd > size - 2)
        return images;
    const uint32_t count = u16(ifd);
    if (count > (size - ifd - 2) / 12)
        return images;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * size_t{i};
        if (u16(e) != kMPEntryTag)
            continue;
        // The MP entries: an UNDEFINED array of 16-byte records (attributes, size, offset, two dependent
        // image numbers), with the same base as every other offset of the index.
        const uint32_t type = u16(e + 2), bytes = u32(e + 4), at = u32(e + 8);
        if (type != 7 || bytes < 16 || bytes % 16 != 0 || at > size || bytes > size - at)
            return images;
        const uint32_t entries = std::min<uint32_t>(bytes / 16, kJPEGTolerances.maxIndexedImages);
        for (uint32_t j = 0; j < entries; ++j) {
            const size_t r = at + 16 * size_t{j};
            const uint32_t imageSize = u32(r + 4), imageOffset = u32(r + 8);
            if (imageOffset != 0)  // 0: the first image, the one holding the index
                images.push_back({base + imageOffset, imageSize});
        }
        break;
    }
    return images;
}

int CJPEGWalker::FollowIndexedImages(std::vector<TJPEGIndexedImage> images)
{
    std::sort(images.begin(), images.end(),
              [](const TJPEGIndexedImage& a, const TJPEGIndexedImage& b) { return a.uStart < b.uStart; });
    uint64_t end = m_uEnd;
    for (const TJPEGIndexedImage& image : images) {
        // An entry that overlaps what is already measured, lies far beyond it or cannot be a picture is a
        // damaged entry, not a part of this file.
        if (image.uStart < end || image.uStart - end > m_tol.maxIndexGap || image.uSize < 4 ||
            image.uSize > m_tol.maxIndexedImageSize)
            continue;
        // Nor is an entry whose offset holds no picture: whatever lies there is no image of this file.
        bool damaged = false;
        if (!StartsJpegAt(image.uStart, image.bMakerNote, &damaged))
            continue;
        if (!m_src.SeekTo(image.uStart))
            return 0;
        CJPEGWalker walker(m_src, m_variants, false, m_tol);
        walker.m_bDamagedSoi = damaged;
        if (walker.Analyse() != 1)
            return 0;
        end = std::max(end, walker.GetEnd());
    }
    m_uEnd = end;
    return 1;
}

bool CJPEGWalker::CheckJFIFHeader()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[16];
    if (!m_src.ReadChecked(h, 16))
        return false;
    uint64_t mark = start;
    const auto check = [&](bool ok, uint64_t n) {
        if (ok) {
            m_src.MarkGood(mark, n);
            mark += n;
        } else {
            m_src.MarkBad(mark, n);
        }
        return ok;
    };
    const uint16_t length = Be16(h);
    if (!check(length >= 16, 2) || !check(std::memcmp(h + 2, "JFIF", 4) == 0 && h[6] == 0, 5) ||
        !check(h[7] == 1, 1) || !check(h[8] <= 2, 1) || !check(h[9] <= 2, 1))
        return false;
    mark += 6;  // densities and thumbnail size
    if (length != 16u + 3u * h[14] * h[15]) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

int CJPEGWalker::JFIFBranch(bool strict)
{
    if (!CheckJFIFHeader())
        return 0;
    // Look ahead to the first frame: its type, and whether the file is hierarchical (DHP) or carries an APP1.
    const uint64_t after = m_src.GetPosition();
    const TFrameAhead ahead = LookAheadFrame();
    if (!m_src.SeekTo(after))
        return 0;
    const bool loose = !strict || ahead.bAPP1;
    if (ahead.bDHP) {
        // Hierarchical: its frames are measured, not walked one by one.
        ReportVariant(loose ? m_variants.nLooseJFIF2 : m_variants.nStrictJFIF2);
        return MarkerWalk();
    }
    ReportVariant(loose ? m_variants.nLooseJFIF1 : m_variants.nStrictJFIF1);
    return WalkFrame(WalkedFrameType(ahead.frameType));
}

namespace {

// The state of a frame's walk at one of its scans: the decoding context with what the earlier scans left in
// it, and where the walk stood.
struct TFrameWalkState {
    JPEG_DECODE_CONTEXT ctx;
    uint32_t marker = 0;     // markers walked before this scan's
    uint64_t scanAt = 0;     // the scan header, right after its marker
    uint64_t readEnd = 0;    // the file's read end (the bytes read so far end there)
    uint64_t goodEnd = 0;    // the highest end marked good (nothing was marked bad)
};

}  // namespace

uint64_t CJPEGWalker::FrameWalkCheck(uint16_t frameType) const
{
    // What else a frame walk depends on besides the file's bytes: its frame type and the walker's settings.
    CStateDigest digest;
    digest.Add(frameType);
    digest.Add(reinterpret_cast<uintptr_t>(&m_tol));
    digest.Add(reinterpret_cast<uintptr_t>(&m_variants));
    digest.Add(uint64_t{m_bTopLevel} | uint64_t{m_bDamagedSoi} << 1);
    return digest.Value();
}

int CJPEGWalker::WalkFrame(uint16_t frameType)
{
    const bool arithmetic = IsArithSOF(frameType);
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, frameType);
    ctx->bWideTablesIn8Bit = m_tol.wideTablesIn8BitFrames;
    // Quantisation tables may precede the frame header; their entry size depends on its precision.
    const uint64_t here = m_src.GetPosition();
    uint8_t precision = 8;
    if (!U::ReadPrecisionAhead(m_src, precision))
        precision = 8;
    ctx->frame.nPrecision = precision;
    if (!m_src.SeekTo(here))
        return 0;
    // Where a file is analysed again with the same bytes up to a scan (a split file's rebuild), the walk goes
    // on from its state at the last such scan instead of decoding the scans before it again. A state is saved
    // at every scan of a frame whose walk has met nothing but tables and scans (application segments inside
    // the frame change the walker) and nothing bad.
    CResumePoints* const points = m_src.GetResumePoints();
    const uint64_t check = points != nullptr ? FrameWalkCheck(frameType) : 0;
    bool inFrame = false;
    bool plain = true;
    uint32_t i = 0;
    uint64_t resumeAt = 0;
    if (const TResumePoint* point = points != nullptr ? points->Find(here, check) : nullptr) {
        const auto* state = static_cast<const TFrameWalkState*>(point->blob.get());
        uint64_t goodEnd = 0;
        uint8_t byte = 0;
        // The file read as far as it had then (a read brings the file's sectors in up to there).
        if (state != nullptr && m_src.GetCleanMarks(goodEnd) && goodEnd <= state->goodEnd &&
            state->readEnd >= m_src.GetReadEnd() &&
            (state->readEnd == m_src.GetReadEnd() ||
             (m_src.SeekTo(state->readEnd - 1) && m_src.Read(&byte, 1) == 1)) &&
            m_src.SeekTo(state->scanAt)) {
            *ctx = state->ctx;
            i = state->marker;
            inFrame = true;
            resumeAt = state->scanAt;
            if (state->goodEnd > goodEnd)
                m_src.MarkGood(state->goodEnd - 1, 1);
            points->CountResume();
        } else if (!m_src.SeekTo(here)) {
            return 0;
        }
    }
    for (; i < m_tol.maxMarkers; ++i) {
        uint64_t pos = 0;
        uint16_t code = 0;
        if (resumeAt != 0) {
            // The scan the saved state stood at; the file is at its header.
            code = kJpegSOS;
            pos = resumeAt - 2;
            resumeAt = 0;
        } else if (!U::NextMarker(m_src, pos, code)) {
            return 0;
        }
        bool ok = true;
        if (!inFrame && (arithmetic ? IsArithSOF(code) : IsHuffmanSOF(code))) {
            ok = U::CheckFrameHeader(m_src, *ctx);
            inFrame = ok;
        } else if (code == (arithmetic ? kJpegDAC : kJpegDHT)) {
            ok = arithmetic ? U::CheckDAC(m_src, *ctx) : U::CheckDHT(m_src, *ctx);
        } else if (code == kJpegDQT) {
            ok = U::CheckDQT(m_src, *ctx);
        } else if (code == kJpegDRI) {
            ok = U::CheckDRI(m_src, *ctx);
        } else if (code == kJpegAPP0) {
            plain = false;
            ok = CheckAPP0();
        } else if (code == kJpegAPP1) {
            plain = false;
            ok = CheckAPP1();
        } else if (code == kJpegAPP2) {
            plain = false;
            ok = CheckAPP2();
        } else if ((code > kJpegAPP2 && code <= kJpegAPP15) || code == kJpegCOM) {
            plain = false;
            ok = SkipApplicationSegment();
        } else if (inFrame && code == kJpegSOS) {
            uint64_t goodEnd = 0;
            if (points != nullptr && points->WantsLargeStates() && plain && !ctx->frame.bFirstScan &&
                m_src.GetCleanMarks(goodEnd)) {
                points->DropLarge(here);  // one state of a frame is kept: the last scan's
                auto state = std::make_shared<TFrameWalkState>();
                state->ctx = *ctx;
                state->marker = i;
                state->scanAt = m_src.GetPosition();
                state->readEnd = m_src.GetReadEnd();
                state->goodEnd = goodEnd;
                TResumePoint point;
                point.key = here;
                point.check = check;
                point.position = std::max(state->scanAt, state->readEnd);
                point.blob = std::move(state);
                points->Save(std::move(point));
            }
            const int result = OneScan(*ctx, arithmetic);
            if (result >= 0)
                return result;
        } else {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        if (!ok)
            return 0;
    }
    return 0;
}

int CJPEGWalker::OneScan(JPEG_DECODE_CONTEXT& ctx, bool arithmetic)
{
    if (!U::CheckQuantTablesForScan(ctx)) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    if (!U::CheckScanHeader(m_src, ctx))
        return 0;
    ctx.nMCUsPerLine = U::CountMCUsPerLine(ctx);
    ctx.nMCULines = U::CountMCULines(ctx);
    if (ctx.frame.nMode == kJpegModeLossless && ctx.nRestartInterval != 0 &&
        (ctx.nMCUsPerLine == 0 || ctx.nRestartInterval % ctx.nMCUsPerLine != 0)) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    const bool zeroLines = ctx.frame.nLines == 0;
    uint16_t code = 0;
    if (!(arithmetic ? U::DecodeScanArith(m_src, ctx, code) : U::DecodeScanHuffman(m_src, ctx, code)))
        return 0;
    const uint32_t expected = uint32_t{ctx.nMCUsPerLine} * ctx.nMCULines;
    if (expected != 0 && expected != ctx.nMCUsDecoded) {
        m_src.MarkBad(m_src.GetPosition(), 1);
        return 0;
    }
    uint64_t m = m_src.GetPosition();
    if (ctx.frame.bFirstScan) {
        if (zeroLines && code != kJpegDNL) {
            m_src.MarkBad(m, 2);
            return 0;
        }
        if (code == kJpegDNL) {
            // The number of lines follows the first scan; after it comes what would have followed the scan.
            if (!m_src.SeekTo(m + 2) || !U::CheckDNL(m_src, ctx))
                return 0;
            m = m_src.GetPosition();
            uint8_t b[2];
            if (!m_src.ReadChecked(b, 2) || !m_src.SeekTo(m))
                return 0;
            code = Be16(b);
        }
    }
    if (U::AreAllComponentsComplete(ctx))
        return EndAfterLastScan(m, code);
    ctx.frame.bFirstScan = false;
    return -1;  // the next NextMarker reads the ending marker again
}

int CJPEGWalker::ExifWalker()
{
    ReportVariant(m_variants.nExif);
    if (!CheckAPP1())
        return 0;
    uint64_t pos = 0;
    uint16_t code = 0;
    if (!U::NextMarker(m_src, pos, code))
        return 0;
    // FlashPix extension segments directly after the Exif data.
    for (uint32_t i = 0; code == kJpegAPP2 && i < m_tol.maxMarkers; ++i)
        if (!CheckFPXR() || !U::NextMarker(m_src, pos, code))
            return 0;
    // Camera files hold one baseline frame, checked by the stricter camera rules below. Editors save Exif
    // files with any other frame too: those get the walk of their frame type, as JFIF files do.
    {
        const uint64_t after = m_src.GetPosition();
        if (!m_src.SeekTo(pos))
            return 0;
        const TFrameAhead ahead = LookAheadFrame();
        if (ahead.bDHP) {
            if (!m_src.SeekTo(pos))
                return 0;
            return MarkerWalk();
        }
        // The camera rules know three-component frames only: a greyscale or a CMYK/YCCK baseline frame gets
        // the general walk.
        const bool otherBaseline = ahead.bFound && ahead.frameType == kJpegSOF0 &&
                                   (ahead.nComponents == 1 || ahead.nComponents == 4);
        if (m_tol.editedExifFrames &&
            (otherBaseline ||
             (ahead.frameType != kJpegSOF0 && (IsHuffmanSOF(ahead.frameType) || IsArithSOF(ahead.frameType))))) {
            if (!m_src.SeekTo(pos))
                return 0;
            return WalkFrame(ahead.frameType);
        }
        if (!m_src.SeekTo(after))
            return 0;
    }
    auto ctx = std::make_unique<JPEG_DECODE_CONTEXT>();
    U::InitDecodeContext(*ctx, kJpegSOF0);
    for (uint32_t i = 0; i < m_tol.maxMarkers; ++i) {
        bool ok = true;
        if (code == kJpegSOF0) {
            if (ctx->frame.bFrameSeen) {
                m_src.MarkBad(pos, 2);
                return 0;
            }
            ok = U::CheckFrameHeaderBaseline(m_src, *ctx);
        } else if (code == kJpegDHT) {
            ok = U::CheckDHTBaseline(m_src, *ctx);
        } else if (code == kJpegDQT) {
            ok = U::CheckDQTBaseline(m_src, *ctx);
        } else if (code == kJpegDRI) {
            ok = U::CheckDRIBaseline(m_src, *ctx);
        } else if (code == kJpegAPP2) {
            ok = CheckAPP2();
        } else if (code == kJpegAPP1) {
            // A second APP1 (the XMP packet) is passed by its length; its motion-photo properties are kept.
            const uint64_t start = m_src.GetPosition();
            uint8_t len[2];
            if (m_src.Read(len, 2) == 2)
                ReadXmp(start, Be16(len));
            ok = m_src.SeekTo(start) && SkipApplicationSegment();
        } else if ((code >= kJpegAPP0 && code <= kJpegAPP15) || code == kJpegCOM) {
            ok = SkipApplicationSegment();
        } else if (code == kJpegSOS) {
            if (!ctx->frame.bFrameSeen) {
                m_src.MarkBad(pos, 2);
                return 0;
            }
            if (!U::CheckScanHeaderBaseline(m_src, *ctx))
                return 0;
            // A three-component interleaved scan: MCUs of 8 x largest factor in each direction.
            uint32_t hmax = 0, vmax = 0;
            for (int c = 0; c < 3; ++c) {
                hmax = std::max<uint32_t>(hmax, ctx->frame.aHSampling[c]);
                vmax = std::max<uint32_t>(vmax, ctx->frame.aVSampling[c]);
            }
            const auto ceilDiv = [](uint32_t a, uint32_t b) { return b == 0 ? 0u : (a + b - 1) / b; };
            ctx->nMCUsPerLine = static_cast<uint16_t>(ceilDiv(ctx->frame.nSamplesPerLine, 8 * hmax));
            ctx->nMCULines = static_cast<uint16_t>(ceilDiv(ctx->frame.nLines, 8 * vmax));
            uint16_t end = 0;
            if (!U::DecodeScanHuffman(m_src, *ctx, end))
                return 0;
            const uint64_t m = m_src.GetPosition();
            if (uint32_t{ctx->nMCUsPerLine} * ctx->nMCULines == ctx->nMCUsDecoded)
                return EndAfterLastScan(m, end);
            m_src.MarkBad(m, 2);
            return 0;
        } else {
            m_src.MarkBad(pos, 2);
            return 0;
        }
        if (!ok || !U::NextMarker(m_src, pos, code))
            return 0;
    }
    return 0;
}

bool CJPEGWalker::CheckAPP0()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[8];
    if (!m_src.ReadChecked(h, 8))
        return false;
    if (std::memcmp(h + 2, "JFXX", 4) != 0 || h[6] != 0)
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    // JFIF extension: a thumbnail in one of three forms.
    const uint16_t length = Be16(h);
    uint64_t mark = start;
    if (length < 10) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    mark += 2;
    m_src.MarkGood(mark, 5);
    mark += 5;
    const uint8_t extension = h[7];
    if (extension != 0x10 && extension != 0x11 && extension != 0x13) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    m_src.MarkGood(mark, 1);
    mark += 1;
    if (extension != 0x10) {
        uint8_t wh[2];
        if (!m_src.ReadChecked(wh, 2))
            return false;
        const uint32_t pixels = uint32_t{wh[0]} * wh[1];
        const uint32_t expected = extension == 0x11 ? pixels + 778 : 3 * pixels + 10;
        if (length != expected) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 2);
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

bool CJPEGWalker::CheckAPP1()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t len[2];
    if (!m_src.ReadChecked(len, 2))
        return false;
    const uint16_t length = Be16(len);
    if (length < 7) {
        if (length < 2 || !m_tol.otherAPP1) {
            m_src.MarkBad(start, 2);
            return false;
        }
        m_src.MarkGood(start, 2);
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    }
    uint8_t id[5];
    if (!m_src.ReadChecked(id, 5))
        return false;
    if (std::memcmp(id, "Exif", 4) != 0 || id[4] != 0) {
        if (!m_tol.otherAPP1) {
            m_src.MarkBad(start + 2, 5);
            return false;
        }
        m_src.MarkGood(start, 2);
        ReadXmp(start, length);
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    }
    uint8_t h[16];
    if (!m_src.SeekTo(start) || !m_src.ReadChecked(h, 16))
        return false;
    uint64_t mark = start;
    if (length < 16) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    mark += 2;
    m_src.MarkGood(mark, 5);
    mark += 5;
    if (h[7] != 0) {
        m_src.MarkBad(mark, 1);
        return false;
    }
    m_src.MarkGood(mark, 1);
    mark += 1;
    const bool order = (h[8] == 'I' && h[9] == 'I') || (h[8] == 'M' && h[9] == 'M');
    if (!order) {
        m_src.MarkBad(mark, 2);
        return false;
    }
    m_src.MarkGood(mark, 2);
    // The first Exif segment's maker note may place a preview after the image's end.
    if (m_bTopLevel && !m_bExifSeen) {
        m_bExifSeen = true;
        std::vector<uint8_t> tiff(length - 8u);
        const uint32_t size = static_cast<uint32_t>(tiff.size());
        // The TIFF data follows the length field and "Exif" 0 0.
        if (m_src.SeekTo(start + 8) && m_src.Read(tiff.data(), size) == size)
            m_makerImages = ParseMakerNoteImages(tiff.data(), tiff.size(), start + 8);
    }
    return m_src.SeekTo(start) && U::SkipSegment(m_src);
}

bool CJPEGWalker::CheckFPXR()
{
    const uint64_t start = m_src.GetPosition();
    uint8_t h[9];
    if (!m_src.ReadChecked(h, 9))
        return false;
    if (std::memcmp(h + 2, "FPXR", 4) == 0 && h[6] == 0) {
        uint64_t mark = start;
        m_src.MarkGood(mark, 2);
        mark += 2;
        m_src.MarkGood(mark, 5);
        mark += 5;
        if (h[7] != 0) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 1);
        mark += 1;
        if (h[8] > 2) {
            m_src.MarkBad(mark, 1);
            return false;
        }
        m_src.MarkGood(mark, 1);
        return m_src.SeekTo(start) && U::SkipSegment(m_src);
    }
    // Another APP2: an ICC profile, or the Multi-Picture index.
    return m_src.SeekTo(start) && CheckAPP2();
}

}  // namespace kvt
