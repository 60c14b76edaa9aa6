// Drawing: fonts and the device context of a WM_PAINT.
#pragma once

#include "wnd.h"

#include <windows.h>

class CFont {
public:
    CFont() = default;
    CFont(const CFont &) = delete;
    CFont &operator=(const CFont &) = delete;
    ~CFont() { DeleteObject(); }

    // A font of `tenthsOfPoint` tenths of a point in the face `face`, sized for `dc` (the
    // screen when null).
    BOOL CreatePointFont(int tenthsOfPoint, LPCSTR face, HDC dc = nullptr);
    BOOL DeleteObject();
    operator HFONT() const { return m_hObject; }

    HFONT m_hObject = nullptr;
};

// The font height in logical units for a point size at a device resolution: what
// CreatePointFont asks for.
int PointFontHeight(int tenthsOfPoint, int pixelsPerInch);

class CDC {
public:
    HDC m_hDC = nullptr;

    // Fills `rect` with `color` by an opaque text-background fill; the colour stays the
    // context's text background colour.
    void FillSolidRect(const RECT &rect, COLORREF color);
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    HFONT SelectObject(HFONT font) { return static_cast<HFONT>(::SelectObject(m_hDC, font)); }
    int DrawText(LPCSTR text, RECT *rect, UINT format) { return ::DrawTextA(m_hDC, text, -1, rect, format); }
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd *wnd);
    CPaintDC(const CPaintDC &) = delete;
    CPaintDC &operator=(const CPaintDC &) = delete;
    ~CPaintDC();

    PAINTSTRUCT m_ps;

private:
    HWND m_hWnd;
};
