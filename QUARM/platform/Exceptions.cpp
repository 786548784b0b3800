#include "platform/Exceptions.h"

#include <cerrno>

#include "platform/Text.h"

namespace kvt {

bool CException::GetErrorMessage(std::u16string& message) const
{
    message.clear();
    return false;
}

std::u16string NoErrorMessageText()
{
    return u"No error message is available.";
}

std::u16string DescribeException(const CException& e)
{
    std::u16string message;
    if (!e.GetErrorMessage(message) || message.empty()) return NoErrorMessageText();
    return message;
}

CFileException::Cause CFileException::CauseFromErrno(int error)
{
    switch (error) {
    case 0: return none;
    case ENOENT:
    case ENXIO:
    case ENODEV: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return sharingViolation;
    case ENOSPC:
    case EDQUOT: return diskFull;
    case EIO: return hardIO;
    case ESPIPE:
    case EINVAL: return badSeek;
    default: return genericException;
    }
}

CFileException CFileException::FromErrno(int error, std::u16string fileName, EAction action)
{
    CFileException e(CauseFromErrno(error), error, std::move(fileName));
    e.m_action = action;
    return e;
}

bool CFileException::GetErrorMessage(std::u16string& message) const
{
    const std::u16string name = m_strFileName.empty() ? u"an unnamed file" : m_strFileName;
    std::u16string_view format;
    // Causes the framework's list lumps together are told apart by the system's error, so that the message
    // names what really happened.
    switch (m_lOsError) {
    case EISDIR: format = u"%s is a folder, not a file."; break;
    case ESPIPE: format = u"%s is a pipe, not a disk, partition or image file: it has no fixed length to read."; break;
    case ENOTBLK:
        format = u"%s is a character device, not a disk, partition or image file: it has no fixed length to read.";
        break;
    case ENOSPC:
        format = m_action == EAction::kCreateFolder ? u"No space left on the device to create the folder %s."
                 : m_action == EAction::kCreateFile ? u"No space left on the device to create %s."
                                                    : u"No space left on the device while writing %s.";
        break;
    case EDQUOT:
        format = m_action == EAction::kCreateFolder ? u"The disk quota is exceeded: the folder %s cannot be created."
                 : m_action == EAction::kCreateFile ? u"The disk quota is exceeded: %s cannot be created."
                                                    : u"The disk quota is exceeded while writing %s.";
        break;
    case EROFS: format = u"%s is on a read-only file system."; break;
    case EACCES:
    case EPERM: format = u"Access to %s was denied (permission denied)."; break;
    default: break;
    }
    if (!format.empty()) {
        message = FormatText(format, {std::u16string_view(name)});
        return true;
    }
    switch (m_cause) {
    case none: format = u"No error occurred."; break;
    case genericException: format = u"An unexpected error occurred while accessing %s."; break;
    case fileNotFound: format = u"%s was not found."; break;
    case badPath: format = u"%s contains an invalid path."; break;
    case tooManyOpenFiles: format = u"%s could not be opened because there are too many open files."; break;
    case accessDenied: format = u"Access to %s was denied."; break;
    case invalidFile: format = u"An invalid file handle was associated with %s."; break;
    case removeCurrentDir: format = u"%s could not be removed because it is the current directory."; break;
    case directoryFull: format = u"%s could not be created because the directory is full."; break;
    case badSeek: format = u"Seek failed on %s."; break;
    case hardIO: format = u"A hardware I/O error was reported while accessing %s."; break;
    case sharingViolation: format = u"A sharing violation occurred while accessing %s."; break;
    case lockViolation: format = u"A locking violation occurred while accessing %s."; break;
    case diskFull: format = u"Disk full while accessing %s."; break;
    case endOfFile: format = u"An attempt was made to access %s past its end."; break;
    }
    message = FormatText(format, {std::u16string_view(name)});
    return true;
}

bool CSourceLostException::GetErrorMessage(std::u16string& message) const
{
    const std::u16string_view name(m_strFileName);
    if (m_bRemoved)
        message = FormatText(u"%s was removed while it was read.", {name});
    else
        message = FormatText(u"%s became shorter while it was read (no data from byte %I64u on, of the %I64u bytes "
                             u"it held when it was opened).",
                             {name, m_nPosition, m_nLength});
    return true;
}

bool CNotSupportedException::GetErrorMessage(std::u16string& message) const
{
    message = u"An unsupported operation was attempted.";
    return true;
}

bool CMemoryException::GetErrorMessage(std::u16string& message) const
{
    message = u"Out of memory.";
    return true;
}

}  // namespace kvt
