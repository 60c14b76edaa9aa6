// Windows of the framework: a CWnd wraps one HWND; a message map routes messages to handlers.
#pragma once

#include "object.h"
#include "text.h"

#include <windows.h>

class CWnd;

typedef void (CWnd::*AfxVoidHandler)();
typedef LRESULT (CWnd::*AfxParamsHandler)(WPARAM, LPARAM);

// One message and its handler: either a handler without arguments (the window's answer is 0)
// or one that takes the message's parameters and gives the answer.
struct CMessageMapEntry {
    UINT nMessage; // 0 ends a map
    AfxVoidHandler pfnVoid;
    AfxParamsHandler pfnParams;
};

struct CMessageMap {
    const CMessageMap *pBaseMap;
    const CMessageMapEntry *lpEntries;
};

// In the class body of a window class that handles messages of its own.
#define DECLARE_MESSAGE_MAP()                                \
protected:                                                   \
    static const CMessageMap *GetThisMessageMap();           \
    const CMessageMap *GetMessageMap() const override;

// In one source file: the class's entries, searched before those of its base.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const CMessageMap *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const CMessageMap *theClass::GetThisMessageMap()                                    \
    {                                                                                   \
        using ThisClass [[maybe_unused]] = theClass;                                    \
        using TheBaseClass = baseClass;                                                 \
        static const CMessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                           \
            {0, nullptr, nullptr}};                                                 \
        static const CMessageMap map = {TheBaseClass::GetThisMessageMap(), entries}; \
        return &map;                                                                \
    }

#define ON_WM_PAINT() {WM_PAINT, static_cast<AfxVoidHandler>(&ThisClass::OnPaint), nullptr},
#define ON_WM_DESTROY() {WM_DESTROY, static_cast<AfxVoidHandler>(&ThisClass::OnDestroy), nullptr},
#define ON_MESSAGE(message, handler) {message, nullptr, static_cast<AfxParamsHandler>(&ThisClass::handler)},

class CWnd : public CObject {
public:
    CWnd() = default;
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;
    ~CWnd() override;

    // Creates the window. With a class registered by AfxRegisterWndClass the window's
    // messages come to WindowProc; with a system class (a control) they do not.
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU idOrMenu);
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                  const RECT &rect, CWnd *parent, UINT id);
    BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    // Centres the window on the work area of the screen.
    void CenterWindow();
    void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
    CString GetWindowText() const;
    void GetClientRect(RECT *rect) const { ::GetClientRect(m_hWnd, rect); }
    void SetFont(HFONT font, BOOL redraw = TRUE);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }

    // Routes a message: the message map first, then WM_COMMAND to OnCommand, then the
    // system's default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A command from a control or menu; TRUE when it was handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

protected:
    static const CMessageMap *GetThisMessageMap();
    virtual const CMessageMap *GetMessageMap() const;

    void OnDestroy();

    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
};

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers (once) a window class with the framework's window procedure and these settings,
// and returns its name.
LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                           HICON icon = nullptr);
