// Media and files made at test time by the real tools (mkfs.fat, mtools and the like), so that what the
// engine reads is what those tools write and not only our own builders' reading of the formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvt::test {

struct ToolRun {
    int status = -1;     // the exit status; -1 when the command could not run or ended by a signal
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and waits for it.
ToolRun RunTool(const std::string& commandLine);
// The text quoted for the shell.
std::string ShellQuote(const std::string& text);

// A FAT card image made by mkfs.fat and filled by mtools. A call whose tool fails throws std::runtime_error
// with what the tool printed (a missing tool fails the test, it never passes silently).
class FatCard {
public:
    // `mkfsOptions` are passed to mkfs.fat as they are ("-F 32 -s 8"); the image is `sizeKiB` long and
    // sparse.
    FatCard(std::string path, uint64_t sizeKiB, const std::string& mkfsOptions);

    const std::string& Path() const { return m_path; }
    // Creates a folder (and its parents) with mmd; `cardPath` uses "/" ("DCIM/100CANON").
    void MakeFolder(const std::string& cardPath);
    // Writes a file with mcopy. With `modified` (seconds since the epoch, not 0) the file carries that
    // modification time (mcopy -m keeps it).
    void Put(const std::string& cardPath, const std::vector<uint8_t>& data, int64_t modified = 0);
    // Deletes a file with mdel, a folder with everything in it with mdeltree.
    void Delete(const std::string& cardPath);
    void DeleteTree(const std::string& cardPath);
    // Formats the card again with mkfs.fat (a quick format: new tables and root, the data left as it was).
    void QuickFormat(const std::string& mkfsOptions);
    // fsck.fat -n's verdict on the image: its exit status and what it printed.
    ToolRun Check() const;

private:
    std::string m_path;
    uint64_t m_nSizeKiB;
    std::string m_staging;  // a folder beside the image for the files mcopy reads
    int m_nStaged = 0;
};

}  // namespace kvt::test
