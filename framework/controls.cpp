#include "controls.h"

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id)
{
    return CreateEx(0, "STATIC", text, style, rect, parent, id);
}

BOOL CButton::Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id)
{
    return CreateEx(0, "BUTTON", text, style, rect, parent, id);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id)
{
    // The progress bar's class lives in the common controls, registered on demand.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    return CreateEx(0, PROGRESS_CLASSA, nullptr, style, rect, parent, id);
}
