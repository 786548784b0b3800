// Files created below a recovery's output folder, and nowhere else. Every folder and file is opened relative
// to its parent's descriptor without following symbolic links, so a link that already sits in the output
// folder (planted, or left by an earlier recovery) can never carry a recovered file outside it: an existing
// link is an existing name. One object lives for one recovery and remembers what that recovery wrote, so that
// two items with one path never overwrite each other.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kvt {

class COutputTree {
public:
    // The output folder is the host's path: it is created with its parents when missing, and links in it are
    // followed (the user named it). Throws CFileException when it cannot be opened or created.
    explicit COutputTree(const std::u16string& outputFolder);
    ~COutputTree();
    COutputTree(const COutputTree&) = delete;
    COutputTree& operator=(const COutputTree&) = delete;

    struct TCreated {
        int fd = -1;                 // open for writing; the caller owns it
        int folderFd = -1;           // the folder that holds it (owned by the tree)
        std::string name;            // its name in that folder, as created
        std::u16string enginePath;   // the whole path, for messages
    };

    // Creates the file at `relative` (components separated by "\", already made safe), its folders first.
    // A folder name held by a file or a link gets a new name ("Pics(1)"), used for every later item of the
    // same folder. The file gets a new name ("name(1).ext") when the name exists and `renameIfExists` is
    // set, when it is a folder or a link, or when this recovery wrote that name already. Without
    // `renameIfExists` an existing file is replaced by a new one under its name, never written through: a
    // hard link to a file outside the output folder keeps that file's bytes. Components longer
    // than the host allows are shortened on a character boundary, keeping the extension. Throws
    // CFileException when a folder or the file cannot be created.
    TCreated Create(const std::u16string& relative, bool renameIfExists);

    // Removes a file made by Create (a write that failed or was stopped leaves nothing under the real name).
    static void Remove(const TCreated& created);

private:
    int OpenFolder(int parentFd, const std::string& parentKey, const std::string& name, std::string& key);

    std::u16string m_strRoot;
    int m_rootFd = -1;
    // Folders of this recovery by their path below the root as asked for, with the name each got (another
    // one when a file or a link held the name asked for).
    std::map<std::string, std::string> m_folders;
    // Files this recovery wrote, by their path below the root as created.
    std::set<std::string> m_written;
};

// The longest name one folder entry may have on the host, in bytes.
constexpr size_t kMaxHostNameBytes = 255;

// `name` (host bytes) shortened to at most `limit` bytes on a UTF-8 character boundary, keeping its extension
// (the part from the last "." when it is short) whole.
std::string FitHostName(const std::string& name, size_t limit = kMaxHostNameBytes);

}  // namespace kvt
