// Failures of the ZIP writer itself (compression library, random generator, AES cryptography,
// format limits);
// file and memory failures are the framework's own CFileException and CMemoryException.
#pragma once

#include "exception.h"

#include <string>

class CZipException : public CException {
public:
    enum Cause { noMemory, compressionFailed, noRandom, grewPastLimit, nameTooLong, noAes, verifyFailed };

    CZipException(Cause cause, const char *fileName, int libraryError = 0);
    // noAes: the reason names the system library or function that failed. verifyFailed: the
    // file name is the entry's name (empty for the archive's own records), the reason what failed.
    CZipException(Cause cause, const char *fileName, const std::string &reason);

    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;
    std::string Utf8Description() const override;

    Cause m_cause;
    std::string m_strFileName; // in UTF-8: a listed file's path, or an entry's name
    int m_nLibraryError;
    std::string m_strReason; // in the ANSI code page (the system's words for noAes)

private:
    std::string Text(UINT codePage) const;
};
