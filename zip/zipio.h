// Where the ZIP writer's bytes come from and go to: the listed files it looks up and reads, and
// the archive file it writes. The writer asks only these; win32io.h holds the system's files
// (what every run uses), memoryio.h files held in memory (tests and fuzzing, with failures made
// to order).
//
// Failures are told by the system's error codes (Win32 DWORD codes), whichever side serves: a
// file left out, or a report of a failed read or write, names the same code either way.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <memory>

// A listed file open for reading. Closed when destroyed.
class CSourceFile {
public:
    CSourceFile() = default;
    virtual ~CSourceFile() = default;
    CSourceFile(const CSourceFile &) = delete;
    CSourceFile &operator=(const CSourceFile &) = delete;
    CSourceFile(CSourceFile &&) = delete;
    CSourceFile &operator=(CSourceFile &&) = delete;

    // Reads up to `length` bytes at the file position into `buffer`; `got` short of `length` at
    // the file's end. False with the system's reason in `error` when the read fails.
    virtual bool Read(void *buffer, DWORD length, DWORD &got, DWORD &error) = 0;
    // Moves the file position to `offset` bytes from the start; false with the reason.
    virtual bool Seek(uint64_t offset, DWORD &error) = 0;
    // The file's size now; false when it cannot be had.
    virtual bool Size(uint64_t &size) = 0;
    // The file's last-write time now; false when it cannot be had.
    virtual bool LastWriteTime(FILETIME &lastWrite) = 0;
};

// The file system the listed files are found in.
class CFileSource {
public:
    CFileSource() = default;
    virtual ~CFileSource() = default;
    CFileSource(const CFileSource &) = delete;
    CFileSource &operator=(const CFileSource &) = delete;
    CFileSource(CFileSource &&) = delete;
    CFileSource &operator=(CFileSource &&) = delete;

    // Attributes, times and size of the file at `path` in one look-up; false when they cannot
    // be had (the reason is not asked: Attributes tells it).
    virtual bool AttributeData(const char *path, WIN32_FILE_ATTRIBUTE_DATA &data) = 0;
    // The attributes alone: INVALID_FILE_ATTRIBUTES, with the reason in `error`, when not even
    // they can be read.
    virtual DWORD Attributes(const char *path, DWORD &error) = 0;
    // Opens the file for reading from its start, others free to read and write it meanwhile.
    // Null, with the reason in `error`, when it cannot be opened.
    virtual std::unique_ptr<CSourceFile> Open(const char *path, DWORD &error) = 0;
    // Opens the file for reading only when no one has it open for writing, and keeps writers
    // out while it is open (its size is then what was last written). Null when it cannot be.
    virtual std::unique_ptr<CSourceFile> OpenExcludingWriters(const char *path) = 0;
};

// The archive file being written, from its start.
class CArchiveSink {
public:
    CArchiveSink() = default;
    virtual ~CArchiveSink() = default;
    CArchiveSink(const CArchiveSink &) = delete;
    CArchiveSink &operator=(const CArchiveSink &) = delete;
    CArchiveSink(CArchiveSink &&) = delete;
    CArchiveSink &operator=(CArchiveSink &&) = delete;

    // Writes `length` bytes at the position, which moves past them; `written` may fall short of
    // `length` (0: the disk is full). False with the reason in `error` when the write fails.
    virtual bool Write(const void *data, DWORD length, DWORD &written, DWORD &error) = 0;
    // Moves the position to `offset` bytes from the start; false with the reason.
    virtual bool Seek(uint64_t offset, DWORD &error) = 0;
    // Ends the file at the position (bytes after it are dropped); false with the reason.
    virtual bool EndHere(DWORD &error) = 0;
};
