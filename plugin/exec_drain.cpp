#include "exec_drain.h"

#include "frame.h"
#include "text.h"

#include <string.h>

#include <optional>

namespace {

bool ChildSideClosed()
{
    DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

// How many bytes the first read that decides the encoding holds at least (fewer wait for more,
// unless nothing more comes).
const size_t kLeastSample = 4;

void *Allocate(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void Release(void *block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

} // namespace

bool LooksLikeUtf16(const char *bytes, size_t length)
{
    const BYTE *b = reinterpret_cast<const BYTE *>(bytes);
    size_t units = length / 2;
    if (units < 2)
        return false;
    size_t latin = 0; // units of the Latin-1 range: a high byte of zero after a non-zero one
    for (size_t u = 0; u < units; ++u) {
        BYTE low = b[2 * u];
        BYTE high = b[2 * u + 1];
        if (low == 0 && high == 0)
            return false; // no UTF-16 text holds a zero unit
        if (high == 0)
            ++latin;
    }
    for (size_t i = 0; i + 1 < length; ++i) {
        if (b[i] == '\r' && b[i + 1] == '\n')
            return false; // a line break of code-page text
    }
    return latin > 0 && 4 * latin >= units;
}

ConsoleOutput::ConsoleOutput(HWND listView, UINT codePage) : m_listView(listView), m_codePage(codePage) {}

ConsoleOutput::~ConsoleOutput()
{
    Release(m_line);
}

bool ConsoleOutput::Holding() const
{
    return m_lineLength > 0 || (m_encoding == kUndecided && m_carried > 0);
}

void ConsoleOutput::Add(DetailBlock &block, const char *bytes, DWORD length)
{
    m_received += length;
    m_lastArrival = GetTickCount();
    if (m_listView == nullptr || length == 0)
        return; // read and dropped
    Decode(block, bytes, length, false);
}

void ConsoleOutput::EndLine(bool childEnded)
{
    if (m_listView == nullptr)
        return;
    DetailBlock block(m_listView);
    // Bytes still waiting: the first few, while the encoding is not known (a short prompt), and,
    // once the child has ended, half a character that nothing will complete.
    if (m_carried > 0 && (childEnded || m_encoding == kUndecided))
        Decode(block, "", 0, childEnded);
    if (m_lineLength > 0) {
        ShowLine(block);
        m_shownUnfinished = true; // the line break that may still come ends this item
    }
}

void ConsoleOutput::DecideEncoding(const char *bytes, size_t length, size_t *skip)
{
    const BYTE *b = reinterpret_cast<const BYTE *>(bytes);
    *skip = 0;
    if (length >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        m_encoding = kUtf16;
        *skip = 2;
        return;
    }
    m_encoding = LooksLikeUtf16(bytes, length) ? kUtf16 : kCodePage;
}

// Decodes what was carried and bytes[0, length) and shows the text. Without final, the bytes
// of a character the next read completes are carried again, and so are fewer than
// kLeastSample bytes while the encoding is undecided, unless called from EndLine.
void ConsoleOutput::Decode(DetailBlock &block, const char *bytes, size_t length, bool final)
{
    bool decideNow = final || length == 0; // length 0: EndLine's call
    size_t total = m_carried + length;
    char *work = static_cast<char *>(Allocate(total + 1));
    if (work == nullptr)
        return; // no room: this read's text is lost, the bytes carried stay
    memcpy(work, m_carry, m_carried);
    memcpy(work + m_carried, bytes, length);
    m_carried = 0;

    size_t at = 0;
    if (m_encoding == kUndecided) {
        if (total < kLeastSample && !decideNow) {
            memcpy(m_carry, work, total);
            m_carried = total;
            Release(work);
            return;
        }
        DecideEncoding(work, total, &at);
    }

    if (m_encoding == kUtf16) {
        const BYTE *b = reinterpret_cast<const BYTE *>(work + at);
        size_t units = (total - at) / 2;
        size_t whole = units;
        if (!final && whole > 0 && IS_HIGH_SURROGATE(static_cast<WCHAR>(b[2 * whole - 2] | b[2 * whole - 1] << 8)))
            --whole; // its low half is in the next read
        WCHAR *wide = static_cast<WCHAR *>(Allocate((units + 2) * sizeof(WCHAR)));
        if (wide != nullptr) {
            size_t n = 0;
            for (size_t u = 0; u < whole; ++u) {
                WCHAR c = static_cast<WCHAR>(b[2 * u] | b[2 * u + 1] << 8);
                if (c != 0)
                    wide[n++] = c;
            }
            size_t rest = total - at - 2 * whole;
            if (final) {
                if (rest % 2 == 1 && b[total - at - 1] != 0)
                    wide[n++] = b[total - at - 1]; // a last odd byte: shown as the character it would start
            } else {
                memcpy(m_carry, work + total - rest, rest);
                m_carried = rest;
            }
            AddWide(block, wide, n);
            Release(wide);
        }
        Release(work);
        return;
    }

    // A code page: zero bytes are dropped (no double-byte character has one as its second byte).
    size_t n = 0;
    for (size_t i = at; i < total; ++i) {
        if (work[i] != 0)
            work[n++] = work[i];
    }
#ifndef UNICODE
    if (m_codePage == GetACP()) {
        AddText(block, work, n); // the installer's own code page already
        Release(work);
        return;
    }
#endif
    size_t whole = 0;
    while (whole < n) {
        if (IsDBCSLeadByteEx(m_codePage, static_cast<BYTE>(work[whole]))) {
            if (whole + 1 == n && !final) {
                m_carry[0] = work[whole]; // its second byte is in the next read
                m_carried = 1;
                break;
            }
            whole += whole + 1 == n ? 1 : 2;
        } else {
            ++whole;
        }
    }
    WCHAR *wide = static_cast<WCHAR *>(Allocate((whole + 1) * sizeof(WCHAR)));
    if (wide != nullptr) {
        int decoded = DecodeBytes(m_codePage, work, static_cast<int>(whole), wide);
        AddWide(block, wide, static_cast<size_t>(decoded));
        Release(wide);
    }
    Release(work);
}

// Shows decoded text: as it is in the Unicode builds, in the installer's (ANSI) code page in the
// single-byte build, where a character that code page lacks shows as its nearest or as "?".
void ConsoleOutput::AddWide(DetailBlock &block, const WCHAR *wide, size_t n)
{
#ifdef UNICODE
    AddText(block, wide, n);
#else
    char *ansi = static_cast<char *>(Allocate(2 * n + 1));
    if (ansi == nullptr)
        return;
    int m = n > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), ansi, static_cast<int>(2 * n), nullptr,
                                        nullptr)
                  : 0;
    AddText(block, ansi, m > 0 ? static_cast<size_t>(m) : 0);
    Release(ansi);
#endif
}

// Splits text at line breaks as the detail list's other writers do (SplitDetailLines): each line
// that a break ends is shown, the text after the last break is held for the line's end.
void ConsoleOutput::AddText(DetailBlock &block, const TCHAR *text, size_t length)
{
    size_t rest = SplitDetailLines(text, length, &m_afterCarriageReturn, [&](size_t start, size_t n) {
        if (n > 0)
            m_shownUnfinished = false; // the line goes on after what was shown of it
        Hold(text + start, n);
        EndHeldLine(block);
    });
    if (rest < length)
        m_shownUnfinished = false;
    Hold(text + rest, length - rest);
}

void ConsoleOutput::Hold(const TCHAR *text, size_t length)
{
    if (length == 0)
        return;
    size_t need = m_lineLength + length + 1;
    if (need > m_lineCapacity) {
        size_t capacity = m_lineCapacity * 2 > need ? m_lineCapacity * 2 : need + 256;
        TCHAR *grown = static_cast<TCHAR *>(Allocate(capacity * sizeof(TCHAR)));
        if (grown == nullptr)
            return; // no room: the line goes on without this piece
        if (m_lineLength > 0)
            memcpy(grown, m_line, m_lineLength * sizeof(TCHAR));
        Release(m_line);
        m_line = grown;
        m_lineCapacity = capacity;
    }
    memcpy(m_line + m_lineLength, text, length * sizeof(TCHAR));
    m_lineLength += length;
    m_line[m_lineLength] = 0;
}

// A line break: shows the line it ends, unless that line was shown already, unfinished, while
// the child was quiet (its break then adds no empty item).
void ConsoleOutput::EndHeldLine(DetailBlock &block)
{
    bool shown = m_shownUnfinished && m_lineLength == 0;
    m_shownUnfinished = false;
    if (!shown)
        ShowLine(block);
}

void ConsoleOutput::ShowLine(DetailBlock &block)
{
    block.AddLine(m_lineLength > 0 ? m_line : TEXT(""));
    m_lineLength = 0;
}

bool DrainPipe(HANDLE reader, ConsoleOutput &output, HANDLE heap, bool *closed)
{
    if (closed != nullptr)
        *closed = false;
    std::optional<DetailBlock> block; // opened at the first read: an empty pipe sends nothing
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr)) {
            bool ended = ChildSideClosed();
            if (closed != nullptr)
                *closed = ended;
            return !ended;
        }
        if (available == 0)
            return false;

        char *text = static_cast<char *>(HeapAlloc(heap, 0, available + 1));
        if (text == nullptr)
            return true;
        DWORD got = 0;
        if (!ReadFile(reader, text, available, &got, nullptr) || got == 0) {
            bool ended = ChildSideClosed();
            if (closed != nullptr)
                *closed = ended;
            HeapFree(heap, 0, text);
            return !ended;
        }
        if (!block)
            block.emplace(output.ListView());
        output.Add(*block, text, got);
        HeapFree(heap, 0, text);
    }
}
