/*
 * Names, creates, recognises and clears the temporary files beside an archive.
 * CreateTemporaryArchive joins a fresh tag to the archive's name until a name is free, and
 * IsTemporaryArchiveName is the reverse test, on which both RemoveStaleTemporaries and
 * IsArchiveOwnFile rely. Paths are compared as text, so IsArchiveOwnFile first brings both to the
 * same extended-length form.
 */
#include "tempname.h"

#include <ntsecapi.h>
#include <stdio.h>
#include <wchar.h>

#include <vector>

namespace {

// TagSuffix spells the same marker, digit count and suffix out in its own literals; change both
// together, or new temporaries are no longer recognised.
const wchar_t kMarker[] = L".~vk";
const wchar_t kSuffix[] = L".tmp";
const size_t kTagDigits = 8;
const int kCreateAttempts = 64;

size_t LastSeparator(const std::wstring &path)
{
    // Gives npos when there is no separator; npos + 1 wraps to 0, so callers then get an empty
    // directory and the whole path as the name.
    return path.find_last_of(L"\\/");
}

bool SameNoCase(const wchar_t *a, const wchar_t *b, size_t length)
{
    // The invariant locale keeps the result the same whatever the user's language settings are.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, static_cast<int>(length), b,
                          static_cast<int>(length)) == CSTR_EQUAL;
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// ".~vkXXXXXXXX.tmp"
std::string TagSuffix(uint32_t tag)
{
    char digits[kTagDigits + 1];
    snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(tag));
    return ".~vk" + std::string(digits) + ".tmp";
}

ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

uint32_t NewTemporaryTag()
{
    static LONG counter = 0;
    uint32_t tag = 0;
    if (!RtlGenRandom(&tag, sizeof tag))
        tag = GetTickCount() ^ (GetCurrentProcessId() << 16);
    // Multiplying by an odd number is one-to-one in 32 bits, so even two fallback tags from the
    // same tick differ through the counter.
    return tag ^ static_cast<uint32_t>(InterlockedIncrement(&counter) * 2654435761u);
}

std::string TemporaryArchiveName(const std::string &zipName, uint32_t tag)
{
    return zipName + TagSuffix(tag);
}

std::wstring TemporaryArchiveName(const std::wstring &zipName, uint32_t tag)
{
    std::string suffix = TagSuffix(tag); // ASCII only
    return zipName + std::wstring(suffix.begin(), suffix.end());
}

bool IsTemporaryArchiveName(const std::wstring &fileName, const std::wstring &zipName)
{
    const size_t marker = wcslen(kMarker), suffix = wcslen(kSuffix);
    // The exact length is checked first, so the steps below can't run past the end: for "a.zip" it
    // is 5 + 4 + 8 + 4 = 21.
    if (zipName.empty() || fileName.size() != zipName.size() + marker + kTagDigits + suffix)
        return false;
    const wchar_t *p = fileName.c_str();
    if (!SameNoCase(p, zipName.c_str(), zipName.size()))
        return false;
    p += zipName.size();
    if (!SameNoCase(p, kMarker, marker))
        return false;
    p += marker;
    for (size_t i = 0; i < kTagDigits; ++i, ++p) {
        if (!IsHexDigit(*p))
            return false;
    }
    return SameNoCase(p, kSuffix, suffix);
}

std::wstring WidenAnsi(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    // The first call only measures, the second fills. A failed conversion gives 0 and so an empty
    // string.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::wstring ExtendedLengthPath(const std::string &path)
{
    std::wstring wide = WidenAnsi(path);
    if (wide.empty())
        return std::wstring();
    if (wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return std::wstring();
    // With too small a buffer the call returns the size it needs, otherwise the length written. A
    // result that doesn't fit, as when the current directory changed between the calls, is thus
    // caught below.
    std::vector<wchar_t> full(n + 1);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return std::wstring();
    return ExtendedLengthForm(std::wstring(full.data(), n));
}

std::wstring ExtendedLengthForm(const std::wstring &fullPath)
{
    if (fullPath.compare(0, 4, L"\\\\?\\") == 0)
        return fullPath;
    // A share's two leading backslashes give way to the prefix: "\\server\share\x" becomes
    // "\\?\UNC\server\share\x".
    if (fullPath.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

bool IsArchiveOwnFile(const std::string &path, const std::string &zipPath)
{
    std::wstring file = ExtendedLengthPath(path), zip = ExtendedLengthPath(zipPath);
    if (file.empty() || zip.empty())
        return false;
    if (file.size() == zip.size() && SameNoCase(file.c_str(), zip.c_str(), zip.size()))
        return true;
    // A temporary lies in the archive's own folder, so the last separators must be at the same
    // position with equal text before them; only then are the file names compared.
    size_t fileSlash = LastSeparator(file), zipSlash = LastSeparator(zip);
    if (fileSlash != zipSlash || !SameNoCase(file.c_str(), zip.c_str(), zipSlash))
        return false;
    return IsTemporaryArchiveName(file.substr(fileSlash + 1), zip.substr(zipSlash + 1));
}

HANDLE CreateTemporaryArchive(const std::wstring &zipLongPath, std::wstring &tempLongPath)
{
    size_t slash = LastSeparator(zipLongPath);
    std::wstring directory = zipLongPath.substr(0, slash + 1);
    std::wstring zipName = zipLongPath.substr(slash + 1);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        tempLongPath = directory + TemporaryArchiveName(zipName, NewTemporaryTag());
        // CREATE_NEW checks and creates in one step, so a file already there is neither opened nor
        // truncated.
        HANDLE file = CreateFileW(tempLongPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        // Only a taken name is worth another try; other errors go back to the caller as they are.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    tempLongPath.clear();
    // Set after the clear(), so that nothing comes between it and the caller's GetLastError().
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

void RemoveStaleTemporaries(const std::wstring &zipLongPath, const FILETIME &now)
{
    size_t slash = LastSeparator(zipLongPath);
    std::wstring directory = zipLongPath.substr(0, slash + 1);
    std::wstring zipName = zipLongPath.substr(slash + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + zipName + kMarker + L"*" + kSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // In a do-while, continue goes on to the FindNextFileW condition, so a skipped file
        // doesn't stall the search.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // The search's "*" matches any text of any length; this holds the match to eight hex
        // digits.
        if (!IsTemporaryArchiveName(found.cFileName, zipName))
            continue;
        // The age is added to the file's time rather than subtracted from now, so a file dated in
        // the future can't wrap the unsigned difference. Written at 10:00, it stays at 10:59 and
        // goes at 11:00.
        if (Ticks(now) < Ticks(found.ftLastWriteTime) + kStaleTemporaryAge100ns)
            continue;
        // A file that can't be deleted, such as one a live run holds open, just stays.
        DeleteFileW((directory + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
