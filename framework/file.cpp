/*
 * Opens existing files and reads them as bytes or, with a buffer in between, as lines.
 * CStdioFile::Open() clears the buffer's state and then opens by way of CFile; ReadString()
 * refills from Read(), so a failed read leaves either one as the same exception. The bytes from
 * m_pos up to m_end are those read and not yet handed out.
 */
#include "file.h"

namespace {

DWORD AccessOf(UINT flags)
{
    return (flags & CFile::modeWrite) ? GENERIC_WRITE : GENERIC_READ;
}

DWORD SharingOf(UINT flags)
{
    switch (flags & 0x70) {
    case CFile::shareDenyWrite: return FILE_SHARE_READ;
    case CFile::shareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0; // shareExclusive
    }
}

} // namespace

BOOL CFile::Open(LPCSTR path, UINT flags, CFileException *error)
{
    // A file held from before is closed first, so the reset() below has nothing to close and the
    // last error of CreateFileA survives for FromLastError().
    Close();
    m_strFileName = path;
    m_file.reset(CreateFileA(path, AccessOf(flags), SharingOf(flags), nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (m_file.valid())
        return TRUE;
    if (error != nullptr)
        *error = CFileException::FromLastError(path);
    return FALSE;
}

void CFile::Attach(HANDLE file, LPCSTR path)
{
    m_file.reset(file);
    m_strFileName = path;
}

UINT CFile::Read(void *buffer, UINT count)
{
    DWORD got = 0;
    if (!ReadFile(m_file.get(), buffer, count, &got, nullptr)) {
        DWORD error = GetLastError();
        // A pipe whose writer has closed reports ERROR_BROKEN_PIPE; for a reader that is the end.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return 0;
        throw CFileException::FromOsError(error, m_strFileName, CFileException::readFailed);
    }
    return got;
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
        // Tells an empty line from the end: "a\n\n" gives "a", an empty line, then FALSE.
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
