// The progress window: banner, status line, progress bar, Hide button and a tray icon that
// brings a hidden window back.
#pragma once

#include "controls.h"
#include "gdi.h"
#include "sync.h"
#include "wnd.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <string>

// The tray callback message: the shell reports mouse messages on the icon with it.
const UINT WM_TRAYNOTIFY = WM_APP + 1;
const UINT kTrayIconId = 777;

// The window is told of new progress with this message, posted only while none is pending.
const UINT WM_PROGRESSNOTICE = WM_APP + 2;
// The window shows new progress at most this often; a person reads nothing faster.
const UINT kProgressRefreshMs = 50;

// The progress the worker reported last, held for the window. The worker writes into it without
// waiting for the window; the window takes the latest values when it is told, so values that
// came and went in between (nobody could have read them) are skipped, the last ones never.
class CProgressRecord {
public:
    struct Values {
        bool rangeChanged = false; // a reset since the last take: range low..high
        int low = 0;
        int high = 0;
        bool tipChanged = false;   // a status since the last take brought this tip
        std::string status;
        std::string tip;
        int position = 0;
    };

    // Both return true when the window must be told: no notice of earlier values is pending.
    // A reset sets the range, position 0 and the empty status, and leaves the tip.
    bool Reset(int low, int high);
    // A negative position leaves the bar where it is.
    bool Show(const char *status, const char *tip, int position);
    // The latest values and what changed since the last take; false when nothing did.
    // Clears the pending notice.
    bool Take(Values &values);
    bool Pending() const;

private:
    mutable CLock m_lock;
    Values m_values;
    bool m_pending = false;
};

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
    // tip to `tipText` (cut to 127 bytes); a negative `position` leaves the bar where it is.
    // From the worker thread both return at once: the window shows the latest values within
    // kProgressRefreshMs.
    void ShowStatus(const char *statusText, const char *tipText, int position);
    // Waits until the window shows the latest values (before a box that stops the run, so the
    // status line tells where it stopped). From the worker thread.
    void ShowLatestNow();
    // Whether reported values are still to be shown.
    bool UpdatePending() const { return m_record.Pending(); }

    // While the worker works, close requests from outside (WM_CLOSE, Alt+F4, End task) are
    // refused: the run ends only by the worker's own close, after its last step.
    void RefuseCloseRequests() { m_bCloseAllowed = false; }
    // The worker's last step: from now on WM_CLOSE closes the window. Callable from any thread.
    void AllowClose() { m_bCloseAllowed = true; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CButton m_btnHide;
    CProgressCtrl m_progress;
    CStatic m_status;
    CFont m_font;
    NOTIFYICONDATAA m_nid = {};

protected:
    void OnPaint();
    void OnDestroy();
    void OnCommand(WPARAM wParam);
    void OnTrayNotify(LPARAM lParam);
    void OnCloseRequest();
    void OnProgressNotice(WPARAM wParam);
    LRESULT OnRefreshTimer(WPARAM wParam, LPARAM lParam);

    std::atomic<bool> m_bCloseAllowed{true};

private:
    // Tells the window of new values, or shows them at once on the window's own thread.
    void Notify(bool needed);
    void ShowLatest();

    CProgressRecord m_record;
    DWORD m_lastShown = 0; // tick count of the last refresh (window thread)
    bool m_timerSet = false;
};

// The run's one progress window, the application's main window.
extern CProgressWnd g_progressWnd;
