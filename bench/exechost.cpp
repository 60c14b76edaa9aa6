// Host for the exec benchmark: plays an installer page with a detail list, calls the plug-in's
// exec with a command line whose child writes performance-counter readings, and measures for
// every line the delay from its writing to its insertion into the list, and the CPU time the
// calling thread spent inside exec.
//
//   exechost.exe <vexsetup.dll> <command line>
// Prints: lines, median and worst delay in ms, wall and CPU ms of the call.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

struct Node {
    Node *next;
    char text[1024];
};

LARGE_INTEGER frequency;
std::vector<double> delays;
WNDPROC listProc;

LRESULT CALLBACK ListHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == LVM_INSERTITEMA) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const LVITEMA *item = reinterpret_cast<const LVITEMA *>(lParam);
        long long written = item && item->pszText ? _atoi64(item->pszText) : 0;
        if (written > 0)
            delays.push_back((now.QuadPart - written) * 1000.0 / frequency.QuadPart);
    }
    return CallWindowProcA(listProc, hwnd, msg, wParam, lParam);
}

void Push(Node **top, const char *text)
{
    Node *node = static_cast<Node *>(GlobalAlloc(GPTR, sizeof(Node)));
    lstrcpynA(node->text, text, sizeof node->text);
    node->next = *top;
    *top = node;
}

double Ms(const FILETIME &t)
{
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: exechost <vexsetup.dll> <command line>\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);
    InitCommonControls();
    HWND main = CreateWindowExA(0, "#32770", "exec bench", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    HWND page = CreateWindowExA(0, "#32770", "", WS_CHILD | WS_VISIBLE, 0, 0, 380, 260, main, nullptr, nullptr, nullptr);
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 360, 240, page, nullptr,
                                nullptr, nullptr);
    listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListHook)));

    HMODULE dll = LoadLibraryA(argv[1]);
    typedef void(__cdecl * Export)(HWND, int, char *, Node **);
    Export exec = dll ? reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(dll, "exec"))) : nullptr;
    if (!exec) {
        fprintf(stderr, "cannot load exec from %s\n", argv[1]);
        return 2;
    }
    static char variables[25 * 1024];
    Node *top = nullptr;
    Push(&top, "");
    Push(&top, argv[2]);

    FILETIME created, ended, kernelBefore, userBefore, kernelAfter, userAfter;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernelBefore, &userBefore);
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    exec(main, 1024, variables, &top);
    QueryPerformanceCounter(&stop);
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernelAfter, &userAfter);

    std::sort(delays.begin(), delays.end());
    double median = delays.empty() ? 0 : delays[delays.size() / 2];
    double worst = delays.empty() ? 0 : delays.back();
    double wall = (stop.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
    double cpu = Ms(kernelAfter) - Ms(kernelBefore) + Ms(userAfter) - Ms(userBefore);
    printf("lines=%u median_ms=%.1f worst_ms=%.1f wall_ms=%.0f cpu_ms=%.1f\n", static_cast<unsigned>(delays.size()),
           median, worst, wall, cpu);
    return 0;
}
