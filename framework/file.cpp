#include "file.h"

namespace {

DWORD AccessOf(UINT flags)
{
    switch (flags & 3) {
    case CFile::modeWrite: return GENERIC_WRITE;
    case CFile::modeReadWrite: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
    }
}

DWORD SharingOf(UINT flags)
{
    switch (flags & 0x70) {
    case CFile::shareDenyWrite: return FILE_SHARE_READ;
    case CFile::shareDenyRead: return FILE_SHARE_WRITE;
    case CFile::shareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0; // shareCompat, shareExclusive
    }
}

} // namespace

BOOL CFile::Open(LPCSTR path, UINT flags, CFileException *error)
{
    Close();
    m_strFileName = path;
    DWORD creation = (flags & modeCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
    m_hFile = CreateFileA(path, AccessOf(flags), SharingOf(flags), nullptr, creation,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile != INVALID_HANDLE_VALUE)
        return TRUE;
    if (error != nullptr)
        *error = CFileException::FromLastError(path);
    return FALSE;
}

void CFile::Attach(HANDLE file, LPCSTR path)
{
    Close();
    m_hFile = file;
    m_strFileName = path;
}

UINT CFile::Read(void *buffer, UINT count)
{
    DWORD got = 0;
    if (!ReadFile(m_hFile, buffer, count, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        throw CFileException::FromLastError(m_strFileName, CFileException::readFailed);
    }
    return got;
}

void CFile::Write(const void *buffer, UINT count)
{
    DWORD done = 0;
    if (!WriteFile(m_hFile, buffer, count, &done, nullptr))
        throw CFileException::FromLastError(m_strFileName, CFileException::writeFailed);
    if (done != count)
        throw CFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size))
        throw CFileException::FromLastError(m_strFileName);
    return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CStdioFile::Open(LPCSTR path, UINT flags, CFileException *error)
{
    m_pos = m_end = 0;
    m_atEnd = false;
    return CFile::Open(path, flags, error);
}

BOOL CStdioFile::ReadString(CString &line)
{
    if (m_buffer.empty())
        m_buffer.resize(65536);
    std::string text;
    bool any = false;
    for (;;) {
        if (m_pos == m_end) {
            if (m_atEnd)
                break;
            m_pos = 0;
            m_end = Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
            if (m_end == 0) {
                m_atEnd = true;
                break;
            }
        }
        any = true;
        const char *start = m_buffer.data() + m_pos;
        const char *stop = static_cast<const char *>(memchr(start, '\n', m_end - m_pos));
        if (stop == nullptr) {
            text.append(start, m_end - m_pos);
            m_pos = m_end;
            continue;
        }
        text.append(start, stop - start);
        m_pos = stop - m_buffer.data() + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        line = CString(text);
        return TRUE;
    }
    if (!any)
        return FALSE;
    line = CString(text);
    return TRUE;
}
