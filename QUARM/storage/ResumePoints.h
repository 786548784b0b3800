// States that an analysis saved on its way through a file, from which a later analysis of the same file goes
// on instead of decoding again what was decoded before. Rebuilding a split file analyses it once for every
// continuation it tries; all of them read the same bytes before the break, so the decoder's states there are
// the same too, and each try only needs to check its continuation.
//
// A state is saved with the position below which lie all the bytes it depends on. An analysis begins by
// stating up to where the file reads as it read in the analysis last adopted (the one whose file the caller
// keeps); the states of that analysis below that point are offered to it, and it adds its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvt {

struct TResumePoint {
    uint64_t key = 0;       // the part of the file's structure the state belongs to (where its data begins)
    uint64_t check = 0;     // what else the state was decoded with (tables, dimensions), as a digest
    uint64_t position = 0;  // every byte the state depends on lies below this position of the file
    uint64_t state[4] = {};
    // A larger state, shared by the holders of the point and never changed (null when the words suffice).
    std::shared_ptr<const void> blob;
};

// A digest (FNV-1a) of what a state was decoded with besides the file's bytes, for TResumePoint::check.
class CStateDigest {
public:
    void Add(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) m_value = (m_value ^ bytes[i]) * 1099511628211ULL;
    }
    void Add(uint64_t value) { Add(&value, sizeof value); }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 14695981039346656037ULL;
};

class CResumePoints {
public:
    // An analysis begins on a file that reads as the one of the last adopted analysis below `sharedBelow`
    // (0: nothing in common).
    void Begin(uint64_t sharedBelow)
    {
        m_current.clear();
        for (const TResumePoint& point : m_adopted)
            if (point.position <= sharedBelow) m_current.push_back(point);
        m_inherited = m_current.size();
        m_sharedBelow = sharedBelow;
    }
    // The analysis that ran last is the one the next ones are compared with.
    void Adopt() { m_adopted = m_current; }
    // An analysis made elsewhere, of a file that reads as this one, is: its states.
    void Adopt(std::vector<TResumePoint> states) { m_adopted = std::move(states); }
    // The last `count` states of the analysis that ran last (those nearest to where it stopped), handed over
    // (this holder keeps none of them).
    std::vector<TResumePoint> TakeStates(size_t count)
    {
        std::vector<TResumePoint> states = std::move(m_current);
        m_current.clear();
        if (states.size() > count) states.erase(states.begin(), states.end() - static_cast<ptrdiff_t>(count));
        return states;
    }
    // The analysis that ran last is not adopted, but the states it saved where it read as the adopted one
    // hold for that one too (a first try at a break decodes the part before it for the tries after it).
    void Share()
    {
        for (size_t i = m_inherited; i < m_current.size() && m_adopted.size() < kMaxPoints; ++i) {
            if (m_current[i].position > m_sharedBelow) continue;
            if (m_current[i].blob != nullptr) Drop(m_adopted, m_current[i].key);
            m_adopted.push_back(m_current[i]);
        }
    }

    // The furthest state of `key` decoded with `check` that the running analysis may go on from (null: none).
    const TResumePoint* Find(uint64_t key, uint64_t check) const
    {
        const TResumePoint* best = nullptr;
        for (const TResumePoint& point : m_current)
            if (point.key == key && point.check == check && (best == nullptr || point.position > best->position))
                best = &point;
        return best;
    }
    // Whether large states are wanted (a holder that passes its states on to be kept a while takes small
    // ones only: large ones are copies of a decoder's memory).
    void SetLargeStates(bool wanted) { m_largeStates = wanted; }
    bool WantsLargeStates() const { return m_largeStates; }
    // Drops the running analysis's large state of `key`: one is kept per key, the last (a file breaks off
    // where its analysis failed, after it). A decoder drops it before making a new one, so that two are
    // never held at once.
    void DropLarge(uint64_t key) { m_inherited -= Drop(m_current, key, m_inherited); }
    // A state of the running analysis.
    void Save(TResumePoint point)
    {
        if (m_current.size() >= kMaxPoints) return;
        if (point.blob != nullptr) {
            if (!m_largeStates) return;
            DropLarge(point.key);
        }
        m_current.push_back(std::move(point));
    }

    // How many analyses went on from a saved state (for tests and measurements).
    void CountResume() { ++m_resumes; }
    uint64_t GetResumes() const { return m_resumes; }

private:
    // Erases the large states of `key`; how many of them lay before index `before`.
    static size_t Drop(std::vector<TResumePoint>& points, uint64_t key, size_t before = 0)
    {
        size_t earlier = 0;
        for (size_t i = points.size(); i-- > 0;) {
            if (points[i].blob == nullptr || points[i].key != key) continue;
            points.erase(points.begin() + static_cast<ptrdiff_t>(i));
            if (i < before) ++earlier;
        }
        return earlier;
    }

    // A bound on the states of one analysis: a picture's rows of blocks number at most 8192.
    static constexpr size_t kMaxPoints = 16384;

    std::vector<TResumePoint> m_adopted;
    std::vector<TResumePoint> m_current;
    size_t m_inherited = 0;
    uint64_t m_sharedBelow = 0;
    uint64_t m_resumes = 0;
    bool m_largeStates = true;
};

}  // namespace kvt
