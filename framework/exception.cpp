/*
 * Turns failures into sentences a person can read. A file exception holds a cause, a Win32 code
 * and a file name, and its text is put together only when asked for. From there it goes out either
 * through a caller's fixed buffer in the ANSI code page or as a UTF-8 string of full length. The
 * system's own words come from FormatMessageA in ANSI and are recoded to match the rest.
 */
#include "exception.h"

#include "text.h"

#include <string.h>

namespace {

BOOL CopyMessage(const std::string &text, LPSTR buffer, UINT maxLength)
{
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    // One byte is kept back for the terminator, so with maxLength 1 the result is an empty string
    // and still TRUE.
    size_t n = MultibyteCutLength(text.c_str(), maxLength - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

const char *CauseText(CFileException::Cause cause)
{
    switch (cause) {
    case CFileException::fileNotFound: return "was not found";
    case CFileException::badPath: return "has a path that does not exist or is invalid";
    case CFileException::accessDenied: return "could not be accessed: access is denied";
    case CFileException::sharingViolation: return "is in use by another process";
    case CFileException::diskFull: return "could not be written: the disk is full";
    case CFileException::endOfFile: return "ended unexpectedly";
    case CFileException::readFailed: return "could not be read";
    case CFileException::writeFailed: return "could not be written";
    default: return "could not be used";
    }
}

} // namespace

std::string CException::Description() const
{
    // A description longer than 1023 bytes is cut here, and so in the base Utf8Description() too.
    char text[1024];
    if (!GetErrorMessage(text, sizeof text))
        return std::string();
    return text;
}

std::string CException::Utf8Description() const
{
    return RecodedText(Description(), CP_ACP, CP_UTF8);
}

std::string RecodedText(const std::string &text, UINT from, UINT to)
{
    // Converts by way of UTF-16. Equality is by number, so CP_ACP and the same page given by its
    // own number still take the conversion.
    return from == to ? text : NarrowText(to, WideText(from, text));
}

std::string SystemMessageText(DWORD code, HMODULE module)
{
    char *text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own block in `text`, hence the cast
    // below and the LocalFree. IGNORE_INSERTS leaves marks such as %1 as they are, since no
    // arguments are passed for them.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD n = FormatMessageA(flags, module, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result;
    if (n != 0 && text != nullptr)
        result.assign(text, n);
    if (text != nullptr)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    return result;
}

std::string SystemErrorWords(DWORD error)
{
    std::string words = SystemMessageText(error);
    // "Access is denied." becomes "Access is denied", ready to stand inside a longer line.
    while (!words.empty() && (words.back() == '.' || words.back() == ' '))
        words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

CFileException::CFileException(Cause cause, DWORD osError, const char *fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName ? fileName : "")
{
}

CFileException::Cause CFileException::CauseFromOsError(DWORD osError)
{
    switch (osError) {
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return accessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return sharingViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return generic;
    }
}

CFileException CFileException::FromOsError(DWORD osError, const char *fileName, Cause fallback)
{
    Cause cause = CauseFromOsError(osError);
    // The fallback replaces only generic: with writeFailed as fallback, ERROR_DISK_FULL still
    // gives diskFull, while an unlisted code gives writeFailed. The raw code is kept either way.
    return CFileException(cause == generic ? fallback : cause, osError, fileName);
}

CFileException CFileException::FromLastError(const char *fileName, Cause fallback)
{
    // Call this before anything else that may set the thread's last error.
    return FromOsError(GetLastError(), fileName, fallback);
}

// "The file D:\Backups\app.zip could not be written: the disk is full. (There is not enough
// space on the disk.)" -- the file named first, then our cause, then the system's own words.
BOOL CFileException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    return CopyMessage(Text(CP_ACP), buffer, maxLength);
}

std::string CFileException::Utf8Description() const
{
    // Bypasses Description(), so the text is not cut and a UTF-8 name keeps characters the ANSI
    // code page lacks.
    return Text(CP_UTF8);
}

// The description in `codePage` (CP_ACP or CP_UTF8).
std::string CFileException::Text(UINT codePage) const
{
    std::string text = "The file ";
    text += m_strFileName.empty() ? std::string("(unnamed)")
                                  : RecodedText(m_strFileName, m_bNameInUtf8 ? CP_UTF8 : CP_ACP, codePage);
    text += ' ';
    text += CauseText(m_cause);
    text += '.';
    // Code 0 means no system reason, so the sentence ends after the cause.
    if (m_lOsError != 0) {
        std::string system = SystemMessageText(m_lOsError);
        if (!system.empty())
            text += " (" + RecodedText(system, CP_ACP, codePage) + ")";
        else
            text += " (error " + std::to_string(m_lOsError) + ")";
    }
    return text;
}

BOOL CMemoryException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    return CopyMessage("Out of memory.", buffer, maxLength);
}
