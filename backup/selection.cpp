#include "selection.h"

#include "entryname.h"
#include "generations.h"
#include "options.h"
#include "runlog.h"
#include "tempname.h"

#include <string>
#include <unordered_set>
#include <vector>

CString g_strAppDir;
CFileList g_fileList;
std::vector<uint64_t> g_fileSizes;
int g_filesNotFound = 0;

namespace {

// The directory links met (logged once each).
std::unordered_set<std::string> linksMet;

bool HasWildcard(const std::string &line)
{
    return line.find_first_of("*?") != std::string::npos;
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The full path of a directory as the system resolves it ("..", ".", a relative start),
// however long; empty when it cannot be had.
std::wstring FullDirectory(const std::wstring &directory)
{
    DWORD n = GetFullPathNameW(directory.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return std::wstring();
    std::vector<wchar_t> full(n + 1);
    n = GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return std::wstring();
    std::wstring path(full.data(), n);
    while (path.size() > 3 && IsSeparator(path.back()))
        path.pop_back();
    if (!path.empty() && IsSeparator(path.back()))
        path.pop_back(); // "C:\" -> "C:", so that "C:" + "\name" is the name's path
    return path;
}

// Whether the file is the archive being written or one of its generations or temporary files:
// they are named in the ANSI code page, so a path that code page cannot hold is none of them.
bool IsArchiveFamily(const std::string &path)
{
    const RunPlan &plan = Plan();
    if (plan.m_strZip.IsEmpty())
        return false;
    std::string ansi;
    if (!Utf8ToAnsiExactly(path, ansi))
        return false;
    // By their full path: a user's file of the same name elsewhere is backed up.
    if (IsArchiveOwnFile(ansi, plan.m_strZip.Str()))
        return true;
    // With KEEP, the generations of the archive beside it, and their temporary files.
    return plan.keep > 0 && IsGenerationFile(ansi, plan.m_strZip.Str());
}

// Lists the file by its full path exactly as the listing gave it: a file matched again is not
// listed again, and two names that differ only in letter case are two files. `facts` null: the
// listing's facts are not the file's (a link's are its own, not its target's). `size` weighs
// the file on the progress bar.
void ListFile(const std::string &path, const ListedFacts *facts, uint64_t size)
{
    if (IsArchiveFamily(path))
        return;
    if (g_fileList.AddUnique(path, facts))
        g_fileSizes.push_back(size);
}

// Appends what the search `directory` + "\" + `name` (a name or a wildcard pattern) finds, each
// directory whole; returns the count of entries found (files, directories and links).
int AddFound(const std::wstring &directory, const std::wstring &name)
{
    // The basic form of the listing: no short names, which nothing here uses.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(ExtendedLengthForm(directory + L"\\" + name).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do {
        std::wstring bare = found.cFileName;
        if (bare == L"." || bare == L"..")
            continue;
        ++count;
        std::wstring full = directory + L"\\" + bare;
        std::string path = NarrowToUtf8(full);
        // Size, time and attributes as the listing gives them: the writer asks no more of the file
        // than its bytes. (Under Wine only a listing or a look-up by name reports a file whose
        // name begins with a dot as hidden.)
        ListedFacts facts;
        facts.attributes = found.dwFileAttributes;
        facts.lastWrite = found.ftLastWriteTime;
        facts.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A file, or a symbolic link to one: its target's bytes go in under the link's name,
            // with its target's facts, which the writer looks up.
            ListFile(path, found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? nullptr : &facts, facts.size);
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A directory symbolic link or junction is not entered: it may lead back up the tree
            // (a loop), or out of it.
            if (linksMet.insert(path).second)
                LogEventUtf8("Not entered: " + path + " (a link to a folder)");
            continue;
        }
        if (AddFound(full, L"*") == 0) {
            // An empty folder goes in as a directory entry, so that a restore makes it again.
            // Looked up again when it is written: a folder gone by then is left out.
            ListFile(path + "\\", nullptr, 0);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

} // namespace

int AddMatchingFiles(const std::string &pattern)
{
    std::wstring wide = WidenUtf8(pattern);
    if (wide.empty())
        return 0;
    // The last part is searched as it is written (a name ending in a dot or a space is that
    // name); the part before it is resolved as the system resolves paths.
    size_t slash = wide.find_last_of(L"\\/");
    std::wstring directory = slash == std::wstring::npos ? L"." : wide.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    if (name.empty())
        return 0;
    std::wstring full = FullDirectory(directory);
    if (full.empty())
        return 0;
    return AddFound(full, name);
}

CString SelectFiles()
{
    const RunPlan &plan = Plan();
    linksMet.clear();
    std::string appDir = AnsiToUtf8(g_strAppDir.Str());
    // The listed paths are kept relative to the application directory, where most of them lie.
    g_fileList.Reset(appDir);
    std::vector<uint64_t>().swap(g_fileSizes);
    g_filesNotFound = 0;
    if (plan.m_bApp) {
        AddMatchingFiles(appDir + "\\*");
        return CString();
    }
    // The list file's lines were read when the run was planned, in UTF-8.
    for (const ListLine &line : plan.listLines) {
        std::string pattern = appDir + "\\" + line.text.Str();
        if (!line.exact) {
            // Bytes that are not text of the list's encoding name no file.
            LogEventUtf8("Left out: " + NarrowToUtf8(WidenAnsi(pattern)) + " (the line is not valid UTF-8)");
            ++g_filesNotFound;
            continue;
        }
        // A blank line, or one of spaces and tabs only, names nothing (the system would take
        // it for the application directory itself).
        CString blank = line.text;
        if (blank.TrimLeft(" \t").IsEmpty())
            continue;
        if (AddMatchingFiles(pattern) > 0)
            continue;
        // A line that names one file asked for that file: the run is incomplete without it.
        // A pattern may match nothing on some days.
        if (HasWildcard(line.text.Str())) {
            LogEventUtf8("Nothing matches: " + pattern);
        } else {
            std::wstring wide = WidenUtf8(pattern);
            size_t slash = wide.find_last_of(L"\\/");
            std::wstring full = FullDirectory(wide.substr(0, slash + 1));
            LogEventUtf8("Left out: " + (full.empty() ? pattern : NarrowToUtf8(full + L"\\" + wide.substr(slash + 1))) +
                         " (not found)");
            ++g_filesNotFound;
        }
    }
    return CString();
}
