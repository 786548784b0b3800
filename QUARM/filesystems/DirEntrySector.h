// Parsing of directory-entry sectors found by content: each entry of a sector becomes a directory-entry
// record filed in the source's map under its first cluster, so that files found by content can be named and
// lost folders rebuilt.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kvt {

class CFile;
class CFileDirEntryInfo;
class CVolumeHost;

class CDirEntrySector {
public:
    // What ParseEntry made of one entry.
    enum ParseResult { kParseEnd = 0, kParseEntry = 1, kParseSkipped = 2, kParseLongName = 3 };

    CDirEntrySector(CVolumeHost& host, CFile& reader, uint64_t offset, uint32_t sectorSize);
    virtual ~CDirEntrySector();
    CDirEntrySector(const CDirEntrySector&) = delete;
    CDirEntrySector& operator=(const CDirEntrySector&) = delete;

    virtual uint32_t GetEntrySize() const { return 32; }
    // Parses the entry at `entryOffset` on the source (its bytes at `entry`). A produced record and a
    // non-zero first cluster are filed by ParseSector.
    virtual int ParseEntry(uint64_t entryOffset, const uint8_t* entry, uint32_t entrySize, uint32_t& firstCluster,
                           std::unique_ptr<CFileDirEntryInfo>& record) = 0;

    // Reads the sector and files every record it yields; returns how many were filed.
    uint64_t ParseSector();

protected:
    CVolumeHost& m_host;
    CFile& m_reader;
    uint64_t m_nOffset;
    uint32_t m_nSectorSize;
    std::vector<uint8_t> m_buffer;
};

}  // namespace kvt
