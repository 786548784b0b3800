// The operating-system calls at the bottom of the readers: opening an engine path, positioning, reading and
// the device queries. The readers call them through this interface so that tests can put a fake underneath a
// reader (a sector that fails or comes back short, a seek that does not land, a regular file posing as a
// disk) without a real failing medium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

class COsFile {
public:
    virtual ~COsFile() = default;

    // Opens an engine path (device namespace resolved, see Device.h) with open(2) flags.
    // Returns the descriptor, or -1 with errno set.
    //
    // "/proc/self/fd/<n>" opened for reading, where <n> is a readable descriptor of this process, is that
    // descriptor itself: the host opened the source (a device a desktop service handed over, which this
    // user could not open by name) and passes it this way. Re-opening the link would ask the kernel for
    // permission again, so the result is a duplicate instead. A duplicate shares its file position with
    // the host's descriptor and with every other duplicate, so Seek and Read keep a position of their own
    // for it and read with pread(2); readers on several threads never move each other's position.
    virtual int Open(std::u16string_view enginePath, int flags, unsigned mode);
    // lseek(2): the new position, or -1 with errno set.
    virtual int64_t Seek(int fd, int64_t offset, int whence);
    // One read(2) call: the bytes read (0 at the end), or -1 with errno set.
    virtual int64_t Read(int fd, void* buffer, size_t count);
    // The stretch of data at or after `offset` in a file with holes (a sparse image): its first byte and the
    // start of the hole after it (SEEK_DATA, SEEK_HOLE). What lies before `start` reads as zeros. Where the
    // system cannot tell (a device, a descriptor the host passed, a file system without holes), the data
    // runs from `offset` to the end; after the last data, `start` is the file's end. The descriptor's position
    // is left where it was.
    virtual void DataAfter(int fd, int64_t offset, int64_t& start, int64_t& end);
    // Length of the block device behind `fd` (false when it is none or both queries fail).
    virtual bool DeviceLength(int fd, uint64_t& length);
    // Bytes per sector of the device behind `fd`, or of the device that holds the file `fd` names.
    virtual bool SectorSize(int fd, uint32_t& bytes);
    // Total bytes of a volume: a mounted folder, or a "\\.\<name>" device.
    virtual bool VolumeSize(std::u16string_view root, uint64_t& size);
};

// The real calls; what every file uses unless a test installs something else.
COsFile& RealOsFile();

// Closes a descriptor that COsFile::Open returned (forgetting its own position if it has one): close(2)'s
// result.
int CloseOsFile(int fd);

// The descriptor number of a "/proc/self/fd/<n>" path, or -1 when the path has another form.
int PassedDescriptorNumber(std::u16string_view enginePath);

}  // namespace kvt
