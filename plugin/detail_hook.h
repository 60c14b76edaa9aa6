// The detail list taking whole batches of lines on its own thread.
#pragma once

#include "frame.h"

// While it lives, the detail list of another thread (the installer's window thread, when the
// script runs on its own thread) takes DetailLinesMessage batches and inserts them itself: one
// round trip per batch instead of one per line. It hooks the list's window procedure and puts
// the procedure back when it ends, on the list's own thread, before the call that made it
// returns: the installer may unload the plug-in after every call. A list of the calling thread,
// no list, or a list that is gone is left as it is; SendDetailLines then inserts directly or
// line by line.
class DetailListHook {
public:
    explicit DetailListHook(HWND listView);
    ~DetailListHook();
    DetailListHook(const DetailListHook &) = delete;
    DetailListHook &operator=(const DetailListHook &) = delete;

    // True while the list's window procedure is the hook's.
    bool Hooked() const { return m_listView != nullptr; }

private:
    HWND m_listView = nullptr;
};
