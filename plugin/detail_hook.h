// The detail list taking whole batches of lines on its own thread.
#pragma once

#include "frame.h"

// While it lives, the detail list of another thread (the installer's window thread, when the
// script runs on its own thread) takes DetailLinesMessage batches and inserts them itself, in
// slices of at most kSliceMilliseconds between which the window answers its other messages:
// one round trip per slice instead of one per line. It watches the messages sent on the list's
// thread (a WH_CALLWNDPROC hook of that thread) and leaves the list's window procedure as it
// is, so no code of the plug-in lies on that thread's stack under a modal loop (a context menu,
// a message box) that the list's procedure runs: the hook ends when the call that made it
// returns, whatever the window thread is doing, and nothing keeps the plug-in loaded after it.
// The hook is in place only while a slice waits to be taken (SendDetailLines puts it back
// before each, through ArmDetailListHook, and the slice takes it out before it inserts): every
// message of a hooked thread costs Wine several server round trips, and the list's thread
// would pay them for each line it inserts and for all its messages between batches.
// A list of the calling thread, no list, or a list that is gone is left as it is;
// SendDetailLines then inserts directly or line by line.
class DetailListHook {
public:
    explicit DetailListHook(HWND listView);
    ~DetailListHook();
    DetailListHook(const DetailListHook &) = delete;
    DetailListHook &operator=(const DetailListHook &) = delete;

    // True while the list's batches are taken on its thread.
    bool Hooked() const { return m_hooked; }

private:
    bool m_hooked = false;
};
