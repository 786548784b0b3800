/*
 * Implements the window in which a file type analyses a stream that lies inside another picture.
 * Positions count from the outer source's position at construction, and reads and marks are
 * shifted by that base onto the outer source.
 */
#include "filetypes/framework/EmbeddedFile.h"

#include <algorithm>

#include "filetypes/framework/AnalysisSource.h"
#include "filetypes/framework/FileType.h"

namespace kvt {

CEmbeddedFile::CEmbeddedFile(CAnalysisSource& outer) : m_outer(outer), m_nBase(outer.GetPosition())
{
}

uint32_t CEmbeddedFile::Read(void* buffer, uint32_t count)
{
    // The window keeps its own position and cannot rely on where the outer source stands, so each
    // read seeks first; the read then stays inside the outer segment.
    if (!m_outer.SeekTo(m_nBase + m_nPosition))
        return 0;
    const uint32_t got = m_outer.Read(buffer, count);
    m_nPosition += got;
    m_result.uExtendedTo = std::max(m_result.uExtendedTo, m_nPosition);
    m_bShortRead = got < count;
    return got;
}

uint64_t CEmbeddedFile::Seek(int64_t offset, uint32_t origin)
{
    // Only origins 0 (absolute) and 1 (relative) move the position; any other origin returns it
    // unchanged.
    if (origin == 0)
        m_nPosition = static_cast<uint64_t>(offset);
    else if (origin == 1)
        m_nPosition += static_cast<uint64_t>(offset);
    m_bShortRead = false;
    return m_nPosition;
}

void CEmbeddedFile::MarkGood(uint64_t position, uint64_t length)
{
    CVirtualFile::MarkGood(position, length);
    m_outer.MarkGood(m_nBase + position, length);
}

// Bad marks are only forwarded, while good marks are also recorded in the window itself.
void CEmbeddedFile::MarkBad(uint64_t position, uint64_t length)
{
    m_outer.MarkBad(m_nBase + position, length);
}

int AnalyseEmbedded(CFileType& type, CAnalysisSource& outer)
{
    // The window lives only for this call.
    CEmbeddedFile window(outer);
    return type.Analyse(window);
}

}  // namespace kvt
