#include "detail_hook.h"

namespace {

// One list is hooked at a time: an installer runs one plug-in call at a time. Written by the
// thread that hooks, read by the list's thread.
HWND HookedList;
WNDPROC ListProcedure; // the list's procedure before the hook, which gets every other message
UINT LinesMessage;
// Calls of ListProcedure in progress under the hook (the list's thread only): the hook's code
// is still on that thread's stack while it is above 0.
int Depth;
// The hook could not be taken out of the list's chain (a procedure put above it meanwhile), or
// its code was still on the stack: it stays, passing every message on, and so does this module.
bool Stays;

LRESULT CALLBACK HookedListProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void KeepModuleLoaded()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&HookedListProcedure), &self);
}

// On the list's thread: puts the list's own procedure back.
void Unhook(HWND hwnd)
{
    HookedList = nullptr;
    bool ours = GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&HookedListProcedure);
    if (ours)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProcedure));
    if (!ours || Depth > 0) {
        Stays = true;
        KeepModuleLoaded();
    }
}

LRESULT CALLBACK HookedListProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC next = ListProcedure;
    if (message == LinesMessage && hwnd == HookedList) {
        if (lParam == 0) {
            Unhook(hwnd);
        } else {
            InsertDetailLines(hwnd, reinterpret_cast<const TCHAR *>(lParam), static_cast<int>(wParam));
        }
        return kDetailLinesTaken;
    }
    if (message == WM_NCDESTROY && hwnd == HookedList)
        Unhook(hwnd);
    ++Depth;
    LRESULT result = CallWindowProcW(next, hwnd, message, wParam, lParam);
    --Depth;
    return result;
}

} // namespace

DetailListHook::DetailListHook(HWND listView)
{
    if (listView == nullptr || HookedList != nullptr || Stays)
        return;
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(listView, &process);
    if (thread == 0 || thread == GetCurrentThreadId() || process != GetCurrentProcessId())
        return;
    LinesMessage = DetailLinesMessage();
    // Set before the hook is in place: the list's thread may call it at once.
    ListProcedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(listView, GWLP_WNDPROC));
    HookedList = listView;
    LONG_PTR before = SetWindowLongPtrW(listView, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookedListProcedure));
    if (before == 0) {
        HookedList = nullptr; // refused, or the list is gone
        return;
    }
    ListProcedure = reinterpret_cast<WNDPROC>(before);
    m_listView = listView;
}

DetailListHook::~DetailListHook()
{
    // On the list's thread, between two of its messages: the hook's code is not running there
    // then, unless the list's procedure is itself waiting further down that thread's stack.
    // A list destroyed meanwhile was unhooked by its WM_NCDESTROY and takes no message.
    if (m_listView != nullptr)
        SendMessageW(m_listView, LinesMessage, 0, 0);
}
