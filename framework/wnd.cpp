/*
 * Ties a CWnd to its HWND and, for classes from AfxRegisterWndClass, routes the window's messages
 * to the object's virtual WindowProc. CreateEx passes `this` to the system; AfxWndProc takes it
 * from WM_NCCREATE, keeps it in the window's user data and clears both links after WM_NCDESTROY. A
 * WindowProc must therefore leave GWLP_USERDATA alone and must not delete its object, which
 * AfxWndProc still uses afterwards.
 */
#include "wnd.h"

#include "winapp.h"

#include <stdio.h>

#include <mutex>
#include <set>
#include <string>

CWnd::~CWnd()
{
    // A control may have gone with its parent, leaving a stale handle here. The derived part of
    // the object is already destroyed, so messages sent now reach CWnd::WindowProc; a class that
    // must answer them itself has to destroy its window earlier.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        DestroyWindow();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU idOrMenu)
{
    HWND hwnd = ::CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent,
                                  idOrMenu, GetModuleHandleA(nullptr), this);
    if (hwnd == nullptr)
        return FALSE;
    m_hWnd = hwnd; // set already by AfxWndProc for the framework's own classes
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                    const RECT &rect, CWnd *parent, UINT id)
{
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, parent != nullptr ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CWnd::DestroyWindow()
{
    if (m_hWnd == nullptr)
        return FALSE;
    // Copied because AfxWndProc sets m_hWnd to null during the call.
    HWND hwnd = m_hWnd;
    BOOL done = ::DestroyWindow(hwnd);
    // A control of a system class never reaches AfxWndProc's WM_NCDESTROY, so let go here.
    if (done || !::IsWindow(hwnd))
        m_hWnd = nullptr;
    return done;
}

void CWnd::CenterWindow()
{
    RECT window, area;
    ::GetWindowRect(m_hWnd, &window);
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0))
        ::GetWindowRect(GetDesktopWindow(), &area);
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    // In a work area 1920 wide starting at 0, a window of 800 goes to 560; one wider than the area
    // starts left of it.
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::SetFont(HFONT font, BOOL redraw)
{
    // The font stays the caller's and must outlive its use by the window.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw, 0));
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd *wnd = reinterpret_cast<CWnd *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        wnd = static_cast<CWnd *>(reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams);
        if (wnd != nullptr) {
            wnd->m_hWnd = hwnd;
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wnd));
        }
    }
    // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet.
    if (wnd == nullptr)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        wnd->m_hWnd = nullptr;
        AfxWindowDestroyed(wnd);
    }
    return result;
}

LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon)
{
    static std::mutex lock;
    static std::set<std::string> names; // the set keeps each name's storage for the process
    char name[128];
    // The name spells out the settings, so equal settings find the same class.
    snprintf(name, sizeof name, "TesselWnd:%x:%p:%p:%p", classStyle, static_cast<void *>(cursor),
             static_cast<void *>(background), static_cast<void *>(icon));
    // Held through lookup, registration and insertion, so that two threads cannot both register
    // one name.
    std::lock_guard<std::mutex> guard(lock);
    auto it = names.find(name);
    if (it != names.end())
        return it->c_str();
    WNDCLASSA wc = {};
    wc.style = classStyle;
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = name;
    // On refusal nothing enters the set, so a later call tries again.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return names.insert(name).first->c_str();
}
