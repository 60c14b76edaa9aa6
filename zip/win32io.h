// The ZIP writer's files on the system's file API (see zipio.h).
#pragma once

#include "sync.h"
#include "threadsafety.h"
#include "zipio.h"

#include <thread>

// The system's file system; one for the process (it holds no state).
CFileSource &Win32Files();

// A file opened with CreateFile for reading; takes over the handle, closes it when destroyed.
class CWin32SourceFile : public CSourceFile {
public:
    explicit CWin32SourceFile(HANDLE file) : m_file(file) {}
    ~CWin32SourceFile() override;
    CWin32SourceFile(const CWin32SourceFile &) = delete;
    CWin32SourceFile &operator=(const CWin32SourceFile &) = delete;
    CWin32SourceFile(CWin32SourceFile &&) = delete;
    CWin32SourceFile &operator=(CWin32SourceFile &&) = delete;

    bool Read(void *buffer, DWORD length, DWORD &got, DWORD &error) override;
    bool Seek(uint64_t offset, DWORD &error) override;
    bool Size(uint64_t &size) override;
    bool LastWriteTime(FILETIME &lastWrite) override;

private:
    HANDLE m_file;
};

// An archive file open for writing; the handle stays the caller's.
//
// The system is asked to write the file out to the disk as it grows, on a thread of the sink's
// own, each time kWriteOutEvery more bytes were written: the flush that the writer makes before
// the archive replaces the old one then has only the last of them left, not the whole archive
// (a system that keeps written data in memory until asked writes it all there, one thread
// waiting and no processor at work). A write-out that fails is not an error here: the writer's
// own flush reports it.
class CWin32ArchiveSink : public CArchiveSink {
public:
    static const uint64_t kWriteOutEvery = 32u << 20;

    explicit CWin32ArchiveSink(HANDLE file) : m_file(file) {}
    // Waits for a write-out in progress.
    ~CWin32ArchiveSink() override;
    CWin32ArchiveSink(const CWin32ArchiveSink &) = delete;
    CWin32ArchiveSink &operator=(const CWin32ArchiveSink &) = delete;

    bool Write(const void *data, DWORD length, DWORD &written, DWORD &error) override;
    bool Seek(uint64_t offset, DWORD &error) override;
    bool EndHere(DWORD &error) override;

    // Write-outs asked of the system so far (for tests).
    unsigned WriteOuts() const EXCLUDES(m_lock);

private:
    void AskWriteOut() EXCLUDES(m_lock);
    void WriteOutLoop() EXCLUDES(m_lock);

    HANDLE m_file;
    uint64_t m_sinceWriteOut = 0; // the writer's own
    mutable CLock m_lock;
    CCondition m_wakes;
    bool m_asked GUARDED_BY(m_lock) = false;
    bool m_stopping GUARDED_BY(m_lock) = false;
    unsigned m_writeOuts GUARDED_BY(m_lock) = 0;
    std::thread m_thread; // started with the first write-out; the writer's own
};
