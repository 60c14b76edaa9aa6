// Files: CFile reads and writes bytes; CStdioFile reads text line by line.
#pragma once

#include "exception.h"
#include "text.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

class CFile {
public:
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000, // like shareExclusive: nobody else may open the file meanwhile
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    CFile() = default;
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;
    virtual ~CFile() { Close(); }

    // Opens `path`; FALSE on failure, with the reason in `error` when one is given.
    virtual BOOL Open(LPCSTR path, UINT flags, CFileException *error = nullptr);
    // Takes over an open handle (closed by Close) for the file named `path`.
    void Attach(HANDLE file, LPCSTR path);
    // Reads up to `count` bytes; the number read, 0 at the end. Throws CFileException.
    UINT Read(void *buffer, UINT count);
    // Writes all `count` bytes. Throws CFileException.
    void Write(const void *buffer, UINT count);
    ULONGLONG GetLength() const;
    void Close();
    BOOL IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    const CString &GetFilePath() const { return m_strFileName; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};

class CStdioFile : public CFile {
public:
    BOOL Open(LPCSTR path, UINT flags, CFileException *error = nullptr) override;
    // The next line without its line feed and without a carriage return just before it; a
    // last line without line feed counts. FALSE at the end of the file. Lines may be of any
    // length. Throws CFileException when the file cannot be read.
    BOOL ReadString(CString &line);

private:
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_atEnd = false;
};
