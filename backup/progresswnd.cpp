#include "progresswnd.h"

#include "library.h"
#include "resource.h"

#include <shlwapi.h>
#include <string.h>

CProgressWnd g_progressWnd;

// The record sizes the shells of each generation read, as the 32-bit program passes them.
#if !defined(_WIN64)
static_assert(sizeof(NOTIFYICONDATAA) == 504, "tray record of shell 6");
static_assert(NOTIFYICONDATAA_V2_SIZE == 488, "tray record of shell 5");
static_assert(NOTIFYICONDATAA_V1_SIZE == 88, "tray record of older shells");
#endif

namespace {

const char kTitle[] = VAULTKEEP_PRODUCT_NAME;
const char kBanner[] = VAULTKEEP_PRODUCT_NAME " " VAULTKEEP_VERSION_TEXT "\n"
                       "Please keep the application closed meanwhile.";
const char kInitialTip[] = "Backing up application.";

const UINT kStatusId = 65535;
const UINT kProgressId = 1;
const UINT kHideId = 2;
const UINT_PTR kRefreshTimerId = 1;

void CopyTip(NOTIFYICONDATAA &nid, const char *tip)
{
    // One byte is kept for the terminator, and the cut does not split a double-byte character.
    size_t n = MultibyteCutLength(tip, sizeof nid.szTip - 1);
    memcpy(nid.szTip, tip, n);
    nid.szTip[n] = '\0';
}

} // namespace

// Version 4 and the 0 of an unknown version both get the smallest record, which carries the fields
// every later layout starts with.
DWORD NotifyIconRecordSize(DWORD shellMajor)
{
    if (shellMajor >= 6)
        return sizeof(NOTIFYICONDATAA);
    if (shellMajor == 5)
        return NOTIFYICONDATAA_V2_SIZE;
    return NOTIFYICONDATAA_V1_SIZE;
}

DWORD ShellMajorVersion()
{
    HMODULE shell = LoadSystemLibrary("shell32.dll");
    if (shell == nullptr)
        return 0;
    DWORD major = 0;
    DLLGETVERSIONPROC getVersion;
    DLLVERSIONINFO info = {};
    // DllGetVersion checks this size to learn which structure it was given, so it has to be set
    // before the call.
    info.cbSize = sizeof info;
    if (ResolveFunction(shell, "DllGetVersion", getVersion) && SUCCEEDED(getVersion(&info)))
        major = info.dwMajorVersion;
    FreeLibrary(shell);
    return major;
}

bool CProgressRecord::Reset(int low, int high)
{
    std::lock_guard<CLock> hold(m_lock);
    // The flag stays set until Take. Reset(0, 100) followed by Show with position 5 before the
    // window looks arrives as one set of values: range 0..100, position 5.
    m_values.rangeChanged = true;
    m_values.low = low;
    m_values.high = high;
    m_values.status.clear();
    m_values.position = 0;
    // Only the change from nothing pending to pending asks for a notice; further reports overwrite
    // the values under the notice already on its way.
    bool tell = !m_pending;
    m_pending = true;
    return tell;
}

bool CProgressRecord::Show(const char *status, const char *tip, int position)
{
    std::lock_guard<CLock> hold(m_lock);
    m_values.status = status;
    m_values.tip = tip;
    m_values.tipChanged = true;
    if (position >= 0)
        m_values.position = position;
    bool tell = !m_pending;
    m_pending = true;
    return tell;
}

bool CProgressRecord::Take(Values &values)
{
    std::lock_guard<CLock> hold(m_lock);
    if (!m_pending)
        return false;
    // Copying the values and clearing the flags happen under one lock. A report made just
    // afterwards finds nothing pending and asks for a new notice, so it cannot be lost.
    values = m_values;
    m_values.rangeChanged = false;
    m_values.tipChanged = false;
    m_pending = false;
    return true;
}

bool CProgressRecord::Pending() const
{
    std::lock_guard<CLock> hold(m_lock);
    return m_pending;
}

LRESULT CProgressWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_TRAYNOTIFY: OnTrayNotify(lParam); return 0;
    case WM_CLOSE: OnCloseRequest(); return 0;
    case WM_PROGRESSNOTICE: OnProgressNotice(wParam); return 0;
    case WM_TIMER: return OnRefreshTimer(wParam, lParam);
    case WM_COMMAND: OnCommand(wParam); break; // then the default handling
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

CProgressWnd::~CProgressWnd()
{
    m_font.DeleteObject();
    m_btnHide.DestroyWindow();
    m_progress.DestroyWindow();
    m_status.DestroyWindow();
    DestroyWindow();
}

BOOL CProgressWnd::Create(bool show)
{
    // Created without WS_VISIBLE, so nothing appears until the ShowWindow at the end. With `show`
    // false the tray icon is still added, and a double-click on it brings the window up.
    if (!CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr, nullptr), kTitle, WS_CAPTION, 0, 0,
                  350, 166, nullptr, nullptr))
        return FALSE;
    if (!m_font.CreatePointFont(85, "Tahoma"))
        return FALSE;
    if (!m_status.Create("", WS_CHILD | WS_VISIBLE, RECT{16, 64, 334, 80}, this, kStatusId))
        return FALSE;
    if (!m_progress.Create(WS_CHILD | WS_VISIBLE, RECT{16, 82, 334, 100}, this, kProgressId))
        return FALSE;
    if (!m_btnHide.Create("&Hide", WS_CHILD | WS_VISIBLE, RECT{270, 108, 334, 132}, this, kHideId))
        return FALSE;

    HINSTANCE instance = GetModuleHandleA(nullptr);
    HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_VAULTKEEP));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    m_status.SetFont(m_font, TRUE);
    m_btnHide.SetFont(m_font, TRUE);
    CenterWindow();

    memset(&m_nid, 0, sizeof m_nid);
    // The shell reads the record's layout from this size, so it must match the installed shell
    // version.
    m_nid.cbSize = NotifyIconRecordSize(ShellMajorVersion());
    m_nid.hWnd = m_hWnd;
    m_nid.uID = kTrayIconId;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = WM_TRAYNOTIFY;
    m_nid.hIcon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_VAULTKEEP), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    CopyTip(m_nid, kInitialTip);
    Shell_NotifyIconA(NIM_ADD, &m_nid);

    if (show)
        ShowWindow(SW_RESTORE);
    return TRUE;
}

void CProgressWnd::ResetProgress(int low, int high)
{
    Notify(m_record.Reset(low, high));
}

void CProgressWnd::ShowStatus(const char *statusText, const char *tipText, int position)
{
    Notify(m_record.Show(statusText, tipText, position));
}

void CProgressWnd::ShowLatestNow()
{
    // Bounded: a window thread that no longer serves messages must not hold the worker.
    DWORD_PTR unused;
    // Sent rather than posted, so the call returns after the handler has drawn the values or the
    // time is up. The 1 bypasses the refresh interval, which would otherwise leave the drawing to
    // the timer.
    if (m_hWnd != nullptr && m_record.Pending())
        SendMessageTimeoutA(m_hWnd, WM_PROGRESSNOTICE, 1, 0, SMTO_NORMAL, 2000, &unused);
}

void CProgressWnd::Notify(bool needed)
{
    if (m_hWnd == nullptr)
        return;
    // On the window's own thread the values are drawn at once, even if a notice is already pending
    // and `needed` is false.
    if (GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId())
        ShowLatest();
    else if (needed)
        PostMessage(WM_PROGRESSNOTICE);
}

// wParam 1: show now, whenever the last refresh was.
void CProgressWnd::OnProgressNotice(WPARAM wParam)
{
    // Unsigned subtraction stays right when the tick count wraps to 0. If 20 ms have passed, the
    // timer below is set for the remaining 30.
    DWORD since = GetTickCount() - m_lastShown;
    if (wParam == 0 && since < kProgressRefreshMs) {
        // Too soon after the last refresh: the timer shows whatever is latest then. The record
        // stays pending meanwhile, so the worker posts nothing more.
        if (!m_timerSet)
            m_timerSet = ::SetTimer(m_hWnd, kRefreshTimerId, kProgressRefreshMs - since, nullptr) != 0;
        // If no timer could be set, control falls through and draws now; otherwise the pending
        // values would have nothing left to show them.
        if (m_timerSet)
            return;
    }
    ShowLatest();
}

LRESULT CProgressWnd::OnRefreshTimer(WPARAM wParam, LPARAM lParam)
{
    if (wParam != kRefreshTimerId)
        return ::DefWindowProcA(m_hWnd, WM_TIMER, wParam, lParam);
    ShowLatest();
    return 0;
}

void CProgressWnd::ShowLatest()
{
    // This refresh covers what the timer was waiting for. Clearing the flag lets the next early
    // notice set a new one.
    if (m_timerSet) {
        ::KillTimer(m_hWnd, kRefreshTimerId);
        m_timerSet = false;
    }
    m_lastShown = GetTickCount();
    CProgressRecord::Values latest;
    // Nothing new is a normal case: after ShowLatestNow has drawn the values, the notice posted
    // earlier is still in the queue and leads here with an empty record.
    if (!m_record.Take(latest))
        return;
    // The range goes first, because the bar limits a position to the range it has at that moment.
    if (latest.rangeChanged)
        m_progress.SetRange32(latest.low, latest.high);
    m_status.SetWindowText(latest.status.c_str());
    m_progress.SetPos(latest.position);
    if (!latest.tipChanged)
        return;
    // The tip changes with the percentage only. Asking the shell again for the tip it shows
    // already is a round trip to another process and changes nothing on the screen, so only
    // a new tip goes to the shell.
    char shown[sizeof m_nid.szTip];
    // Saved before CopyTip overwrites it. Comparing the stored forms means two tips that differ
    // only beyond the cut count as the same.
    memcpy(shown, m_nid.szTip, sizeof shown);
    // False on the first tip after Create, which leaves three flags set, so that tip is sent
    // whatever it says. From then on the flags are NIF_TIP alone and an unchanged tip is skipped.
    bool tipOnly = m_nid.uFlags == NIF_TIP;
    m_nid.uFlags = NIF_TIP;
    CopyTip(m_nid, latest.tip.c_str());
    if (!tipOnly || strcmp(shown, m_nid.szTip) != 0)
        Shell_NotifyIconA(NIM_MODIFY, &m_nid);
}

void CProgressWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    dc.FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
    // Asks the window for the large icon that Create assigned, so no separate handle has to be
    // kept.
    dc.DrawIcon(16, 16, reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_BIG)));
    HFONT previous = dc.SelectObject(m_font);
    RECT banner = {client.left + 64, client.top + 12, client.right, client.bottom};
    dc.DrawText(kBanner, &banner, DT_WORDBREAK);
    // The previous font goes back in before the device context ends, so m_font is not left
    // selected in it.
    dc.SelectObject(previous);
}

void CProgressWnd::OnDestroy()
{
    // The shell finds the icon by window handle and ID, so the flags and tip changed since Create
    // do not matter here.
    Shell_NotifyIconA(NIM_DELETE, &m_nid);
}

void CProgressWnd::OnCommand(WPARAM wParam)
{
    if (LOWORD(wParam) == kHideId)
        ShowWindow(SW_HIDE);
}

void CProgressWnd::OnTrayNotify(LPARAM lParam)
{
    if (static_cast<UINT>(lParam) == WM_LBUTTONDBLCLK)
        ShowWindow(SW_RESTORE);
}

void CProgressWnd::OnCloseRequest()
{
    // Alt+F4 and the system menu's Close arrive here as WM_CLOSE too.
    if (m_bCloseAllowed)
        DestroyWindow();
}
