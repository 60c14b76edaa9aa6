// The ZIP writer's files held in memory (see zipio.h), for tests and fuzzing: listed files in a
// map, each with failures made to order (a read that fails at an offset, a file gone by the time
// it is opened, one that grows or is rewritten while it is read, one held by a writer), and an archive that is a
// string of bytes.
#pragma once

#include "zipio.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// Files by path (as listed, compared exactly). Safe to use from several threads at once: the
// threads that compress ahead look files up and read them side by side.
class CMemoryFiles : public CFileSource {
public:
    static const uint64_t kNever = ~0ULL;

    struct File {
        std::string content;
        DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
        FILETIME lastWrite = {0x5A8C3E00u, 0x01DB4F2Cu}; // 2025-01-01
        // Open fails with this error (0: it opens): with ERROR_FILE_NOT_FOUND, a file that was
        // there when looked up and is gone when opened.
        DWORD openError = 0;
        // A read that reaches past this offset fails with readError.
        uint64_t readErrorAt = kNever;
        DWORD readError = ERROR_READ_FAULT;
        // Once the reads have passed this offset, `growth` is appended, or the content from its
        // start is written over with `rewrite` (in place: the bytes read before differ now), and
        // the time moves on.
        uint64_t growAt = kNever;
        std::string growth;
        std::string rewrite;
        // Someone has it open for writing: OpenExcludingWriters fails.
        bool beingWritten = false;
    };

    void Put(const std::string &path, const File &file);
    void Put(const std::string &path, const std::string &content);
    void Remove(const std::string &path);
    // Opens that did not fail and are not closed yet (every open file is closed in the end).
    int OpenCount() const;
    // How often Open was asked for `path`, failing or not.
    int OpensOf(const std::string &path) const;

    bool AttributeData(const char *path, WIN32_FILE_ATTRIBUTE_DATA &data) override;
    DWORD Attributes(const char *path, DWORD &error) override;
    std::unique_ptr<CSourceFile> Open(const char *path, DWORD &error) override;
    std::unique_ptr<CSourceFile> OpenExcludingWriters(const char *path) override;

private:
    class OpenFile;
    std::shared_ptr<File> Find(const char *path) const;

    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<File>> m_files;
    int m_open = 0;
    std::map<std::string, int> m_opensOf;
};

// An archive written into `bytes`. A write that reaches past `failAt` fails with `writeError`.
class CMemoryArchive : public CArchiveSink {
public:
    std::string bytes;
    uint64_t failAt = CMemoryFiles::kNever;
    DWORD writeError = ERROR_DISK_FULL;

    bool Write(const void *data, DWORD length, DWORD &written, DWORD &error) override;
    bool Seek(uint64_t offset, DWORD &error) override;
    bool EndHere(DWORD &error) override;

private:
    size_t m_position = 0;
};
