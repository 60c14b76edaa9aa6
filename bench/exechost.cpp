// Host for the exec benchmark. It plays an installer as NSIS runs one: the window thread owns a
// page with a detail list and pumps messages, while the script's thread calls the plug-in's exec
// with a command line whose child writes performance-counter readings. For every line it
// measures the delay from its writing to its insertion into the list, and the wall and CPU time
// of the exec call; afterwards it checks that the list holds the lines in the order written.
//
//   exechost.exe <vexsetup.dll> <command line>           the plug-in's exec
//   exechost.exe --limit <command line>                  the child alone, its output read
//                                                        through a pipe as fast as it comes
// Prints: lines, median and worst delay in ms, wall and CPU ms of the call, in_order (1 or 0),
// and the median and worst time the window took to answer a message sent during the call.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

namespace {

struct Node {
    Node *next;
    WCHAR text[1024]; // big enough for either character type
};

typedef void(__cdecl *Export)(HWND, int, void *, Node **, void *);

LARGE_INTEGER frequency;
std::vector<double> delays;
WNDPROC listProc;
HWND list;
Export exec;
Node *top;
bool wide;
WCHAR variables[25 * 1024];

double Since(long long written)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (now.QuadPart - written) * 1000.0 / frequency.QuadPart;
}

LRESULT CALLBACK ListHook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    long long written = 0;
    if (msg == LVM_INSERTITEMA && lParam != 0 && reinterpret_cast<const LVITEMA *>(lParam)->pszText)
        written = _atoi64(reinterpret_cast<const LVITEMA *>(lParam)->pszText);
    if (msg == LVM_INSERTITEMW && lParam != 0 && reinterpret_cast<const LVITEMW *>(lParam)->pszText)
        written = _wtoi64(reinterpret_cast<const LVITEMW *>(lParam)->pszText);
    if (written > 0)
        delays.push_back(Since(written));
    return CallWindowProcW(listProc, hwnd, msg, wParam, lParam);
}

void Push(const char *text)
{
    Node *node = static_cast<Node *>(GlobalAlloc(GPTR, sizeof(Node)));
    if (wide)
        MultiByteToWideChar(CP_ACP, 0, text, -1, node->text, 1024);
    else
        lstrcpynA(reinterpret_cast<char *>(node->text), text, 1024);
    node->next = top;
    top = node;
}

double Ms(const FILETIME &t)
{
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
}

// While exec runs: how long the window thread takes to answer a message sent from another
// thread (as the system asks a window before it greys it out as not responding), every 5 ms.
std::vector<double> answers;
volatile LONG scriptDone;
HWND mainWindow;

DWORD WINAPI Prober(LPVOID)
{
    while (!scriptDone) {
        LARGE_INTEGER sent;
        QueryPerformanceCounter(&sent);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
        answers.push_back(Since(sent.QuadPart));
        Sleep(5);
    }
    return 0;
}

DWORD WINAPI Script(LPVOID)
{
    exec(GetAncestor(list, GA_ROOT), 1024, variables, &top, nullptr);
    return 0;
}

bool InOrder()
{
    long long last = 0;
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        WCHAR text[64] = {};
        LVITEMW item = {};
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
        long long value = _wtoi64(text);
        if (value == 0)
            continue; // the empty item after a read's last line break
        if (value < last)
            return false;
        last = value;
    }
    return true;
}

// The child alone: its output read through a pipe as fast as it comes, and dropped.
int Limit(char *commandLine)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader, writer;
    CreatePipe(&reader, &writer, &inherit, 0);
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = startup.hStdError = writer;
    PROCESS_INFORMATION child;
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                        &startup, &child))
        return 2;
    CloseHandle(writer);
    char buffer[65536];
    DWORD got = 0;
    unsigned long long bytes = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes += got;
    WaitForSingleObject(child.hProcess, INFINITE);
    QueryPerformanceCounter(&stop);
    printf("lines=0 median_ms=0 worst_ms=0 wall_ms=%.0f cpu_ms=0 in_order=1 answer_median_ms=0 answer_worst_ms=0 "
           "bytes=%llu\n",
           (stop.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart, bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: exechost <vexsetup.dll>|--limit <command line>\n");
        return 2;
    }
    QueryPerformanceFrequency(&frequency);
    if (strcmp(argv[1], "--limit") == 0)
        return Limit(argv[2]);

    InitCommonControls();
    HWND main = CreateWindowExW(0, L"#32770", L"exec bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
    HWND page = CreateWindowExW(0, L"#32770", L"", WS_CHILD | WS_VISIBLE, 0, 0, 380, 260, main, nullptr, nullptr,
                                nullptr);
    list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0,
                           360, 240, page, nullptr, nullptr, nullptr);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 300;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListHook)));

    HMODULE dll = LoadLibraryA(argv[1]);
    exec = dll ? reinterpret_cast<Export>(reinterpret_cast<void *>(GetProcAddress(dll, "exec"))) : nullptr;
    if (!exec) {
        fprintf(stderr, "cannot load exec from %s\n", argv[1]);
        return 2;
    }
    // The Unicode builds live under .../Plugins/*-unicode/ or .../vexsetup_wide/.
    wide = strstr(argv[1], "unicode") != nullptr || strstr(argv[1], "_wide") != nullptr;
    Push("");
    Push(argv[2]);

    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    mainWindow = main;
    HANDLE script = CreateThread(nullptr, 0, Script, nullptr, 0, nullptr);
    HANDLE prober = CreateThread(nullptr, 0, Prober, nullptr, 0, nullptr);
    while (MsgWaitForMultipleObjects(1, &script, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    QueryPerformanceCounter(&stop);
    scriptDone = 1;
    while (MsgWaitForMultipleObjects(1, &prober, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    std::sort(answers.begin(), answers.end());
    double answerMedian = answers.empty() ? 0 : answers[answers.size() / 2];
    double answerWorst = answers.empty() ? 0 : answers.back();
    FILETIME created, ended, kernel, user;
    GetThreadTimes(script, &created, &ended, &kernel, &user);

    std::sort(delays.begin(), delays.end());
    double median = delays.empty() ? 0 : delays[delays.size() / 2];
    double worst = delays.empty() ? 0 : delays.back();
    double wall = (stop.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
    printf("lines=%u median_ms=%.1f worst_ms=%.1f wall_ms=%.0f cpu_ms=%.1f in_order=%d answer_median_ms=%.1f "
           "answer_worst_ms=%.1f\n",
           static_cast<unsigned>(delays.size()), median, worst, wall, Ms(kernel) + Ms(user), InOrder() ? 1 : 0,
           answerMedian, answerWorst);
    return 0;
}
