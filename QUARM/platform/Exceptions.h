// The engine's exception family, in the manner of an application framework: a file exception carries a
// cause, the operating-system error and the file name, and can describe itself. Exceptions never cross the
// library boundary; the entry points and the scan catch them and turn them into numbered texts.
#pragma once

#include <cstdint>
#include <string>

namespace kvt {

class CException {
public:
    virtual ~CException() = default;
    // Fills `message` and returns true when the exception can describe itself.
    virtual bool GetErrorMessage(std::u16string& message) const;
};

// The description used when an exception supplies none.
std::u16string NoErrorMessageText();
// The exception's description, or "No error message is available.".
std::u16string DescribeException(const CException& e);

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    // What was being done when it failed, so that the message names a folder a folder.
    enum class EAction : uint8_t { kAccess, kCreateFile, kCreateFolder };

    CFileException() = default;
    CFileException(Cause cause, int osError, std::u16string fileName)
        : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
    {
    }

    // Builds the exception from an errno value.
    static CFileException FromErrno(int error, std::u16string fileName, EAction action = EAction::kAccess);
    static Cause CauseFromErrno(int error);

    bool GetErrorMessage(std::u16string& message) const override;

    Cause m_cause = none;
    int m_lOsError = 0;
    std::u16string m_strFileName;
    EAction m_action = EAction::kAccess;
};

// A source that changed under its reader: cut shorter than it was when it was opened, or its device gone.
// What was read from it after that is not the medium's data.
class CSourceLostException : public CFileException {
public:
    CSourceLostException(std::u16string fileName, bool removed, uint64_t position, uint64_t length)
        : CFileException(removed ? hardIO : endOfFile, 0, std::move(fileName)), m_bRemoved(removed),
          m_nPosition(position), m_nLength(length)
    {
    }

    bool GetErrorMessage(std::u16string& message) const override;

    bool m_bRemoved;
    uint64_t m_nPosition;  // where a cut source ends now
    uint64_t m_nLength;    // its length when it was opened
};

class CNotSupportedException : public CException {
public:
    bool GetErrorMessage(std::u16string& message) const override;
};

class CMemoryException : public CException {
public:
    bool GetErrorMessage(std::u16string& message) const override;
};

}  // namespace kvt
