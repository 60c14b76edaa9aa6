// The ZIP writer's files on the system's file API (see zipio.h).
#pragma once

#include "zipio.h"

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
class CWin32ArchiveSink : public CArchiveSink {
public:
    explicit CWin32ArchiveSink(HANDLE file) : m_file(file) {}

    bool Write(const void *data, DWORD length, DWORD &written, DWORD &error) override;
    bool Seek(uint64_t offset, DWORD &error) override;
    bool EndHere(DWORD &error) override;

private:
    HANDLE m_file;
};
