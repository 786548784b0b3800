// Small pieces every volume kind's folder walk uses: joining a folder's path with a name, and counting how
// deep the walk is for as long as one folder is being walked.
#pragma once

#include <string>

namespace kvt {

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
