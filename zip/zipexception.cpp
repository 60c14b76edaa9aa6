/*
 * Holds the cause of a ZIP failure and words it for the user. A constructor records the cause with
 * the file's name and either a zlib error number or a reason text; GetErrorMessage later picks a
 * sentence by the cause and joins in the fields that this cause uses.
 */
#include "zipexception.h"

#include <string.h>

// A null name is stored as an empty string, because building a std::string from a null pointer is
// undefined.
CZipException::CZipException(Cause cause, const char *fileName, int libraryError)
    : m_cause(cause), m_strFileName(fileName ? fileName : ""), m_nLibraryError(libraryError)
{
}

CZipException::CZipException(Cause cause, const char *fileName, const std::string &reason)
    : m_cause(cause), m_strFileName(fileName ? fileName : ""), m_nLibraryError(0), m_strReason(reason)
{
}

// "Not enough memory to compress the file C:\App\data.db." -- the cause first, then the file.
BOOL CZipException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    const std::string &file = m_strFileName;
    std::string text;
    switch (m_cause) {
    case noMemory:
        text = "Not enough memory to compress the file " + file + ".";
        break;
    case compressionFailed:
        text = "The file " + file + " could not be compressed (zlib error " +
               std::to_string(m_nLibraryError) + ").";
        break;
    case noRandom:
        text = "The system's random number generator failed while the file " + file +
               " was being encrypted.";
        break;
    case grewPastLimit:
        text = "The file " + file + " grew past 4 GiB while it was being added to the archive.";
        break;
    case nameTooLong:
        text = "The name of the file " + file + " is too long for a ZIP archive.";
        break;
    case verifyFailed:
        text = file.empty() ? "The archive failed its check: " + m_strReason + "."
                            : "The archive failed its check: entry " + file + ": " + m_strReason + ".";
        break;
    case noAes:
        text = "AES encryption failed: " + m_strReason + ". The file " + file +
               " could not be encrypted.";
        break;
    }
    // One byte is kept for the terminator: with maxLength 10, at most 9 characters are copied. A
    // text that was cut still returns TRUE.
    size_t n = text.size() < maxLength - 1 ? text.size() : maxLength - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}
