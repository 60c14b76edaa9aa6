// The exceptions of the framework: thrown by value, caught as const CException &.
#pragma once

#include <windows.h>

#include <string>

class CException {
public:
    virtual ~CException() = default;
    // Writes the description, a text a person can act on, cut to fit maxLength bytes with its
    // terminator. Returns FALSE when there is no description.
    virtual BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const = 0;
    std::string Description() const;
    // The description in UTF-8, for the log and the message boxes: a file's name in it is the
    // file's own, whatever the ANSI code page holds. This: Description() read in the ANSI code page.
    virtual std::string Utf8Description() const;
};

// A failure of the file layer: what was being done, to which file, and the system's reason.
class CFileException : public CException {
public:
    enum Cause { none, generic, fileNotFound, badPath, accessDenied, sharingViolation, diskFull,
                 endOfFile, readFailed, writeFailed };

    CFileException(Cause cause, DWORD osError, const char *fileName);
    // The cause that fits a Win32 error code, and an exception made from such a code (the
    // fallback cause where none fits) or from GetLastError() read at once.
    static Cause CauseFromOsError(DWORD osError);
    static CFileException FromOsError(DWORD osError, const char *fileName, Cause fallback = generic);
    static CFileException FromLastError(const char *fileName, Cause fallback = generic);

    // The file name given is in UTF-8 (a listed file's, whatever its script), not in the ANSI
    // code page; GetErrorMessage then shows the ANSI code page's nearest form of it.
    CFileException &NameInUtf8()
    {
        m_bNameInUtf8 = true;
        return *this;
    }

    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;
    std::string Utf8Description() const override;

    Cause m_cause;
    DWORD m_lOsError;
    std::string m_strFileName;
    bool m_bNameInUtf8 = false;

private:
    std::string Text(UINT codePage) const;
};

class CMemoryException : public CException {
public:
    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;
};

// The system's message text for a Win32 error code, without trailing line breaks; from the
// given module's message table when one is named, else from the system's. Empty when neither
// has a text.
std::string SystemMessageText(DWORD code, HMODULE module = nullptr);
// The system's text for a Win32 error as a log line quotes it: one line, no closing full stop,
// or "error N" when the system has no text for it.
std::string SystemErrorWords(DWORD error);
// The text read in one code page and written in another (CP_ACP, CP_OEMCP, CP_UTF8); the same
// bytes when the two are one.
std::string RecodedText(const std::string &text, UINT from, UINT to);
