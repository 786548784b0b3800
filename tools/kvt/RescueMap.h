// The map of a copy from a failing medium, in GNU ddrescue's mapfile format, so that a copy begun with
// `kvt image` can be continued with ddrescue (and the other way round). The map covers the source from 0
// to its size with blocks of one status each:
//   '?' not tried yet, '*' failed but its edges not trimmed, '/' trimmed but not scraped sector by sector,
//   '-' bad sectors, '+' read.
// Positions and sizes are bytes, written in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvt::host {

struct TRescueBlock {
    uint64_t pos = 0;
    uint64_t size = 0;
    char status = '?';
};

class CRescueMap {
public:
    // One block of '?' over [0, size).
    void Reset(uint64_t size);
    // Reads a mapfile's text; false (and why in `error`) when it is not one.
    bool Parse(const std::string& text, std::string& error);
    // The mapfile's text; `commandLine` goes into its comment lines.
    std::string Format(const std::string& commandLine) const;

    // Gives [pos, pos + size) the status (cut to the map's size); neighbours of one status merge.
    void Set(uint64_t pos, uint64_t size, char status);
    // Grows the map to `size` with '?' (a map shorter than the source), or cuts it.
    void Resize(uint64_t size);

    const std::vector<TRescueBlock>& Blocks() const { return m_blocks; }
    std::vector<TRescueBlock> Blocks(char status) const;
    uint64_t Bytes(char status) const;
    size_t Count(char status) const;
    uint64_t Size() const { return m_blocks.empty() ? 0 : m_blocks.back().pos + m_blocks.back().size; }

    // The status line: where the copy is and what it does ('?' copying, '*' trimming, '/' scraping,
    // '+' finished), and the pass.
    uint64_t currentPos = 0;
    char currentStatus = '?';
    int currentPass = 1;

private:
    std::vector<TRescueBlock> m_blocks;  // in order, contiguous from 0
};

bool IsRescueStatus(char c);

}  // namespace kvt::host
