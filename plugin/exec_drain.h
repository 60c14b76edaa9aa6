// Reading a child's output pipe into the detail list.
#pragma once

#include "frame.h"

// Where a child's output goes: the detail list (or nowhere when listView is NULL), one item per
// line, each line whole whatever the reads cut it into. A line is shown when its line break
// arrives (CR, LF or CR LF, as AddDetailLines splits), and an unfinished one when EndLine is
// called (the child has ended, or has been quiet a while); a line break alone never adds an
// item after the line it ends, even when that line was shown unfinished before the break came. Zero bytes are dropped, never taken for the end of the text.
//
// The output is read as UTF-16 (little-endian) when it starts with its byte order mark, or when
// the whole first read looks like UTF-16 (LooksLikeUtf16: what "cmd /u" writes); otherwise as
// codePage (the OEM code page console programs write to a pipe, or the ANSI one by exec's /ANSI).
// Every build decodes it the same way; the ANSI build then shows the text in the installer's
// (ANSI) code page, so the same bytes give the same lines in every target, but for the
// characters that code page lacks. A character that two reads cut in half is kept whole for the
// next read.
class ConsoleOutput {
public:
    explicit ConsoleOutput(HWND listView, UINT codePage = GetOEMCP());
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput &) = delete;
    ConsoleOutput &operator=(const ConsoleOutput &) = delete;

    // Shows the whole lines of bytes[0, length) in block and holds the unfinished one.
    void Add(DetailBlock &block, const char *bytes, DWORD length);

    // Shows the held unfinished line, if any, as one item. With childEnded, bytes of an
    // unfinished character are shown too (nothing more can complete them).
    void EndLine(bool childEnded);

    // True while an unfinished line (or the first bytes, before the encoding is known) waits.
    bool Holding() const;

    // GetTickCount when the last byte arrived.
    DWORD LastArrival() const { return m_lastArrival; }

    HWND ListView() const { return m_listView; }

    // Bytes read so far.
    unsigned long long Received() const { return m_received; }

private:
    enum Encoding { kUndecided, kCodePage, kUtf16 };

    void Decode(DetailBlock &block, const char *bytes, size_t length, bool final);
    void DecideEncoding(const char *bytes, size_t length, size_t *skip);
    void AddWide(DetailBlock &block, const WCHAR *wide, size_t length);
    void AddText(DetailBlock &block, const TCHAR *text, size_t length);
    void Hold(const TCHAR *text, size_t length);
    void EndHeldLine(DetailBlock &block);
    void ShowLine(DetailBlock &block);

    HWND m_listView;
    UINT m_codePage;
    Encoding m_encoding = kUndecided;
    unsigned long long m_received = 0;
    DWORD m_lastArrival = 0;
    char m_carry[4];       // bytes of a character the next read completes (or undecided ones)
    size_t m_carried = 0;
    bool m_afterCarriageReturn = false; // a LF that comes next ends no line
    bool m_shownUnfinished = false;     // EndLine showed the line a break that comes next ends
    TCHAR *m_line = nullptr;            // the unfinished line
    size_t m_lineLength = 0;
    size_t m_lineCapacity = 0;
};

// Whether a first read without a byte order mark is UTF-16: at least two units, none of them
// zero, no CR LF byte pair (code-page text's line break), and at least a quarter of the units in
// the Latin-1 range (high byte zero: spaces, digits, line breaks), so text that starts with
// characters far outside it is still recognised. Code-page console output holds no zero bytes.
bool LooksLikeUtf16(const char *bytes, size_t length);

// Reads everything the pipe holds now and hands each read to output, all of them in one block
// of the detail list. Returns true only after an unexpected failure: a closed child side
// (ERROR_BROKEN_PIPE, ERROR_NO_DATA) is the normal end of output and gives false, and so does an
// empty pipe; closed, when given, tells the two apart (true once every writer has gone). A read
// buffer that cannot be had from heap counts as a failure.
bool DrainPipe(HANDLE reader, ConsoleOutput &output, HANDLE heap = GetProcessHeap(), bool *closed = nullptr);
