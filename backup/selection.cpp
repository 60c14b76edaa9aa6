#include "selection.h"

#include "file.h"
#include "filefind.h"
#include "options.h"

#include <string.h>

CString g_strAppDir;
CStringArray g_fileList;

namespace {

CString Terminated(const char *format, const char *name)
{
    CString text;
    text.Format(format, name);
    return text;
}

} // namespace

bool AddMatchingFiles(const char *pattern, CString &tooLong)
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
        CString path = finder.GetFilePath();
        if (finder.IsDirectory()) {
            // The directory's own search pattern must fit too.
            CString subtree = path + "\\*.*";
            if (subtree.GetLength() >= MAX_PATH) {
                tooLong = path;
                return false;
            }
            if (!AddMatchingFiles(subtree, tooLong))
                return false;
            continue;
        }
        if (path.GetLength() >= MAX_PATH) {
            tooLong = path;
            return false;
        }
        if (finder.GetFileName().CompareNoCase(g_options.m_strZip) == 0)
            continue;
        g_fileList.Add(path);
    }
    return true;
}

CString SelectFiles()
{
    CString tooLong;
    if (g_options.m_bApp) {
        if (!AddMatchingFiles(g_strAppDir + "\\*.*", tooLong))
            return Terminated("Path too long to back up: %s.\r\n\r\nBackup Terminated.", tooLong);
        return CString();
    }
    if (g_options.m_strFiles.IsEmpty())
        return CString();

    CStdioFile list;
    if (!list.Open(g_options.m_strFiles, CFile::modeRead | CFile::typeText))
        return Terminated("Cannot open file: %s.\r\n\r\nBackup Terminated.", g_options.m_strFiles);
    try {
        CString line;
        while (list.ReadString(line)) {
            if (!AddMatchingFiles(g_strAppDir + "\\" + line, tooLong))
                return Terminated("Path too long to back up: %s.\r\n\r\nBackup Terminated.", tooLong);
        }
    } catch (const CFileException &) {
        // A list read only in part would back up only part of what was asked for.
        return Terminated("Cannot read file: %s.\r\n\r\nBackup Terminated.", g_options.m_strFiles);
    }
    return CString();
}
