#include "scan/ReconstructRunMap.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "base/Communicator.h"
#include "filetypes/framework/FileType.h"
#include "findings/FileInfo.h"
#include "storage/BitArray.h"
#include "storage/File.h"
#include "storage/ResumePoints.h"

namespace kvt {

namespace {

// Where a broken file may break off: the cluster boundaries around the first byte its analysis rejected, from
// the cluster of the last verified byte to the end of the rejected range (a checksum fails at a chunk's end
// for a break anywhere inside the chunk; a decoder notices foreign data some bytes after it begins). Nearest
// to the rejected byte first; at most kMaxBreaks of them.
constexpr size_t kMaxBreaks = 16;
constexpr uint64_t kLookBack = 1;
// The quick test of a continuation reads at most this much of its cluster; it looks at up to kScreenWindow
// times the reparse count of cluster starts; near the file's start (its headers) it is not trusted alone.
constexpr uint64_t kScreenBytes = 4096;
constexpr uint64_t kScreenWindow = 64;
constexpr uint64_t kHeaderBytes = 256 * 1024;
// A row that differs from the one above by more than this many times the file's usual difference (and by more
// than kLikenessFloor per byte on average) marks a break in uncompressed pixels.
constexpr double kLikenessFactor = 4.0;
constexpr double kLikenessFloor = 24.0;
// Rows that usually differ more than this share of what unrelated rows differ are not judged by likeness.
constexpr double kLikenessAlike = 0.75;
// Places in a file where those differences are measured.
constexpr size_t kLikenessPlaces = 64;
// Of the places where a file's trailing structure may lie, this many that its type's quick test admits are
// tried.
constexpr int kTrailerTries = 4;

std::vector<uint64_t> BreakPositions(uint64_t goodEnd, uint64_t firstBad, uint64_t badEnd, uint64_t extendedTo,
                                     uint64_t clusterBytes, uint64_t lowest)
{
    std::vector<uint64_t> out;
    // A decoder takes some foreign bytes for its own before it fails: the break may lie a little before
    // what it verified.
    const uint64_t from = std::min(goodEnd, firstBad) / clusterBytes * clusterBytes;
    const uint64_t low = std::max(lowest, from > kLookBack * clusterBytes ? from - kLookBack * clusterBytes : 0);
    const uint64_t highEnd = std::min(badEnd, extendedTo);
    const uint64_t high = highEnd / clusterBytes * clusterBytes;
    for (uint64_t b = low; b <= high && b < extendedTo; b += clusterBytes) out.push_back(b);
    std::stable_sort(out.begin(), out.end(), [&](uint64_t a, uint64_t b) {
        const uint64_t da = a > firstBad ? a - firstBad : firstBad - a;
        const uint64_t db = b > firstBad ? b - firstBad : firstBad - b;
        return da < db;
    });
    if (out.size() > kMaxBreaks) out.resize(kMaxBreaks);
    return out;
}

// Uncompressed pixel rows (a bitmap's, a document's raw channels) read as whole whatever lies in their
// clusters. Where a row differs from the one above it far more than the rows of the file do elsewhere, a
// cluster boundary there is taken as a break; of the continuations proposed, the one whose first bytes
// continue the rows above best is joined, when it clearly beats the others and the data that was there.
template <typename Open, typename Collect>
void RebuildByLikeness(const TReconstruction& how, CFileInfo& item, CVirtualFile& file, const TFileRead& readFile,
                       Open& open, Collect& collect)
{
    CFileType& type = *item.m_pType;
    CRunMap& runMap = item.m_runMap;
    const uint64_t clusterBytes = static_cast<uint64_t>(how.sectorSize) * std::max<uint32_t>(1, how.sectorsPerCluster);
    if (!open()) return;
    std::vector<TPixelRows> planes;
    if (!type.GetPixelRows(readFile, planes)) return;
    planes.erase(std::remove_if(planes.begin(), planes.end(),
                                [&](const TPixelRows& p) {
                                    return p.stride < 4 || p.end <= p.start + p.stride || p.end > item.m_result.uExtendedTo;
                                }),
                 planes.end());
    if (planes.empty()) return;
    std::sort(planes.begin(), planes.end(), [](const TPixelRows& a, const TPixelRows& b) { return a.start < b.start; });
    // Planes that overlap one before them (a damaged header's) are left out: every byte is judged once.
    uint64_t covered = 0;
    planes.erase(std::remove_if(planes.begin(), planes.end(),
                                [&](const TPixelRows& p) {
                                    if (p.start < covered) return true;
                                    covered = p.end;
                                    return false;
                                }),
                 planes.end());
    std::vector<uint8_t> above, below;
    size_t span = 0, step = 1, first = 0;
    const auto readAt = [&](uint64_t at, std::vector<uint8_t>& out) {
        return readFile(at, out.data(), static_cast<uint32_t>(span)) == span;
    };
    const auto usePlane = [&](const TPixelRows& plane) {
        span = static_cast<size_t>(std::min<uint64_t>(plane.stride, clusterBytes));
        step = std::max<uint32_t>(1, plane.sampleBytes);
        first = std::min<size_t>(plane.significant, step - 1);
        above.resize(span);
        below.resize(span);
    };
    // The mean difference of the rows' most significant bytes; once it is certain to exceed `stopAbove`, the
    // rest is not added up (and the result is only known to exceed it).
    const auto difference = [&](double stopAbove = 1e9) {
        const size_t n = span > first ? (span - first + step - 1) / step : 0;
        if (n == 0) return 0.0;
        const double limit = stopAbove * static_cast<double>(n);
        uint64_t sum = 0;
        for (size_t i = first; i < span; i += step) {
            sum += static_cast<uint64_t>(std::abs(int{above[i]} - int{below[i]}));
            if ((i & 255) == first && static_cast<double>(sum) > limit) break;
        }
        return static_cast<double>(sum) / static_cast<double>(n);
    };
    const auto firstBoundary = [&](const TPixelRows& plane) {
        return (plane.start + plane.stride + clusterBytes - 1) / clusterBytes * clusterBytes;
    };
    // How much a row differs from the one above inside clusters: the lowest tenth of kLikenessPlaces places
    // spread over the file, as most of what the file now reads may be foreign. And how much rows differ that
    // have nothing to do with each other: each of those rows against the one at the place half the list
    // further (the middle of those).
    std::vector<double> typical, unrelated;
    std::vector<std::pair<const TPixelRows*, uint64_t>> places;
    uint64_t inside = 0;  // the places there are
    for (const TPixelRows& plane : planes)
        if (plane.end >= firstBoundary(plane) + clusterBytes / 2 + std::min<uint64_t>(plane.stride, clusterBytes))
            inside += (plane.end - firstBoundary(plane) - clusterBytes / 2 - std::min<uint64_t>(plane.stride, clusterBytes)) /
                          clusterBytes + 1;
    const uint64_t every = std::max<uint64_t>(1, inside / kLikenessPlaces);
    uint64_t counted = 0;
    for (const TPixelRows& plane : planes)
        for (uint64_t at = firstBoundary(plane) + clusterBytes / 2;
             at + std::min<uint64_t>(plane.stride, clusterBytes) <= plane.end && places.size() < kLikenessPlaces;
             at += clusterBytes)
            if (counted++ % every == 0) places.emplace_back(&plane, at);
    for (size_t i = 0; i < places.size(); ++i) {
        const auto& [plane, at] = places[i];
        usePlane(*plane);
        if (!readAt(at - plane->stride, above) || !readAt(at, below)) continue;
        typical.push_back(difference());
        const auto& [other, otherAt] = places[(i + places.size() / 2) % places.size()];
        if (other->stride == plane->stride && other->sampleBytes == plane->sampleBytes && readAt(otherAt, below))
            unrelated.push_back(difference());
    }
    if (typical.empty()) return;
    std::nth_element(typical.begin(), typical.begin() + typical.size() / 10, typical.end());
    const double usual = typical[typical.size() / 10];
    // A break lies where a row differs far more than usual; in a noisy picture, whose rows differ much from
    // each other anyway, where it differs more than halfway to unrelated rows.
    double breakAbove = kLikenessFactor * usual;
    if (!unrelated.empty()) {
        std::nth_element(unrelated.begin(), unrelated.begin() + unrelated.size() / 2, unrelated.end());
        const double apart = unrelated[unrelated.size() / 2];
        // Rows that are not clearly more alike than unrelated ones (noise, random pixels) tell nothing of
        // where the file broke.
        if (usual > kLikenessAlike * apart) return;
        breakAbove = std::min(breakAbove, (usual + apart) / 2);
    }
    breakAbove = std::max(kLikenessFloor, breakAbove);

    // The file is read once in order; only a join opens it again.
    if (!open()) return;
    uint64_t joins = 0;
    for (const TPixelRows& plane : planes) {
        usePlane(plane);
        for (uint64_t at = firstBoundary(plane); at + span <= plane.end; at += clusterBytes) {
            how.comm.CheckStop(EM_SCAN_QUERY_STOP);
            if (!readAt(at - plane.stride, above) || !readAt(at, below)) break;
            const double here = difference();
            if (here <= breakAbove) continue;
            CRunMap prefix;
            uint64_t last = kNoSector;
            std::vector<uint64_t> candidates;
            // A candidate costs one row's read here, not an analysis: as many are looked at as the quick tests
            // of the other types look at.
            if (!collect(at, false, prefix, last, candidates, how.limit * kScreenWindow)) break;
            // Collecting read the file as it stands; it is read again from its start below.
            double best = here, second = here;
            uint64_t bestCandidate = kNoSector;
            for (const uint64_t candidate : candidates) {
                const uint64_t position = candidate * how.sectorSize;
                if (how.reader.Seek(static_cast<int64_t>(position), CFile::begin) != position ||
                    how.reader.Read(below.data(), static_cast<uint32_t>(span)) != span)
                    continue;
                const double d = difference(second);
                if (d < best) {
                    second = best;
                    best = d;
                    bestCandidate = candidate;
                } else if (d < second) {
                    second = d;
                }
            }
            // The best must continue the rows about as they usually continue: clearly closer to that than the
            // next best, or, where the picture repeats elsewhere (a document's layers and its merged copy), well
            // inside the usual differences.
            if (bestCandidate == kNoSector || best > breakAbove) continue;
            if (best - usual >= (second - best) / 2 && !(best < second && best <= usual + (breakAbove - usual) / 2))
                continue;
            runMap = prefix;
            runMap[last] = bestCandidate;
            ++joins;
            if (!open()) return;
        }
    }
    if (joins == 0) return;
    item.m_nLikenessJoins += joins;
    open();
    type.Analyse(file);
    item.m_result = file.GetResult();
    item.m_attributes = file.GetAttributes();
}

}  // namespace

bool ReconstructRunMap(const TReconstruction& how, CFileInfo& item)
{
    CFileType& type = *item.m_pType;
    CRunMap& runMap = item.m_runMap;
    TAnalysisResult& result = item.m_result;
    // A size that a directory entry states bounds every analysis of the file.
    const uint64_t sizeLimit = result.uSizeLimit;
    const uint64_t perCluster = std::max<uint32_t>(1, how.sectorsPerCluster);
    const uint64_t clusterBytes = static_cast<uint64_t>(how.sectorSize) * perCluster;
    CVirtualFile file;
    auto open = [&]() {
        if (!file.Open(&how.reader, item.m_nPosition, &runMap, how.sectorSize, how.sectorsPerCluster, how.analysed,
                       true))
            return false;
        file.GetResult().uSizeLimit = sizeLimit;
        return true;
    };
    if (!open()) return false;

    // Decoder states saved by the analyses: an analysis of a run map that reads as the last accepted one
    // below a break goes on from the states saved there (`sharedBelow`), so that trying a continuation costs
    // the continuation's bytes, not the whole file's again.
    CResumePoints points;
    auto analyse = [&](uint64_t sharedBelow = 0) {
        points.Begin(sharedBelow);
        file.SetResumePoints(&points);
        const int ok = type.Analyse(file);
        file.SetResumePoints(nullptr);
        result = file.GetResult();
        item.m_attributes = file.GetAttributes();
        return ok != 0;
    };
    bool ok = false;
    if (how.first != nullptr) {
        result = how.first->result;
        item.m_attributes = how.first->attributes;
        points.Adopt(how.first->states);
        ok = true;
    } else {
        ok = analyse();
        points.Adopt();
    }
    const uint64_t sourceSectors = file.GetSourceSectors();
    const uint64_t analysedBits = how.analysed != nullptr ? how.analysed->GetBitCount() : 0;
    std::vector<uint8_t> head;  // sized when a quick test first needs it
    // Reads the file as the run map now puts it together.
    const TFileRead readFile = [&](uint64_t at, uint8_t* buffer, uint32_t count) -> uint32_t {
        return file.Seek(static_cast<int64_t>(at), CFile::begin) == at ? file.Read(buffer, count) : 0;
    };
    // The file's first bytes (its headers), which no join changes: breaks lie a cluster or more into it.
    uint8_t fileHead[64] = {};
    const uint32_t fileHeadSize = readFile(0, fileHead, sizeof fileHead);
    // Breaks lie after the last one joined, so that a join is never undone and every pass moves on (at
    // least a cluster); each pass makes at most kMaxBreaks times the reparse count of analyses.
    uint64_t lowestBreak = clusterBytes;
    // A header of the file's structure that the quick tests' walk passed (see NextHeaderAfter), 0 when none.
    uint64_t knownHeader = 0;

    // Whether the cluster at `candidate` belongs elsewhere: to the sectors other files took, or to another
    // found file that begins there (no continuation, and when that file verifies whole from there, none of its
    // clusters is either: a copy of the same picture, the pictures in a gap; `candidate` then moves to its last
    // cluster).
    const auto taken = [&](uint64_t& candidate) {
        if (how.analysed != nullptr && (candidate >= analysedBits || how.analysed->TestBit(candidate))) return true;
        const uint64_t position = candidate * how.sectorSize;
        if (how.found == nullptr || position == item.m_nPosition || how.found->Lookup(position) == nullptr)
            return false;
        const uint64_t whole = how.wholeLength ? how.wholeLength(position) : 0;
        if (whole > clusterBytes) candidate = (position + whole - 1) / clusterBytes * perCluster;
        return true;
    };

    // The continuations to try for a break at logical byte `at` of the file as the run map now reads it: the
    // part before the break (its jumps in `prefix`, its last sector in `last`) and the cluster starts after it
    // that neither that part, nor the sectors other files took, nor another found file hold, nearest first;
    // with `screen`, those that the type's quick test admits before the others. At most `count` of them.
    const auto collect = [&](uint64_t at, bool screen, CRunMap& prefix, uint64_t& last,
                             std::vector<uint64_t>& screened, uint64_t count) {
        prefix.clear();
        screened.clear();
        const uint64_t breakSector = at / how.sectorSize;
        std::unordered_set<uint64_t> own;
        last = file.GetPhysicalSector(0);
        for (uint64_t index = 0; index + 1 < breakSector && last != kNoSector; ++index) {
            own.insert(last);
            const auto jump = runMap.find(last);
            if (jump != runMap.end()) prefix.insert(*jump);
            last = file.GetNextSector(last);
        }
        if (last == kNoSector) return false;
        own.insert(last);
        const uint64_t failed = file.GetNextSector(last);
        // Where the structure states the next header, a candidate must hold one (read from the part before
        // the break, which the file still reads as it did).
        // The walk goes on from the last header it passed below the lowest break: the file before that break
        // reads the same in every pass.
        uint64_t from = knownHeader < lowestBreak && knownHeader < at ? knownHeader : 0;
        const uint64_t headerAt = screen ? type.NextHeaderAfter(readFile, at, from) : 0;
        if (screen && from < lowestBreak) knownHeader = std::max(knownHeader < lowestBreak ? knownHeader : 0, from);
        std::vector<uint64_t> others;
        uint64_t looked = 0;
        for (uint64_t candidate = (last + 1 + perCluster - 1) / perCluster * perCluster;
             candidate < sourceSectors && looked < how.limit * kScreenWindow && screened.size() < count;
             candidate += perCluster) {
            if (own.count(candidate) != 0) continue;
            if (taken(candidate)) continue;
            const uint64_t position = candidate * how.sectorSize;
            if (candidate == failed) continue;
            ++looked;
            if (!screen) {
                screened.push_back(candidate);
                continue;
            }
            if (headerAt >= at && headerAt != 0) {
                uint8_t header[8];
                const uint64_t where = position + (headerAt - at);
                const uint32_t got = how.reader.Seek(static_cast<int64_t>(where), CFile::begin) == where
                                         ? how.reader.Read(header, sizeof header)
                                         : 0;
                if (!type.MayBeHeaderAt(header, got)) continue;
            }
            if (head.empty()) head.resize(static_cast<size_t>(std::min<uint64_t>(clusterBytes, kScreenBytes)));
            const uint32_t got = how.reader.Seek(static_cast<int64_t>(position), CFile::begin) == position
                                     ? how.reader.Read(head.data(), static_cast<uint32_t>(head.size()))
                                     : 0;
            if (type.MayContinueWith(fileHead, fileHeadSize, head.data(), got))
                screened.push_back(candidate);
            else if (looked <= how.limit && at < kHeaderBytes)
                others.push_back(candidate);
        }
        // Near its start a file holds headers that the quick test does not judge: there the nearest of the
        // others are tried too.
        screened.insert(screened.end(), others.begin(), others.end());
        if (screened.size() > count) screened.resize(count);
        return true;
    };

    // A structure that the header names far ahead (a TIFF's directory after its pixel data) is read from the
    // wrong place when the file broke off before it, and without it nothing of the data can be checked. Its
    // place is looked for at the cluster offset it must have, after the file's start; once found, every
    // rebuild of the part before it keeps that part of the file where it was found ("the anchor").
    const CRunMap runMapAtFirst = runMap;
    const TAnalysisResult resultAtFirst = result;
    const CFileAttributes attributesAtFirst = item.m_attributes;
    uint64_t anchorAt = 0;              // logical byte where the trailer's cluster begins
    uint64_t anchorSector = kNoSector;  // the physical sector found for it
    const auto keepAnchor = [&]() {
        if (anchorSector == kNoSector) return true;
        const uint64_t index = anchorAt / how.sectorSize;
        if (file.GetPhysicalSector(index) == anchorSector) return true;
        const uint64_t before = file.GetPhysicalSector(index - 1);
        if (before == kNoSector) return true;
        runMap[before] = anchorSector;
        return open();
    };
    if (!ok && how.limit > 0 && file.GetFirstBad() != kNoSector) {
        const uint64_t trailer = type.TrailerOffset(fileHead, fileHeadSize);
        const uint64_t trailerCluster = trailer / clusterBytes * clusterBytes;
        if (trailer >= clusterBytes && file.GetFirstBad() >= trailerCluster &&
            (sizeLimit == 0 || trailer < sizeLimit)) {
            std::vector<uint8_t> data(static_cast<size_t>(kScreenBytes));
            const uint64_t firstSector = item.m_nPosition / how.sectorSize + trailerCluster / how.sectorSize;
            uint64_t looked = 0;
            int tries = 0;
            for (uint64_t candidate = (firstSector + perCluster - 1) / perCluster * perCluster;
                 candidate < sourceSectors && looked < how.limit * kScreenWindow && tries < kTrailerTries;
                 candidate += perCluster) {
                how.comm.CheckStop(EM_SCAN_QUERY_STOP);
                if (taken(candidate)) continue;
                const uint64_t position = candidate * how.sectorSize;
                ++looked;
                const uint64_t at = position + trailer - trailerCluster;
                const uint32_t got = how.reader.Seek(static_cast<int64_t>(at), CFile::begin) == at
                                         ? how.reader.Read(data.data(), static_cast<uint32_t>(data.size()))
                                         : 0;
                if (!type.MayBeTrailer(fileHead, fileHeadSize, data.data(), got)) continue;
                ++tries;
                runMap = runMapAtFirst;
                anchorAt = trailerCluster;
                anchorSector = candidate;
                if (!open() || !keepAnchor()) break;
                ok = analyse();
                // The trailer verified when the analysis now fails (if at all) before it.
                if (ok || file.GetFirstBad() < trailerCluster) {
                    points.Adopt();
                    break;
                }
                anchorSector = kNoSector;
            }
            if (anchorSector == kNoSector) {
                runMap = runMapAtFirst;
                result = resultAtFirst;
                item.m_attributes = attributesAtFirst;
                ok = false;
                if (!open()) return false;
            }
        }
    }

    // Each pass looks for where the file broke off and for the continuation that the analysis verifies past
    // that break, among those that `collect` proposes.
    for (;;) {
        how.comm.CheckStop(EM_SCAN_QUERY_STOP);
        if (ok || how.limit == 0) break;
        uint64_t budget = how.limit * kMaxBreaks;
        const uint64_t firstBad = file.GetFirstBad();
        // A file that ended without a rejected byte ran out of source or of its entry's size: nothing to join.
        if (firstBad == kNoSector) break;
        const std::vector<uint64_t> breaks = BreakPositions(result.uGoodEnd, firstBad, file.GetFirstBadEnd(),
                                                            result.uExtendedTo, clusterBytes, lowestBreak);
        const CRunMap before = runMap;
        const TAnalysisResult resultBefore = result;
        const CFileAttributes attributesBefore = item.m_attributes;
        bool accepted = false;
        for (const uint64_t at : breaks) {
            how.comm.CheckStop(EM_SCAN_QUERY_STOP);
            runMap = before;
            if (!open()) break;
            CRunMap prefix;
            uint64_t last = kNoSector;
            std::vector<uint64_t> screened;
            if (!collect(at, true, prefix, last, screened, how.limit)) continue;
            // With a trailer found, a file in two pieces continues where the trailer's piece must begin: that
            // place is tried in its turn, however far it lies (a later piece of the same file decodes for a
            // while as well as the right one, so the order stays nearest first).
            if (anchorSector != kNoSector && at < anchorAt) {
                const uint64_t distance = (anchorAt - at) / how.sectorSize;
                const uint64_t candidate = anchorSector >= distance ? anchorSector - distance : kNoSector;
                if (candidate != kNoSector && candidate > last &&
                    std::find(screened.begin(), screened.end(), candidate) == screened.end())
                    screened.insert(std::upper_bound(screened.begin(), screened.end(), candidate), candidate);
            }

            // The nearest continuation that verifies further than the file went without it, and as far past
            // the break as its type needs for proof, is taken (a decoder may read a little of any data as its
            // own before it fails: one that merely does not fail at once is not). Allocators place a file's
            // next piece after its last, nearest first; a later piece of the same file decodes as well as the
            // right one, so the nearest wins, not the one that goes furthest.
            const uint64_t proof = at + std::max<uint64_t>(1, type.ContinuationProof(clusterBytes)) - 1;
            const uint64_t mustPass = std::max(resultBefore.uGoodEnd, proof);
            // Where verified structure already lies beyond the first failure (a trailer), progress shows as
            // that failure moving on instead.
            const bool byFirstBad = resultBefore.uGoodEnd > firstBad;
            const uint64_t mustFailAfter = std::max(firstBad, proof);
            for (const uint64_t candidate : screened) {
                how.comm.CheckStop(EM_SCAN_QUERY_STOP);
                if (budget == 0) break;
                --budget;
                runMap = prefix;
                runMap[last] = candidate;
                if (!open()) break;
                if (at < anchorAt && !keepAnchor()) break;
                // The file reads as before up to the break.
                ok = analyse(at);
                uint64_t failsAt = file.GetFirstBad();
                if (!ok && anchorSector != kNoSector && failsAt != kNoSector && failsAt >= at + clusterBytes &&
                    failsAt < anchorAt) {
                    // This piece decodes on and breaks again before the trailer's piece: a file in three pieces
                    // is whole when, at that second break, the piece before the trailer continues it.
                    const CRunMap partial = runMap;
                    for (const uint64_t second : BreakPositions(failsAt, failsAt, file.GetFirstBadEnd(), anchorAt,
                                                                clusterBytes, at + clusterBytes)) {
                        CRunMap upTo;
                        uint64_t before = kNoSector;
                        std::vector<uint64_t> none;
                        const uint64_t distance = (anchorAt - second) / how.sectorSize;
                        if (anchorSector < distance || !collect(second, false, upTo, before, none, 0)) continue;
                        runMap = upTo;
                        runMap[before] = anchorSector - distance;
                        if (!open()) break;
                        if (analyse()) {
                            ok = true;
                            break;
                        }
                    }
                    if (!ok) {
                        runMap = partial;
                        if (!open()) break;
                        analyse();
                        failsAt = file.GetFirstBad();
                    }
                }
                if (ok || result.uGoodEnd > mustPass ||
                    (byFirstBad && failsAt != kNoSector && failsAt > mustFailAfter)) {
                    accepted = true;
                    break;
                }
                points.Share();
            }
            if (accepted) {
                points.Adopt();
                lowestBreak = at + clusterBytes;
                break;
            }
            if (budget == 0) break;
        }
        if (!accepted) {
            // Nothing verified past any break: the file stays as its first analysis found it.
            runMap = before;
            result = resultBefore;
            item.m_attributes = attributesBefore;
            ok = false;
            break;
        }
    }
    if (!ok && anchorSector != kNoSector) {
        // The trailer found led to no whole file: the file stays as its first analysis found it.
        runMap = runMapAtFirst;
        result = resultAtFirst;
        item.m_attributes = attributesAtFirst;
    }
    if (ok && how.limit > 0) RebuildByLikeness(how, item, file, readFile, open, collect);
    return ok;
}

}  // namespace kvt
