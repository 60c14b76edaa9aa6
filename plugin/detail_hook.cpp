#include "detail_hook.h"

namespace {

// One list is hooked at a time: an installer runs one plug-in call at a time. Written by the
// thread that hooks, read by the list's thread.
HWND volatile HookedList;
UINT LinesMessage;
DWORD ListThread;
// The hook while it is in place: put there before each slice is sent, taken out by the slice.
void *volatile Hook;
// Calls of the hook procedure in progress: the hook's end waits for them to return before the
// plug-in may be unloaded.
LONG volatile InHook;

// On either thread: takes the hook out of the list's thread. One that cannot be taken out here
// stays in place for the hooking thread to take out at the end.
void TakeHookOut()
{
    HHOOK hook = static_cast<HHOOK>(InterlockedExchangePointer(&Hook, nullptr));
    if (hook != nullptr && !UnhookWindowsHookEx(hook))
        InterlockedExchangePointer(&Hook, hook);
}

LRESULT CALLBACK WatchListMessages(int code, WPARAM wParam, LPARAM lParam);

// On the hooking thread: puts the hook in place unless it is; false once the list is no longer
// hooked, or when the system refuses.
bool PutHookIn()
{
    if (HookedList == nullptr)
        return false;
    if (Hook != nullptr)
        return true;
    HHOOK hook = SetWindowsHookEx(WH_CALLWNDPROC, &WatchListMessages, nullptr, ListThread);
    if (hook == nullptr)
        return false;
    InterlockedExchangePointer(&Hook, hook);
    return true;
}

LRESULT CALLBACK WatchListMessages(int code, WPARAM wParam, LPARAM lParam)
{
    InterlockedIncrement(&InHook);
    // The other hooks of the thread first: they see the message as it was sent.
    LRESULT result = CallNextHookEx(nullptr, code, wParam, lParam);
    const CWPSTRUCT *call = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && call != nullptr && call->message == LinesMessage && call->lParam != 0 &&
        call->hwnd == HookedList) {
        // Out while the slice goes in: under a hook every message of the thread, one per line
        // inserted and the list's notice of it to its parent, costs Wine several server round
        // trips, which made the insertion 3 to 5 times slower than without it.
        TakeHookOut();
        InsertDetailSlice(call->hwnd, reinterpret_cast<DetailBatch *>(call->lParam));
    }
    InterlockedDecrement(&InHook);
    return result;
}

} // namespace

DetailListHook::DetailListHook(HWND listView)
{
    if (listView == nullptr || HookedList != nullptr)
        return;
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(listView, &process);
    if (thread == 0 || thread == GetCurrentThreadId() || process != GetCurrentProcessId())
        return;
    LinesMessage = DetailLinesMessage();
    HookedList = listView; // before the hook is in place: the list's thread may call it at once
    ListThread = thread;
    if (!PutHookIn()) {
        HookedList = nullptr;
        return;
    }
    m_hooked = true;
    ArmDetailListHook = &PutHookIn;
}

DetailListHook::~DetailListHook()
{
    if (!m_hooked)
        return;
    ArmDetailListHook = nullptr;
    HookedList = nullptr;
    TakeHookOut();
    // A call that began before the hook was taken out returns within a few instructions: the
    // procedure never waits and runs nothing of the window's own.
    while (InHook > 0)
        Sleep(0);
}
