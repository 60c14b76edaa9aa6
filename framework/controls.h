// Child controls of the system's own window classes.
#pragma once

#include "wnd.h"

#include <commctrl.h>

class CStatic : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id);
};

class CButton : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id);
};

class CProgressCtrl : public CWnd {
public:
    // Registers the progress bar's class itself, so a caller needs no set-up of the common
    // controls first.
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, low, high); }
    // PBM_SETPOS answers with the position the bar had before, which is what the caller gets.
    int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, position)); }
};
