/*
 * Copies a source, either a block device or a plain file, into an image file in up to three passes
 * and records what each byte became in a CRescueMap that is saved as a mapfile. Run opens both
 * files, loads or resets the map and saves it once, then runs CopyPass, TrimPass and, when
 * scraping is on, ScrapePass; each pass starts only if nothing stopped the one before. Every read
 * goes through ReadAt into the shared m_buffer, and Store writes that buffer out and marks the
 * range '+'. Tick saves the map every five seconds and shows progress at most once a second.
 * SIGINT and SIGTERM only set a flag that every loop checks, so an interrupted run leaves a saved
 * map for the next run to continue.
 */
#include "tools/kvt/Imaging.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/kvt/RescueMap.h"

namespace kvt::host {

namespace {

// Set only by OnImageInterrupt and cleared at the start of Run; volatile sig_atomic_t so the loops
// see the handler's write.
volatile std::sig_atomic_t g_imageStop = 0;

void OnImageInterrupt(int)
{
    g_imageStop = 1;
}

using Clock = std::chrono::steady_clock;

// Reads in the copy and trim passes end on multiples of this, counted from the source's start.
constexpr uint64_t kChunk = 64 * 1024;              // one read of the copy pass
constexpr uint64_t kFirstSkip = 64 * 1024;          // the first skip after a failure
// Doubling from kFirstSkip reaches this cap after nine failures in a row: 64 KiB, 128 KiB, and so
// on up to 16 MiB.
constexpr uint64_t kMaxSkip = 16 * 1024 * 1024;     // the skip never grows beyond this
constexpr double kSlowSeconds = 2.0;                 // a read this slow counts as a failure for skipping
// Tick saves the map once this many seconds have passed since the last save.
constexpr double kMapSaveSeconds = 5.0;

class CImager {
public:
    // Keeps a reference, so the arguments must outlive the imager; RunImage keeps them alive for
    // the whole run.
    CImager(const TImageArguments& arguments) : m_args(arguments) {}
    ~CImager()
    {
        // -1 means OpenFiles never opened that descriptor.
        if (m_source >= 0) ::close(m_source);
        if (m_image >= 0) ::close(m_image);
    }

    int Run();

private:
    // got counts the bytes placed at the start of m_buffer, even when the read failed partway.
    struct TRead {
        uint64_t got = 0;
        bool failed = false;
        bool slow = false;
    };
    bool OpenFiles();
    bool LoadMap();
    bool SaveMap();
    TRead ReadAt(uint64_t pos, uint64_t count);
    bool Store(uint64_t pos, uint64_t count);
    void Tick(bool force = false);
    // A failed write stops the passes just as an interrupt does, because a run that cannot record
    // its progress must not go on reading.
    bool Stopped() const { return g_imageStop != 0 || m_failed; }

    void CopyPass();
    void TrimPass();
    void ScrapePass();
    // Reads [from, to) forward in chunks until a sector fails (marked bad); returns where it stopped.
    uint64_t TrimForward(uint64_t from, uint64_t to);
    // Reads sectors backward from `to` down to `from` until one fails; returns the lowest position read.
    uint64_t TrimBackward(uint64_t from, uint64_t to);
    // One sector: read and stored ('+'), or marked bad ('-'); true when it read.
    bool ReadSector(uint64_t pos, uint64_t end);

    const TImageArguments& m_args;
    std::string m_mapPath;
    int m_source = -1, m_image = -1;
    uint64_t m_size = 0;
    // The default until OpenFiles reads the logical sector size of a block device.
    uint64_t m_sector = 512;
    CRescueMap m_map;
    std::vector<uint8_t> m_buffer;
    // Counts every byte pread returned in this run, including bytes from reads that later failed.
    uint64_t m_readThisRun = 0;
    bool m_failed = false;  // the image or the map could not be written
    Clock::time_point m_lastSave = Clock::now(), m_lastShown = Clock::now();
};

bool CImager::OpenFiles()
{
    m_source = ::open(m_args.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_source < 0) {
        std::fprintf(stderr, "kvt: cannot open %s: %s\n", m_args.source.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(m_source, &st) != 0) return false;
    // A block device reports no size through lseek, so it is asked by ioctl; if that fails, m_size
    // stays 0 and Run refuses to go on.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        int sector = 0;
        if (::ioctl(m_source, BLKGETSIZE64, &bytes) == 0) m_size = bytes;
        // Only powers of two from 512 up are taken: 4096 is accepted, while 520 keeps the default
        // of 512.
        if (::ioctl(m_source, BLKSSZGET, &sector) == 0 && sector >= 512 && (sector & (sector - 1)) == 0)
            m_sector = static_cast<uint64_t>(sector);
    } else {
        const off_t end = ::lseek(m_source, 0, SEEK_END);
        m_size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    // Never O_TRUNC: a copy that goes on keeps what earlier runs wrote.
    m_image = ::open(m_args.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m_image < 0) {
        std::fprintf(stderr, "kvt: cannot open %s: %s\n", m_args.image.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool CImager::LoadMap()
{
    std::ifstream in(m_mapPath, std::ios::binary);
    // With no mapfile the whole source starts untried ('?'); with an empty source the map has no
    // blocks.
    if (!in) {
        m_map.Reset(m_size);
        return true;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!m_map.Parse(text.str(), error)) {
        std::fprintf(stderr, "kvt: %s is no mapfile (%s)\n", m_mapPath.c_str(), error.c_str());
        return false;
    }
    if (m_map.Size() != m_size) {
        std::fprintf(stderr, "kvt: %s describes %llu bytes, the source has %llu; the map is %s\n", m_mapPath.c_str(),
                     static_cast<unsigned long long>(m_map.Size()), static_cast<unsigned long long>(m_size),
                     m_map.Size() < m_size ? "extended" : "cut");
        // A larger source gains an untried tail, and a smaller one cuts the map at its new end.
        m_map.Resize(m_size);
    }
    if (!m_args.quiet)
        std::fprintf(stderr, "kvt: going on from %s: %llu bytes read before, %llu to do\n", m_mapPath.c_str(),
                     static_cast<unsigned long long>(m_map.Bytes('+')),
                     static_cast<unsigned long long>(m_map.Bytes('?') + m_map.Bytes('*') + m_map.Bytes('/')));
    return true;
}

bool CImager::SaveMap()
{
    // Written beside and renamed over: an interrupted write never leaves half a map.
    const std::string temporary = m_mapPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << m_map.Format(m_args.commandLine);
        out.flush();
        if (!out) {
            std::fprintf(stderr, "kvt: cannot write %s\n", temporary.c_str());
            // Setting m_failed makes Stopped() true, so every pass ends at its next check.
            m_failed = true;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), m_mapPath.c_str()) != 0) {
        std::fprintf(stderr, "kvt: cannot write %s: %s\n", m_mapPath.c_str(), std::strerror(errno));
        m_failed = true;
        return false;
    }
    m_lastSave = Clock::now();
    return true;
}

CImager::TRead CImager::ReadAt(uint64_t pos, uint64_t count)
{
    TRead r;
    // The buffer only grows, so its size is the largest count asked for so far.
    m_buffer.resize(std::max<uint64_t>(m_buffer.size(), count));
    const auto started = Clock::now();
    while (r.got < count) {
        const ssize_t n = ::pread(m_source, m_buffer.data() + r.got, count - r.got, static_cast<off_t>(pos + r.got));
        if (n < 0) {
            // EINTR is retried unless a stop was asked for; then the read counts as failed so the
            // pass can end.
            if (errno == EINTR && !g_imageStop) continue;
            r.failed = true;
            break;
        }
        // Zero bytes means the source's end, which is a short read rather than a failure.
        if (n == 0) break;
        r.got += static_cast<uint64_t>(n);
    }
    m_readThisRun += r.got;
    // The time covers the whole retry loop, so a read that succeeded can still count as slow.
    r.slow = std::chrono::duration<double>(Clock::now() - started).count() > kSlowSeconds;
    return r;
}

bool CImager::Store(uint64_t pos, uint64_t count)
{
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_image, m_buffer.data() + done, count - done, static_cast<off_t>(pos + done));
        // A write of zero bytes is treated as an error, which keeps the loop from spinning.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "kvt: cannot write %s: %s\n", m_args.image.c_str(), std::strerror(errno));
            m_failed = true;
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    // The range is marked '+' only after every byte of it is in the image.
    m_map.Set(pos, count, '+');
    return true;
}

void CImager::Tick(bool force)
{
    const auto now = Clock::now();
    // SaveMap's result is not checked here; a failed save sets m_failed, and Stopped() picks that
    // up.
    if (force || std::chrono::duration<double>(now - m_lastSave).count() >= kMapSaveSeconds) SaveMap();
    if (m_args.quiet || (!force && std::chrono::duration<double>(now - m_lastShown).count() < 1.0)) return;
    m_lastShown = now;
    // Any status other than '?' or '*' is shown as scraping.
    const char* what = m_map.currentStatus == '?' ? "copying" : m_map.currentStatus == '*' ? "trimming" : "scraping";
    std::fprintf(stderr, "kvt image: %s at %llu; rescued %llu of %llu bytes, %zu bad area(s) of %llu bytes\n", what,
                 static_cast<unsigned long long>(m_map.currentPos), static_cast<unsigned long long>(m_map.Bytes('+')),
                 static_cast<unsigned long long>(m_size), m_map.Count('-'),
                 static_cast<unsigned long long>(m_map.Bytes('-')));
}

void CImager::CopyPass()
{
    m_map.currentStatus = '?';
    m_map.currentPass = 1;
    uint64_t skip = 0;
    // Blocks returns a copy, so the Set calls below can change the map while this loop runs. The
    // skip step carries on from one block into the next.
    for (const TRescueBlock& block : m_map.Blocks('?')) {
        uint64_t pos = block.pos;
        const uint64_t end = block.pos + block.size;
        while (pos < end && !Stopped()) {
            m_map.currentPos = pos;
            Tick();
            // Reads end on chunk boundaries, so that a copy that goes on reads as the first did.
            const uint64_t count = std::min(end, (pos / kChunk + 1) * kChunk) - pos;
            const TRead r = ReadAt(pos, count);
            // After a failure only whole sectors are kept: 5000 bytes with 512-byte sectors keeps
            // 4608.
            const uint64_t good = r.failed ? r.got - r.got % m_sector : r.got;
            if (good != 0 && !Store(pos, good)) return;
            if (!r.failed && r.got < count) {
                // The source ended early: what is beyond cannot be read.
                std::fprintf(stderr, "kvt: %s ended at %llu\n", m_args.source.c_str(),
                             static_cast<unsigned long long>(pos + r.got));
                // The rest of the block is marked bad ('-'), so no later pass tries it.
                m_map.Set(pos + r.got, end - pos - r.got, '-');
                break;
            }
            // The failed remainder of the chunk waits for the trim pass.
            if (r.failed) m_map.Set(pos + good, count - good, '*');
            pos += count;
            if (r.failed || r.slow) {
                // Skip ahead; what is skipped stays untried for the passes after this one.
                skip = skip == 0 ? kFirstSkip : std::min(skip * 2, kMaxSkip);
                // The skip counts from the end of this chunk and is rounded down to a sector
                // boundary. Example: a first failure at the chunk ending at 131072 resumes at
                // 196608. A slow read that succeeded keeps its data but still skips.
                pos = std::min(end, (pos + skip) / m_sector * m_sector);
            } else {
                skip = 0;
            }
        }
    }
}

bool CImager::ReadSector(uint64_t pos, uint64_t end)
{
    // One sector at most, clipped at end, so a block's last partial sector is read with the right
    // length.
    const uint64_t count = std::min(m_sector, end - pos);
    const TRead r = ReadAt(pos, count);
    // A bad sector is marked '-' and never tried again.
    if (r.failed || r.got < count) {
        // Failed, or short without an error (past the source's end): unreadable either way.
        m_map.Set(pos, count, '-');
        return false;
    }
    // False here means the image write failed, and m_failed is already set.
    return Store(pos, count);
}

uint64_t CImager::TrimForward(uint64_t from, uint64_t to)
{
    uint64_t pos = from;
    while (pos < to && !Stopped()) {
        m_map.currentPos = pos;
        Tick();
        const uint64_t count = std::min(to, (pos / kChunk + 1) * kChunk) - pos;
        const TRead r = ReadAt(pos, count);
        // A whole chunk read is stored and the next chunk is read.
        if (!r.failed && r.got == count) {
            if (!Store(pos, count)) return pos;
            pos += count;
            continue;
        }
        const uint64_t good = r.got - r.got % m_sector;
        if (good != 0 && !Store(pos, good)) return pos;
        pos += good;
        // The sector the read stopped at: tried on its own, and so on until one fails.
        while (pos < to && !Stopped()) {
            const uint64_t next = std::min(to, pos + m_sector);
            // Returns the end of the failed sector, so the caller's range begins after it.
            if (!ReadSector(pos, to)) return next;
            pos = next;
        }
    }
    return pos;
}

uint64_t CImager::TrimBackward(uint64_t from, uint64_t to)
{
    uint64_t pos = to;
    while (pos > from && !Stopped()) {
        // Sector boundaries of the source, not of the block.
        const uint64_t start = std::max(from, (pos - 1) / m_sector * m_sector);
        m_map.currentPos = start;
        Tick();
        // Returns the start of the failed sector, which marks the right edge of what lies between
        // the two failures.
        if (!ReadSector(start, pos)) return start;
        pos = start;
    }
    return pos;
}

void CImager::TrimPass()
{
    m_map.currentStatus = '*';
    m_map.currentPass = 2;
    std::vector<TRescueBlock> pending;
    // Collected first because trimming rewrites the map's blocks as it goes. '?' blocks were
    // skipped by the copy pass, and '*' blocks failed in it.
    for (const TRescueBlock& block : m_map.Blocks())
        if (block.status == '?' || block.status == '*') pending.push_back(block);
    for (const TRescueBlock& block : pending) {
        if (Stopped()) return;
        const uint64_t end = block.pos + block.size;
        const uint64_t left = TrimForward(block.pos, end);
        // Reaching the end means the forward read finished the block without a failure.
        if (left >= end || Stopped()) continue;
        const uint64_t right = TrimBackward(left, end);
        // Between the two failures: scraped sector by sector next.
        if (right > left && !Stopped()) m_map.Set(left, right - left, '/');
    }
}

void CImager::ScrapePass()
{
    m_map.currentStatus = '/';
    m_map.currentPass = 3;
    for (const TRescueBlock& block : m_map.Blocks('/')) {
        for (uint64_t pos = block.pos; pos < block.pos + block.size && !Stopped();) {
            m_map.currentPos = pos;
            Tick();
            // Steps end on sector boundaries of the source, even when a block starts inside a
            // sector.
            const uint64_t next = std::min(block.pos + block.size, (pos / m_sector + 1) * m_sector);
            // The result is not needed: a bad sector is already marked '-', and a write failure
            // shows up through Stopped().
            ReadSector(pos, next);
            pos = next;
        }
    }
}

int CImager::Run()
{
    // The default map sits beside the image under the image's name plus ".map".
    m_mapPath = m_args.map.empty() ? m_args.image + ".map" : m_args.map;
    if (!OpenFiles() || !LoadMap()) return 1;
    if (m_size == 0) {
        std::fprintf(stderr, "kvt: %s is empty or its size is unknown\n", m_args.source.c_str());
        return 1;
    }
    g_imageStop = 0;
    std::signal(SIGINT, OnImageInterrupt);
    std::signal(SIGTERM, OnImageInterrupt);
    const auto started = Clock::now();
    // Saved before any reading, so a mapfile exists from the start and a map that cannot be
    // written stops the run at once.
    if (!SaveMap()) return 1;
    CopyPass();
    if (!Stopped()) TrimPass();
    if (!Stopped() && m_args.scrape) ScrapePass();
    // '+' is recorded only when the scrape pass ran to its end; Format then writes "# Finished".
    // Without scraping, the status stays at the trim pass.
    if (!Stopped() && m_args.scrape) {
        m_map.currentStatus = '+';
        m_map.currentPos = 0;
    }
    // The image is as long as the source even when its last sectors could not be read.
    struct stat st {};
    // The image is only ever extended here, never cut.
    if (!m_failed && ::fstat(m_image, &st) == 0 && static_cast<uint64_t>(st.st_size) < m_size &&
        ::ftruncate(m_image, static_cast<off_t>(m_size)) != 0)
        std::fprintf(stderr, "kvt: cannot extend %s: %s\n", m_args.image.c_str(), std::strerror(errno));
    // EINVAL is ignored because fsync returns it for files that do not support synchronization.
    if (::fsync(m_image) != 0 && errno != EINVAL)
        std::fprintf(stderr, "kvt: cannot flush %s: %s\n", m_args.image.c_str(), std::strerror(errno));
    SaveMap();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const uint64_t rescued = m_map.Bytes('+');
    const uint64_t bad = m_map.Bytes('-');
    // Bytes still untried, waiting for trimming, or waiting for scraping.
    const uint64_t left = m_size - rescued - bad;
    std::printf("%llu of %llu bytes rescued; %zu bad area(s), %llu bytes unreadable", static_cast<unsigned long long>(rescued),
                static_cast<unsigned long long>(m_size), m_map.Count('-'), static_cast<unsigned long long>(bad));
    if (left) std::printf("; %llu bytes not tried yet (%llu of them between two failures)",
                          static_cast<unsigned long long>(left), static_cast<unsigned long long>(m_map.Bytes('/')));
    std::printf(".\n%llu bytes read in this run (%.1f s); map in %s\n", static_cast<unsigned long long>(m_readThisRun),
                seconds, m_mapPath.c_str());
    if (g_imageStop) std::fprintf(stderr, "kvt: imaging stopped; run the same command again to go on\n");
    // 0 only when every byte is '+' and no write failed, so an interrupted run also returns 1.
    return !m_failed && rescued == m_size ? 0 : 1;
}

}  // namespace

int RunImage(const TImageArguments& arguments)
{
    // The imager's destructor closes both files when this function returns.
    CImager imager(arguments);
    return imager.Run();
}

}  // namespace kvt::host
