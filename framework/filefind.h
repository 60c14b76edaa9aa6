// Finding files: the platform's find-first and find-next over one pattern.
#pragma once

#include "text.h"

#include <windows.h>

// Usage:
//   CFileFind finder;
//   BOOL more = finder.FindFile(pattern);
//   while (more) { more = finder.FindNextFile(); ...finder.GetFilePath()... }
class CFileFind {
public:
    CFileFind() = default;
    CFileFind(const CFileFind &) = delete;
    CFileFind &operator=(const CFileFind &) = delete;
    ~CFileFind() { Close(); }

    // Starts a search for `pattern` (its last component may hold "*" and "?"). FALSE when
    // nothing matches.
    BOOL FindFile(LPCSTR pattern);
    // Moves to the next match; FALSE when that match is the last one (it is still current).
    BOOL FindNextFile();
    void Close();

    CString GetFileName() const { return m_found.cFileName; }
    // The directory part of the pattern, made absolute, a backslash and the match's name.
    CString GetFilePath() const;
    BOOL IsDirectory() const { return (m_found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    BOOL IsDots() const;
    // The match's size as the listing gave it.
    ULONGLONG GetLength() const
    {
        return (static_cast<ULONGLONG>(m_found.nFileSizeHigh) << 32) | m_found.nFileSizeLow;
    }

private:
    HANDLE m_hFind = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA m_found = {};
    WIN32_FIND_DATAA m_next = {};
    bool m_hasNext = false;
    CString m_strRoot;
};

// The full path of `path` as the platform normalises it (GetFullPathName), however long.
CString FullPathName(LPCSTR path);
