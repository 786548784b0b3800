/*
 * CRescueMap holds an ordered list of blocks, each with a start, a size and a status character,
 * plus the current position, status and pass of the run. The blocks cover the map from 0 with no
 * gaps: Reset starts them that way, Parse refuses gaps, and Set and Resize keep them that way. Set
 * overwrites any range and merges touching blocks that share a status. Parse reads mapfile text
 * and Format writes it back.
 */
#include "tools/kvt/RescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kvt::host {

bool IsRescueStatus(char c)
{
    // '?' untried, '*' failed in the copy pass and waiting for trimming, '/' waiting for scraping,
    // '-' bad, '+' read.
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

void CRescueMap::Reset(uint64_t size)
{
    m_blocks.clear();
    // A size of zero leaves the map with no blocks.
    if (size) m_blocks.push_back({0, size, '?'});
    currentPos = 0;
    currentStatus = '?';
    currentPass = 1;
}

void CRescueMap::Set(uint64_t pos, uint64_t size, char status)
{
    const uint64_t total = Size();
    // A range that starts at or past the map's end, or has no bytes, changes nothing. Otherwise it
    // is clipped at the end.
    if (pos >= total || size == 0) return;
    const uint64_t end = std::min(total, pos + size);
    std::vector<TRescueBlock> out;
    out.reserve(m_blocks.size() + 2);
    auto append = [&](const TRescueBlock& b) {
        if (b.size == 0) return;
        // Joining same-status neighbours here keeps the list free of adjacent blocks that share a
        // status.
        if (!out.empty() && out.back().status == b.status && out.back().pos + out.back().size == b.pos)
            out.back().size += b.size;
        else
            out.push_back(b);
    };
    bool placed = false;
    for (const TRescueBlock& b : m_blocks) {
        const uint64_t bEnd = b.pos + b.size;
        if (bEnd <= pos || b.pos >= end) {
            if (!placed && b.pos >= end) {
                append({pos, end - pos, status});
                placed = true;
            }
            append(b);
            continue;
        }
        // An overlapped block is split: its parts before and after the range keep their status.
        // Example: [0,100,'?'] with Set(40,20,'+') becomes [0,40,'?'], [40,20,'+'], [60,40,'?'].
        if (b.pos < pos) append({b.pos, pos - b.pos, b.status});
        if (!placed) {
            append({pos, end - pos, status});
            placed = true;
        }
        if (bEnd > end) append({end, bEnd - end, b.status});
    }
    if (!placed) append({pos, end - pos, status});
    m_blocks.swap(out);
}

void CRescueMap::Resize(uint64_t size)
{
    const uint64_t total = Size();
    if (size > total) {
        // Growth is always untried, and it extends a trailing '?' block instead of adding a new
        // one.
        if (!m_blocks.empty() && m_blocks.back().status == '?')
            m_blocks.back().size += size - total;
        else
            m_blocks.push_back({total, size - total, '?'});
        return;
    }
    while (!m_blocks.empty() && m_blocks.back().pos >= size) m_blocks.pop_back();
    // Example: with a last block at 500 of size 500, Resize(600) leaves that block 100 bytes long.
    // Resize(0) empties the map.
    if (!m_blocks.empty()) m_blocks.back().size = size - m_blocks.back().pos;
}

std::vector<TRescueBlock> CRescueMap::Blocks(char status) const
{
    std::vector<TRescueBlock> found;
    // Returns copies, so callers may call Set while they walk the result.
    for (const TRescueBlock& b : m_blocks)
        if (b.status == status) found.push_back(b);
    return found;
}

uint64_t CRescueMap::Bytes(char status) const
{
    uint64_t total = 0;
    for (const TRescueBlock& b : m_blocks)
        if (b.status == status) total += b.size;
    return total;
}

size_t CRescueMap::Count(char status) const
{
    return static_cast<size_t>(
        std::count_if(m_blocks.begin(), m_blocks.end(), [&](const TRescueBlock& b) { return b.status == status; }));
}

namespace {

// A number as mapfiles write them: hexadecimal with 0x, or decimal.
bool ParseMapNumber(const std::string& word, uint64_t& value)
{
    // strtoull would accept a sign, so signs are refused here. Base 0 also reads a leading 0 as
    // octal, so "010" is 8.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(word.c_str(), &end, 0);
    // errno catches overflow, and the end check refuses trailing characters.
    return errno == 0 && end && *end == '\0';
}

}  // namespace

bool CRescueMap::Parse(const std::string& text, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    bool haveStatus = false;
    std::vector<TRescueBlock> blocks;
    size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        // Blank lines and lines starting with '#' are skipped.
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::string a, b, c, extra;
        words >> a >> b >> c >> extra;
        if (!haveStatus) {
            // current_pos current_status [current_pass]
            uint64_t pos = 0;
            if (!ParseMapNumber(a, pos) || b.size() != 1) {
                error = "line " + std::to_string(number) + ": not a status line";
                return false;
            }
            currentPos = pos;
            currentStatus = b[0];
            // Extra words after the pass are ignored, and a missing pass counts as 1.
            currentPass = c.empty() ? 1 : std::atoi(c.c_str());
            haveStatus = true;
            continue;
        }
        uint64_t pos = 0, size = 0;
        if (!ParseMapNumber(a, pos) || !ParseMapNumber(b, size) || c.size() != 1 || !IsRescueStatus(c[0]) ||
            !extra.empty() || size == 0) {
            error = "line " + std::to_string(number) + ": not a block line";
            return false;
        }
        // Each block must start where the previous one ended, and the first must start at 0.
        const uint64_t expected = blocks.empty() ? 0 : blocks.back().pos + blocks.back().size;
        if (pos != expected) {
            error = "line " + std::to_string(number) + ": block does not follow the one before";
            return false;
        }
        blocks.push_back({pos, size, c[0]});
    }
    if (!haveStatus) {
        error = "no status line";
        return false;
    }
    // m_blocks is replaced only after the whole text has parsed, and adjacent blocks with the same
    // status are joined.
    m_blocks.clear();
    for (const TRescueBlock& block : blocks) {
        if (!m_blocks.empty() && m_blocks.back().status == block.status)
            m_blocks.back().size += block.size;
        else
            m_blocks.push_back(block);
    }
    return true;
}

std::string CRescueMap::Format(const std::string& commandLine) const
{
    std::string text;
    char line[128];
    text += "# Mapfile. Created by kvt image (GNU ddrescue's mapfile format)\n";
    text += "# Command line: " + commandLine + "\n";
    if (currentStatus == '+') text += "# Finished\n";
    text += "# current_pos  current_status  current_pass\n";
    // Numbers are uppercase hexadecimal with at least eight digits and a 0x prefix, which
    // ParseMapNumber reads back.
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", currentPos, currentStatus, currentPass);
    text += line;
    text += "#      pos        size  status\n";
    for (const TRescueBlock& b : m_blocks) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.pos, b.size, b.status);
        text += line;
    }
    return text;
}

}  // namespace kvt::host
