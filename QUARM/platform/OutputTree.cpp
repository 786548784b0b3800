#include "platform/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kvt {

namespace {

// How many "(n)" names are tried before a name counts as taken for good.
constexpr uint64_t kMaxNameCandidates = 100000;

// An extension longer than this is no extension worth keeping whole when a name must be shortened.
constexpr size_t kMaxKeptExtension = 16;

// Closes a descriptor when it goes out of scope unless it was handed on.
class CDescriptor {
public:
    explicit CDescriptor(int fd = -1) : m_fd(fd) {}
    ~CDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void SplitName(const std::string& name, std::string& stem, std::string& extension)
{
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    } else {
        stem = name;
        extension.clear();
    }
}

// The n-th candidate for a name: the name itself, then "stem(n).ext", each within the host's limit.
std::string Candidate(const std::string& name, uint64_t n)
{
    if (n == 0) return FitHostName(name);
    const std::string suffix = "(" + std::to_string(n) + ")";
    std::string stem, extension;
    SplitName(FitHostName(name, kMaxHostNameBytes - suffix.size()), stem, extension);
    return stem + suffix + extension;
}

// A path below the root as messages show it: the host's form throughout, "/" between its parts (the root
// may have come with "\\" as the interface writes it; a name from the medium holds neither).
std::u16string EnginePath(const std::u16string& root, const std::string& relativeKey)
{
    std::u16string path = root;
    for (char16_t& c : path)
        if (c == u'\\') c = u'/';
    return path + FromHostBytes(relativeKey);
}

CFileException FolderFailure(int error, std::u16string path)
{
    return CFileException::FromErrno(error, std::move(path), CFileException::EAction::kCreateFolder);
}

// Opens a new, empty file that takes the place of `name` in `folderFd`. The old file is never opened: it is
// replaced by renaming a freshly created file over its name, so that a hard link to a file elsewhere (planted,
// or made by a backup tool) loses only this name and the file it shares its data with stays as it was. A name
// that turned into a folder meanwhile gives -1 with errno EISDIR; a link put there meanwhile is replaced, not
// followed. Other failures throw.
int ReplaceFile(int folderFd, const std::string& name, const std::u16string& enginePath)
{
    static std::atomic<uint32_t> s_counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string scratch = ".kvt-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++) + ".part";
        const int fd = ::openat(folderFd, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw CFileException::FromErrno(errno, enginePath, CFileException::EAction::kCreateFile);
        }
        if (::renameat(folderFd, scratch.c_str(), folderFd, name.c_str()) == 0) return fd;
        const int error = errno;
        ::close(fd);
        ::unlinkat(folderFd, scratch.c_str(), 0);
        if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
            errno = EISDIR;
            return -1;
        }
        throw CFileException::FromErrno(error, enginePath, CFileException::EAction::kCreateFile);
    }
    throw CFileException(CFileException::badPath, EEXIST, enginePath);
}

}  // namespace

std::string FitHostName(const std::string& name, size_t limit)
{
    if (name.size() <= limit) return name;
    std::string stem, extension;
    SplitName(name, stem, extension);
    if (extension.size() >= limit) {
        stem = name;
        extension.clear();
    }
    size_t cut = limit - extension.size();
    // Never split a character: back up over UTF-8 continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return stem.substr(0, cut) + extension;
}

COutputTree::COutputTree(const std::u16string& outputFolder) : m_strRoot(outputFolder)
{
    // No folder at all is no request to write at the file system's root ("/" asks for that).
    if (m_strRoot.empty()) throw CFileException(CFileException::badPath, 0, u"\"\"");
    while (!m_strRoot.empty() && (m_strRoot.back() == u'\\' || m_strRoot.back() == u'/')) m_strRoot.pop_back();
    const std::string native = m_strRoot.empty() ? std::string("/") : ToNativePath(m_strRoot);
    std::error_code error;
    std::filesystem::create_directories(native, error);
    m_rootFd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0) throw FolderFailure(error ? error.value() : errno, EnginePath(m_strRoot, ""));
}

COutputTree::~COutputTree()
{
    if (m_rootFd >= 0) ::close(m_rootFd);
}

int COutputTree::OpenFolder(int parentFd, const std::string& parentKey, const std::string& name, std::string& key)
{
    const std::string asked = parentKey + "/" + name;
    auto known = m_folders.find(asked);
    if (known != m_folders.end()) {
        const int fd = ::openat(parentFd, known->second.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            key = parentKey + "/" + known->second;
            return fd;
        }
        m_folders.erase(known);  // gone since: resolve it again
    }
    for (uint64_t n = 0; n < kMaxNameCandidates; ++n) {
        const std::string candidate = Candidate(name, n);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::openat(parentFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                m_folders[asked] = candidate;
                key = parentKey + "/" + candidate;
                return fd;
            }
            const int error = errno;
            if (error == ENOTDIR || error == ELOOP) break;  // a file or a link holds the name: the next one
            if (error != ENOENT || attempt > 0) throw FolderFailure(error, EnginePath(m_strRoot, parentKey + "/" + candidate));
            if (::mkdirat(parentFd, candidate.c_str(), 0755) != 0 && errno != EEXIST)
                throw FolderFailure(errno, EnginePath(m_strRoot, parentKey + "/" + candidate));
        }
    }
    throw CFileException(CFileException::badPath, EEXIST, EnginePath(m_strRoot, asked));
}

COutputTree::TCreated COutputTree::Create(const std::u16string& relative, bool renameIfExists)
{
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t cut = relative.find(u'\\', start);
        if (cut == std::u16string::npos) cut = relative.size();
        if (cut > start) components.push_back(ToHostBytes(std::u16string_view(relative).substr(start, cut - start)));
        start = cut + 1;
    }
    if (components.empty()) throw CFileException(CFileException::badPath, 0, m_strRoot);

    CDescriptor folder(::dup(m_rootFd));
    if (folder.Get() < 0) throw CFileException::FromErrno(errno, m_strRoot);
    std::string key;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        std::string inner;
        folder.Reset(OpenFolder(folder.Get(), key, components[i], inner));
        key = inner;
    }

    const std::string& name = components.back();
    for (uint64_t n = 0; n < kMaxNameCandidates; ++n) {
        const std::string candidate = Candidate(name, n);
        const std::string fileKey = key + "/" + candidate;
        if (m_written.count(fileKey)) continue;
        int fd;
        if (renameIfExists) {
            fd = ::openat(folder.Get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } else {
            // Overwriting replaces a file that was there before, never a folder and never what a link points at.
            struct stat st;
            if (::fstatat(folder.Get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
                continue;
            fd = ReplaceFile(folder.Get(), candidate, EnginePath(m_strRoot, fileKey));
        }
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST || error == ELOOP || error == EISDIR) continue;
            throw CFileException::FromErrno(error, EnginePath(m_strRoot, fileKey), CFileException::EAction::kCreateFile);
        }
        m_written.insert(fileKey);
        TCreated created;
        created.fd = fd;
        created.folderFd = folder.Release();
        created.name = candidate;
        created.enginePath = EnginePath(m_strRoot, fileKey);
        return created;
    }
    throw CFileException(CFileException::badPath, EEXIST, EnginePath(m_strRoot, key + "/" + name));
}

void COutputTree::Remove(const TCreated& created)
{
    if (created.folderFd >= 0 && !created.name.empty()) ::unlinkat(created.folderFd, created.name.c_str(), 0);
}

}  // namespace kvt
