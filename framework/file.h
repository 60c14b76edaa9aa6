// Files: CFile reads bytes; CStdioFile reads text line by line.
#pragma once

#include "exception.h"
#include "text.h"
#include "uniquehandle.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

class CFile {
public:
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        shareExclusive = 0x0000, // nobody else may open the file meanwhile
        shareDenyWrite = 0x0020,
        shareDenyNone = 0x0040,
        typeText = 0x4000,
    };

    // Opens an existing file `path`; FALSE on failure, with the reason in `error` when one is
    // given.
    BOOL Open(LPCSTR path, UINT flags, CFileException *error = nullptr);
    // Takes over an open handle (closed by Close) for the file named `path`.
    void Attach(HANDLE file, LPCSTR path);
    // Reads up to `count` bytes; the number read, 0 at the end. Throws CFileException.
    UINT Read(void *buffer, UINT count);
    void Close() { m_file.reset(); }
    BOOL IsOpen() const { return m_file.valid(); }
    const CString &GetFilePath() const { return m_strFileName; }

protected:
    UniqueFileHandle m_file;
    CString m_strFileName;
};

class CStdioFile : public CFile {
public:
    BOOL Open(LPCSTR path, UINT flags, CFileException *error = nullptr);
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
