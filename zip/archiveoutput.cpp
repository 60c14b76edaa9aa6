/*
 * Appends gather in a buffer that goes to the sink when more bytes arrive than it can hold or on
 * Flush, while earlier bytes can be rewritten or cut off. Flushing does not seek, so the sink must
 * stand at m_bufferStart whenever a call returns. Sink errors leave as CFileException.
 */
#include "archiveoutput.h"

#include "exception.h"

#include <string.h>

CArchiveOutput::CArchiveOutput(CArchiveSink &sink, const std::string &reportName)
    : m_sink(sink), m_reportName(reportName), m_buffer(kBufferSize)
{
}

void CArchiveOutput::Write(const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        if (m_used == m_buffer.size())
            Flush();
        size_t n = m_buffer.size() - m_used;
        if (n > length)
            n = length;
        memcpy(&m_buffer[m_used], bytes, n);
        m_used += n;
        bytes += n;
        length -= n;
    }
}

void CArchiveOutput::Flush()
{
    if (m_used == 0)
        return;
    WriteToFile(m_buffer.data(), m_used);
    m_bufferStart += m_used;
    m_used = 0;
}

void CArchiveOutput::Overwrite(uint64_t offset, const std::string &bytes)
{
    // With m_bufferStart 65536 and m_used 100, 30 bytes at 65540 are patched in memory, while 30
    // bytes at 65530 begin in the file and take the path below.
    if (offset >= m_bufferStart && offset + bytes.size() <= Position()) {
        memcpy(&m_buffer[offset - m_bufferStart], bytes.data(), bytes.size());
        return;
    }
    // Puts a range that straddles the buffer's start wholly in the file, so one write covers it.
    Flush();
    Seek(offset);
    WriteToFile(bytes.data(), bytes.size());
    // Back to the append position, or the next flush would land after the rewritten bytes.
    Seek(m_bufferStart);
}

void CArchiveOutput::Truncate(uint64_t offset)
{
    if (offset >= m_bufferStart) {
        if (offset < Position())
            m_used = static_cast<size_t>(offset - m_bufferStart);
        return;
    }
    // Part of it reached the file: cut the file there, or a reader looking for the end record
    // from the end would find the old bytes.
    m_used = 0;
    // Buffered bytes all lay beyond the cut, so the empty buffer restarts there.
    m_bufferStart = offset;
    Seek(offset);
    DWORD error = 0;
    if (!m_sink.EndHere(error))
        throw CFileException::FromOsError(error, m_reportName.c_str(), CFileException::writeFailed);
}

void CArchiveOutput::WriteToFile(const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        DWORD error = 0;
        if (!m_sink.Write(bytes, chunk, written, error))
            throw CFileException::FromOsError(error, m_reportName.c_str(), CFileException::writeFailed);
        // Success with nothing written would repeat this loop forever, so it counts as a full
        // disk; a partial write just continues with the rest.
        if (written == 0)
            throw CFileException(CFileException::diskFull, ERROR_DISK_FULL, m_reportName.c_str());
        bytes += written;
        length -= written;
    }
}

void CArchiveOutput::Seek(uint64_t offset)
{
    DWORD error = 0;
    if (!m_sink.Seek(offset, error))
        throw CFileException::FromOsError(error, m_reportName.c_str(), CFileException::writeFailed);
}
