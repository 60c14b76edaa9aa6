/*
 * Creates fonts sized by point, fills rectangles and brackets a paint between BeginPaint and
 * EndPaint. CFont owns one handle, which a new font replaces.
 */
#include "gdi.h"

#include <string.h>

int PointFontHeight(int tenthsOfPoint, int pixelsPerInch)
{
    // For 90 tenths at 96 pixels per inch: 90 * 96 / 720 = 12, returned as -12; negative asks for
    // character height without internal leading.
    int height = MulDiv(tenthsOfPoint, pixelsPerInch, 720);
    return -(height < 0 ? -height : height);
}

BOOL CFont::CreatePointFont(int tenthsOfPoint, LPCSTR face, HDC dc)
{
    HDC screen = dc != nullptr ? dc : GetDC(nullptr);
    LOGFONTA lf = {};
    lf.lfHeight = PointFontHeight(tenthsOfPoint, GetDeviceCaps(screen, LOGPIXELSY));
    lf.lfCharSet = DEFAULT_CHARSET;
    // The zeroed structure supplies the terminator when the name is cut.
    strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    if (dc == nullptr)
        ReleaseDC(nullptr, screen);
    DeleteObject();
    m_hObject = CreateFontIndirectA(&lf);
    return m_hObject != nullptr;
}

BOOL CFont::DeleteObject()
{
    if (m_hObject == nullptr)
        return FALSE;
    BOOL done = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return done;
}

void CDC::FillSolidRect(const RECT &rect, COLORREF color)
{
    ::SetBkColor(m_hDC, color);
    ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

CPaintDC::CPaintDC(CWnd *wnd) : m_hWnd(wnd->m_hWnd)
{
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
}
