// The progress window: banner, status line, progress bar, Hide button and a tray icon that
// brings a hidden window back.
#pragma once

#include "controls.h"
#include "gdi.h"
#include "wnd.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>

// The tray callback message: the shell reports mouse messages on the icon with it.
const UINT WM_TRAYNOTIFY = WM_APP + 1;
const UINT kTrayIconId = 777;

// The size of the tray record the shell of major version `shellMajor` reads (0: no version).
DWORD NotifyIconRecordSize(DWORD shellMajor);
// The shell's major version from shell32's DllGetVersion; 0 when it offers none.
DWORD ShellMajorVersion();

class CProgressWnd : public CWnd {
public:
    ~CProgressWnd() override;

    // Creates the window with its font, controls, icon and tray icon; shows it when `show` is
    // set. Nonzero when the window, the font and the three controls were created.
    BOOL Create(bool show);
    // Sets the bar's range to low..high, its position to 0 and the status line to empty.
    void ResetProgress(int low, int high);
    // Shows `statusText` in the status line, moves the bar to `position` and sets the tray
    // tip to `tipText` (cut to 127 bytes). Callable from the worker thread.
    void ShowStatus(const char *statusText, const char *tipText, int position);

    // While the worker works, close requests from outside (WM_CLOSE, Alt+F4, End task) are
    // refused: the run ends only by the worker's own close, after its last step.
    void RefuseCloseRequests() { m_bCloseAllowed = false; }
    // The worker's last step: from now on WM_CLOSE closes the window. Callable from any thread.
    void AllowClose() { m_bCloseAllowed = true; }

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CButton m_btnHide;
    CProgressCtrl m_progress;
    CStatic m_status;
    CFont m_font;
    NOTIFYICONDATAA m_nid = {};

protected:
    void OnPaint();
    void OnDestroy();
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnCloseRequest(WPARAM wParam, LPARAM lParam);

    std::atomic<bool> m_bCloseAllowed{true};

    DECLARE_MESSAGE_MAP()
};

// The run's one progress window, the application's main window.
extern CProgressWnd g_progressWnd;
