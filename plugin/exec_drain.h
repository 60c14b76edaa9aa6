// Reading a child's output pipe into the detail list.
#pragma once

#include "frame.h"

// Where a child's output goes: the detail list (or nowhere when listView is NULL), each read's
// text through AddDetailLines. The text of a read ends at its first zero byte. The Unicode
// builds decode the bytes from codePage (the OEM code page console programs write to a pipe)
// and keep a double-byte character that two reads cut in half whole for the next read; the ANSI
// build shows the bytes as they are.
class ConsoleOutput {
public:
    explicit ConsoleOutput(HWND listView, UINT codePage = GetOEMCP());

    // Shows bytes[0, length) in block; bytes holds a zero byte at length.
    void Add(DetailBlock &block, char *bytes, DWORD length);

    HWND ListView() const { return m_listView; }

    // Bytes read so far.
    unsigned long long Received() const { return m_received; }

private:
    HWND m_listView;
    UINT m_codePage;
    unsigned long long m_received = 0;
    char m_lead = 0; // first byte of a character whose second byte is still to come
};

// Reads everything the pipe holds now and hands each read to output, all of them in one block
// of the detail list. Returns true only after an
// unexpected failure: a closed child side (ERROR_BROKEN_PIPE, ERROR_NO_DATA) is the normal end
// of output and gives false, and so does an empty pipe. A read buffer that cannot be had from
// heap counts as a failure.
bool DrainPipe(HANDLE reader, ConsoleOutput &output, HANDLE heap = GetProcessHeap());
