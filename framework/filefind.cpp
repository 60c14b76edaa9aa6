/*
 * Walks the files that match a pattern, holding one match in reserve: m_next is read ahead, so
 * FindNextFile() can hand out a match and tell at once whether another follows.
 */
#include "filefind.h"

#include <string>

CString FullPathName(LPCSTR path)
{
    std::string full(MAX_PATH, '\0');
    for (;;) {
        char *filePart = nullptr;
        // Returns the length without the terminator when the text fits, else the size needed with
        // it. A path of 300 characters gives 301 first, then 300 in the enlarged buffer.
        DWORD n = GetFullPathNameA(path, static_cast<DWORD>(full.size()), &full[0], &filePart);
        if (n == 0)
            return CString(path);
        if (n < full.size()) {
            full.resize(n);
            return CString(full);
        }
        full.resize(n + 1);
    }
}

BOOL CFileFind::FindFile(LPCSTR pattern)
{
    Close();
    m_hFind = FindFirstFileA(pattern, &m_next);
    if (m_hFind == INVALID_HANDLE_VALUE)
        return FALSE;
    m_hasNext = true;
    CString full = FullPathName(pattern);
    int slash = full.ReverseFind('\\');
    m_strRoot = slash >= 0 ? full.Left(slash) : CString();
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (!m_hasNext)
        return FALSE;
    m_found = m_next;
    m_hasNext = ::FindNextFileA(m_hFind, &m_next) != 0;
    return m_hasNext;
}

void CFileFind::Close()
{
    if (m_hFind != INVALID_HANDLE_VALUE)
        FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}

CString CFileFind::GetFilePath() const
{
    return m_strRoot + '\\' + m_found.cFileName;
}

BOOL CFileFind::IsDots() const
{
    const char *n = m_found.cFileName;
    return IsDirectory() && n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}
