// Small pieces every volume kind's folder walk uses: joining a folder's path with a name, and counting how
// deep the walk is for as long as one folder is being walked.
#pragma once

#include <string>

namespace kvt {

// Bound of the folder-tree rebuild's recursion over entries found by content (a path deeper than this is not
// rebuilt further).
constexpr int kMaxPlacementDepth = 256;

// Whether an engine path already holds a folder part (a "\"): an entry found by content that has none is
// still to be placed.
inline bool HasFolderPart(const std::u16string& path)
{
    return path.find(u'\\') != std::u16string::npos;
}

// `path` with one trailing "\" (a folder path ready for a name to follow).
inline std::u16string WithSeparator(const std::u16string& path)
{
    if (!path.empty() && path.back() == u'\\') return path;
    return path + u'\\';
}

class CWalkDepthGuard {
public:
    explicit CWalkDepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~CWalkDepthGuard() { --m_depth; }
    CWalkDepthGuard(const CWalkDepthGuard&) = delete;
    CWalkDepthGuard& operator=(const CWalkDepthGuard&) = delete;

private:
    int& m_depth;
};

}  // namespace kvt
