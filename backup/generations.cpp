/*
 * Names archives by local time, recognises such names, picks the old ones to delete and reserves a
 * free name for a new one. A name is the ZIP name with a fixed-length stamp between stem and
 * extension, so recognition works by length and offsets, and stamps sort as text in time order.
 * GenerationsToDelete only chooses names; it deletes nothing. ReserveGenerationPath holds a named
 * mutex for the path it returns, which keeps other runs off that name before the file exists.
 */
#include "generations.h"

#include "tempname.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

// "-YYYYMMDD-HHMMSS"
const size_t kStampLength = 16;
// ".~vkXXXXXXXX.tmp" after the name of the file a temporary file stands for.
const size_t kTemporarySuffixLength = 16;

// The name's stem and extension: the extension starts at the last dot, unless that dot begins
// the name (".zip" is a stem).
void SplitName(const std::string &name, std::string &stem, std::string &extension)
{
    // "a.tar.gz" splits into "a.tar" and ".gz"; a name without a dot has an empty extension.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        extension.clear();
        return;
    }
    stem = name.substr(0, dot);
    extension = name.substr(dot);
}

bool SameNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

bool AllDigits(const std::string &text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

std::string BareName(const std::string &path, std::string &directory)
{
    size_t slash = path.find_last_of("\\/");
    directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One second later, in local calendar terms (the month's length and leap years honoured).
SYSTEMTIME NextSecond(const SYSTEMTIME &t)
{
    // The local time is converted as if it were UTC, so no daylight saving shift enters:
    // 2023-12-31 23:59:59 becomes 2024-01-01 00:00:00. A time that cannot be converted comes back
    // unchanged.
    FILETIME f;
    if (!SystemTimeToFileTime(&t, &f))
        return t;
    ULONGLONG ticks = ((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime) + 10000000ULL;
    f.dwLowDateTime = static_cast<DWORD>(ticks);
    f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME next = t;
    FileTimeToSystemTime(&f, &next);
    return next;
}

// Whether "YYYYMMDD" and "HHMMSS" are a time GenerationName writes for a real local time.
bool IsWrittenStamp(const std::string &date, const std::string &time)
{
    auto number = [](const std::string &text, size_t from, size_t count) {
        return static_cast<unsigned>(atoi(text.substr(from, count).c_str()));
    };
    unsigned year = number(date, 0, 4), month = number(date, 4, 2), day = number(date, 6, 2);
    unsigned hour = number(time, 0, 2), minute = number(time, 2, 2), second = number(time, 4, 2);
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it indexes kDays. FILETIME starts at 1601, so NextSecond
    // could not step from an earlier year.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

// The system-wide lock of one generation name: held by the run that reserved it until that
// process ends, however it ends.
HANDLE TakeGenerationLock(const std::string &path)
{
    // The full path in upper case gives different spellings of one path the same lock. It is
    // hashed because a mutex name may not hold a path's backslashes; if two paths shared a hash, a
    // run would merely move on to another second.
    std::wstring full = ExtendedLengthPath(path);
    CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    uint64_t hash = 14695981039346656037ULL; // FNV-1a over the full path's UTF-16 units
    for (wchar_t c : full) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ULL;
    }
    char name[80];
    snprintf(name, sizeof name, "Global\\Tessel.Vaultkeep.Generation.%016llX", static_cast<unsigned long long>(hash));
    HANDLE lock = CreateMutexA(nullptr, FALSE, name);
    if (lock == nullptr)
        return nullptr;
    // The zero timeout passes over a held name at once instead of waiting for the other run. An
    // abandoned mutex, whose owner ended without releasing it, still passes to this thread and
    // counts as taken.
    DWORD taken = WaitForSingleObject(lock, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED)
        return lock;
    CloseHandle(lock);
    return nullptr;
}

} // namespace

std::string GenerationName(const std::string &zipName, const SYSTEMTIME &t)
{
    std::string stem, extension;
    SplitName(zipName, stem, extension);
    char stamp[32];
    // "data.zip" at 7:08:09 on 5 March 2024 becomes "data-20240305-070809.zip". The zero padding
    // keeps the stamp at kStampLength and makes text order time order.
    snprintf(stamp, sizeof stamp, "-%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return stem + stamp + extension;
}

bool IsGenerationName(const std::string &fileName, const std::string &zipName)
{
    std::string stem, extension;
    SplitName(zipName, stem, extension);
    // This exact length keeps the substr calls and fixed offsets below in range; for "data.zip" it
    // is 4 + 16 + 4 = 24.
    if (fileName.size() != stem.size() + kStampLength + extension.size())
        return false;
    if (!SameNoCase(fileName.substr(0, stem.size()), stem) ||
        !SameNoCase(fileName.substr(stem.size() + kStampLength), extension))
        return false;
    size_t s = stem.size();
    if (fileName[s] != '-' || !AllDigits(fileName, s + 1, 8) || fileName[s + 9] != '-' ||
        !AllDigits(fileName, s + 10, 6))
        return false;
    // Digits alone are not enough: "20230230" is refused, as February 2023 has 28 days. Such a
    // file was not named by GenerationName and must not be taken for a generation.
    return IsWrittenStamp(fileName.substr(s + 1, 8), fileName.substr(s + 10, 6));
}

bool IsGenerationTemporaryName(const std::string &fileName, const std::string &zipName)
{
    // A name of exactly the suffix length would leave nothing for the file it stands for.
    if (fileName.size() <= kTemporarySuffixLength)
        return false;
    std::string stands = fileName.substr(0, fileName.size() - kTemporarySuffixLength);
    return IsGenerationName(stands, zipName) && IsTemporaryArchiveName(WidenAnsi(fileName), WidenAnsi(stands));
}

bool IsGenerationFile(const std::string &path, const std::string &zipPath)
{
    std::string fileDirectory, zipDirectory;
    std::string fileName = BareName(path, fileDirectory), zipName = BareName(zipPath, zipDirectory);
    if (fileName.empty() || zipName.empty())
        return false;
    if (!IsGenerationName(fileName, zipName) && !IsGenerationTemporaryName(fileName, zipName))
        return false;
    // The same directory, as the system resolves both.
    std::wstring a = ExtendedLengthPath(fileDirectory.empty() ? "." : fileDirectory);
    // A bare file name has no directory part and is taken to lie in the current directory, so
    // "data.zip" and ".\data.zip" share one.
    std::wstring b = ExtendedLengthPath(zipDirectory.empty() ? "." : zipDirectory);
    return !a.empty() && a.size() == b.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The newest archive is never returned but counts as one of those kept. With keep 3 and four older
// generations from 1 to 4 March, those of the 4th and 3rd stay and the result is the 1st, then the
// 2nd.
std::vector<std::string> GenerationsToDelete(const std::vector<std::string> &names, const std::string &zipName,
                                             const std::string &newest, unsigned keep, std::vector<std::string> *later)
{
    // The stamps compare as the times they stand for; the stem and extension are the same but
    // for letter case, which must not decide.
    std::string stem, extension;
    SplitName(zipName, stem, extension);
    // Cuts at a fixed offset, so it may be used only on names that passed IsGenerationName;
    // newestIsOne guards its use on the newest.
    auto stampOf = [&](const std::string &name) { return name.substr(stem.size(), kStampLength); };
    const bool newestIsOne = IsGenerationName(newest, zipName);
    std::vector<std::string> others;
    for (const std::string &name : names) {
        if (!IsGenerationName(name, zipName) || SameNoCase(name, newest))
            continue;
        // A stamp later than the newest, as after the clock was set back, is neither deleted nor
        // counted towards keep; it is only reported through later.
        if (newestIsOne && stampOf(name) > stampOf(newest)) {
            if (later != nullptr)
                later->push_back(name);
            continue;
        }
        others.push_back(name);
    }
    std::sort(others.begin(), others.end(),
              [&](const std::string &a, const std::string &b) { return stampOf(a) > stampOf(b); });
    std::vector<std::string> doomed;
    // Without the test, keep 0 would wrap to a huge count and nothing would be chosen.
    size_t kept = keep > 0 ? keep - 1 : 0;
    for (size_t i = kept; i < others.size(); ++i)
        doomed.push_back(others[i]);
    std::reverse(doomed.begin(), doomed.end());
    return doomed;
}

// Tries the second of t and up to 3599 following ones, and returns an empty string when none is
// free. No file is created: the held lock alone reserves the name.
CString ReserveGenerationPath(const CString &zipPath, SYSTEMTIME t)
{
    std::string directory;
    std::string zipName = BareName(zipPath.Str(), directory);
    std::string prefix = zipPath.Str().substr(0, zipPath.Str().size() - zipName.size());
    for (int tries = 0; tries < 3600; ++tries, t = NextSecond(t)) {
        std::string path = prefix + GenerationName(zipName, t);
        // The lock comes before the look at the disk; the other way round, another run could take
        // the name between the two steps.
        HANDLE lock = TakeGenerationLock(path);
        if (lock == nullptr)
            continue; // another live run writes this one
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            // Only these errors show that the name is free; another one, such as denied access,
            // may hide an existing file. A missing directory is no obstacle, since
            // CreatePathDirectories makes it later.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return CString(path); // the lock stays held: never closed, released with the process
        }
        CloseHandle(lock);
    }
    return CString();
}
