/*
 * Words a ZIP writer failure for the user: the constructors keep the cause and its details, and
 * Text builds the sentence only when a message is asked for, in the ANSI code page for
 * GetErrorMessage and in UTF-8 for Utf8Description.
 */
#include "zipexception.h"

#include "text.h"

#include <string.h>

// A null file name is stored as an empty string, so Text can use it without a check.
CZipException::CZipException(Cause cause, const char *fileName, int libraryError)
    : m_cause(cause), m_strFileName(fileName ? fileName : ""), m_nLibraryError(libraryError)
{
}

CZipException::CZipException(Cause cause, const char *fileName, const std::string &reason)
    : m_cause(cause), m_strFileName(fileName ? fileName : ""), m_nLibraryError(0), m_strReason(reason)
{
}

BOOL CZipException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    // A length of 0 must be turned away here, because maxLength - 1 would wrap to the largest
    // UINT.
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    std::string text = Text(CP_ACP);
    // One byte is kept back for the terminator: a 10-byte buffer gives a limit of 9.
    size_t n = MultibyteCutLength(text.c_str(), maxLength - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

std::string CZipException::Utf8Description() const
{
    return Text(CP_UTF8);
}

// "Not enough memory to compress the file C:\App\data.db." -- the cause first, then the file;
// in `codePage` (CP_ACP or CP_UTF8).
std::string CZipException::Text(UINT codePage) const
{
    // The two stored strings are in different code pages, so each is recoded before they are
    // joined into one sentence.
    const std::string file = RecodedText(m_strFileName, CP_UTF8, codePage);
    const std::string reason = RecodedText(m_strReason, CP_ACP, codePage);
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
        text = file.empty() ? "The archive failed its check: " + reason + "."
                            : "The archive failed its check: entry " + file + ": " + reason + ".";
        break;
    case noAes:
        text = "AES encryption failed: " + reason + ". The file " + file +
               " could not be encrypted.";
        break;
    }
    return text;
}
