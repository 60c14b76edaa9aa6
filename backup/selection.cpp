#include "selection.h"

#include "file.h"
#include "filefind.h"
#include "entryname.h"
#include "generations.h"
#include "options.h"
#include "runlog.h"
#include "tempname.h"

#include <string.h>

#include <string>
#include <unordered_set>

CString g_strAppDir;
CStringArray g_fileList;
std::vector<uint64_t> g_fileSizes;
int g_filesNotFound = 0;

namespace {

// The files in g_fileList, by EntryNameKey of their full path: a file matched again is not
// listed again.
std::unordered_set<std::wstring> listedFiles;

bool HasWildcard(const CString &line)
{
    return line.Find('*') >= 0 || line.Find('?') >= 0;
}

CString Terminated(const char *format, const char *name)
{
    CString text;
    text.Format(format, name);
    return text;
}

} // namespace

bool AddMatchingFiles(const char *pattern, CString &tooLong)
{
    int found = 0;
    return AddMatchingFiles(pattern, tooLong, found);
}

bool AddMatchingFiles(const char *pattern, CString &tooLong, int &found)
{
    if (strlen(pattern) >= MAX_PATH) {
        tooLong = pattern;
        return false;
    }
    CFileFind finder;
    BOOL more = finder.FindFile(pattern);
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        ++found;
        CString path = finder.GetFilePath();
        if (finder.IsDirectory()) {
            // The directory's own search pattern must fit too.
            CString subtree = path + "\\*.*";
            if (subtree.GetLength() >= MAX_PATH) {
                tooLong = path;
                return false;
            }
            int inside = 0;
            if (!AddMatchingFiles(subtree, tooLong, inside))
                return false;
            continue;
        }
        if (path.GetLength() >= MAX_PATH) {
            tooLong = path;
            return false;
        }
        // The archive being written, and temporary files of it that a killed run left, by their
        // full path: a user's file of the same name elsewhere is backed up.
        const RunPlan &plan = Plan();
        if (!plan.m_strZip.IsEmpty() && IsArchiveOwnFile(path.Str(), plan.m_strZip.Str()))
            continue;
        // With KEEP, the generations of the archive beside it, and their temporary files.
        if (plan.keep > 0 && !plan.m_strZip.IsEmpty() && IsGenerationFile(path.Str(), plan.m_strZip.Str()))
            continue;
        if (!listedFiles.insert(EntryNameKey(FullPathName(path).Str())).second)
            continue;
        g_fileList.Add(path);
        g_fileSizes.push_back(finder.GetLength());
    }
    return true;
}

CString SelectFiles()
{
    const RunPlan &plan = Plan();
    CString tooLong;
    listedFiles.clear();
    g_fileList.RemoveAll();
    g_fileSizes.clear();
    g_filesNotFound = 0;
    if (plan.m_bApp) {
        if (!AddMatchingFiles(g_strAppDir + "\\*.*", tooLong))
            return Terminated("Path too long to back up: %s.\r\n\r\nBackup Terminated.", tooLong);
        return CString();
    }
    // The list file's lines were read when the run was planned.
    for (const ListLine &line : plan.listLines) {
        CString pattern = g_strAppDir + "\\" + line.text;
        if (!line.exact) {
            // A name this program's file calls cannot spell: no file it opens would be that one.
            LogEvent("Left out: " + pattern.Str() + " (the name holds characters outside the system's code page)");
            ++g_filesNotFound;
            continue;
        }
        // A blank line, or one of spaces and tabs only, names nothing (the system would take
        // it for the application directory itself).
        CString blank = line.text;
        if (blank.TrimLeft(" \t").IsEmpty())
            continue;
        int found = 0;
        if (!AddMatchingFiles(pattern, tooLong, found))
            return Terminated("Path too long to back up: %s.\r\n\r\nBackup Terminated.", tooLong);
        if (found > 0)
            continue;
        // A line that names one file asked for that file: the run is incomplete without it.
        // A pattern may match nothing on some days.
        if (HasWildcard(line.text)) {
            LogEvent("Nothing matches: " + pattern.Str());
        } else {
            LogEvent("Left out: " + FullPathName(pattern).Str() + " (not found)");
            ++g_filesNotFound;
        }
    }
    return CString();
}
