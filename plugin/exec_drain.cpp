#include "exec_drain.h"

#include "frame.h"

namespace {

bool ChildSideClosed()
{
    DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

} // namespace

bool DrainPipe(HANDLE reader, HWND listView, HANDLE heap)
{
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
        AddDetailLines(listView, text);
        HeapFree(heap, 0, text);
    }
}
