// The memory any GUI program costs under this Wine: the smallest Win32 program with what
// vaultkeep shows, a window (hidden, as with /H), a progress bar and a tray icon, with the same
// manifest (common controls 6). It adds its icon, keeps its window for the given time (long
// enough for the bench to see a 32-bit run in /proc), closes it and ends.
//
//   guibaseline.exe [milliseconds]
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <stdlib.h>

namespace {

const UINT kTrayMessage = WM_APP + 1;
NOTIFYICONDATAA icon = {};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        Shell_NotifyIconA(NIM_DELETE, &icon);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    UINT keep = static_cast<UINT>(atoi(commandLine));
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "guibaseline";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "guibaseline", "GUI baseline", WS_CAPTION, 0, 0, 350, 166, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 16, 82, 318, 18, window,
                               reinterpret_cast<HMENU>(1), instance, nullptr);
    SendMessageA(bar, PBM_SETRANGE32, 0, 100);
    SendMessageA(bar, PBM_SETPOS, 100, 0);

    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayMessage;
    icon.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512)); // IDI_APPLICATION
    lstrcpynA(icon.szTip, "GUI baseline", sizeof icon.szTip);
    Shell_NotifyIconA(NIM_ADD, &icon);

    if (keep > 0)
        Sleep(keep);
    PostMessageA(window, WM_CLOSE, 0, 0);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
