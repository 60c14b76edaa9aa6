// The archive file as the writer fills it: appends collected in a 64 KiB buffer, and earlier
// bytes rewritten in place (a local header once its entry is complete).
#pragma once

#include "zipio.h"

#include <stdint.h>

#include <string>
#include <vector>

class CArchiveOutput {
public:
    static const size_t kBufferSize = 65536;

    // Writes to `sink`, which outlives it; failures are reported under reportName.
    CArchiveOutput(CArchiveSink &sink, const std::string &reportName);
    // Drops what is still in the buffer: Flush writes it.
    ~CArchiveOutput() = default;
    CArchiveOutput(const CArchiveOutput &) = delete;
    CArchiveOutput &operator=(const CArchiveOutput &) = delete;

    uint64_t Position() const { return m_bufferStart + m_used; }
    void Write(const void *data, size_t length);
    void Write(const std::string &bytes) { Write(bytes.data(), bytes.size()); }
    // Replaces bytes written before: in the buffer while they are still there, else in the file.
    void Overwrite(uint64_t offset, const std::string &bytes);
    // Drops every byte from `offset` on (an entry that is taken back): the file ends there, and
    // the next write goes there.
    void Truncate(uint64_t offset);
    void Flush();

private:
    void WriteToFile(const void *data, size_t length);
    void Seek(uint64_t offset);

    CArchiveSink &m_sink;
    std::string m_reportName;
    std::vector<char> m_buffer;
    uint64_t m_bufferStart = 0; // file offset of the buffer's first byte
    size_t m_used = 0;
};
