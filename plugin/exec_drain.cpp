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

} // namespace

ConsoleOutput::ConsoleOutput(HWND listView, UINT codePage) : m_listView(listView), m_codePage(codePage) {}

#ifdef UNICODE

void ConsoleOutput::Add(DetailBlock &block, char *bytes, DWORD length)
{
    m_received += length;
    // The text ends at its first zero byte; a lead byte kept from the last read comes first.
    size_t n = strlen(bytes);
    size_t carried = m_lead != 0 ? 1 : 0;
    char *text = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, n + carried + 1));
    WCHAR *wide = static_cast<WCHAR *>(HeapAlloc(GetProcessHeap(), 0, (n + carried + 1) * sizeof(WCHAR)));
    if (text == nullptr || wide == nullptr) {
        HeapFree(GetProcessHeap(), 0, text);
        HeapFree(GetProcessHeap(), 0, wide);
        return;
    }
    if (carried)
        text[0] = m_lead;
    memcpy(text + carried, bytes, n);
    n += carried;
    m_lead = 0;
    size_t whole = 0;
    while (whole < n) {
        if (IsDBCSLeadByteEx(m_codePage, static_cast<BYTE>(text[whole]))) {
            if (whole + 1 == n) {
                m_lead = text[whole]; // its second byte is in the next read
                break;
            }
            whole += 2;
        } else {
            ++whole;
        }
    }
    if (whole > 0 || m_lead == 0) {
        DecodeBytes(m_codePage, text, static_cast<int>(whole), wide);
        block.AddLines(wide);
    }
    HeapFree(GetProcessHeap(), 0, text);
    HeapFree(GetProcessHeap(), 0, wide);
}

#else

void ConsoleOutput::Add(DetailBlock &block, char *bytes, DWORD length)
{
    m_received += length;
    block.AddLines(bytes);
}

#endif

bool DrainPipe(HANDLE reader, ConsoleOutput &output, HANDLE heap)
{
    std::optional<DetailBlock> block; // opened at the first read: an empty pipe sends nothing
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr))
            return !ChildSideClosed();
        if (available == 0)
            return false;

        char *text = static_cast<char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, available + 1));
        if (text == nullptr)
            return true;
        DWORD got = 0;
        if (!ReadFile(reader, text, available, &got, nullptr) || got == 0) {
            bool failed = !ChildSideClosed();
            HeapFree(heap, 0, text);
            return failed;
        }
        if (!block)
            block.emplace(output.ListView());
        output.Add(*block, text, got);
        HeapFree(heap, 0, text);
    }
}
