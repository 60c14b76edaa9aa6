#include "progresswnd.h"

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

void CopyTip(NOTIFYICONDATAA &nid, const char *tip)
{
    size_t n = MultibyteCutLength(tip, sizeof nid.szTip - 1);
    memcpy(nid.szTip, tip, n);
    nid.szTip[n] = '\0';
}

} // namespace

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
    HMODULE shell = LoadLibraryA("shell32.dll");
    if (shell == nullptr)
        return 0;
    DWORD major = 0;
    auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "DllGetVersion")));
    DLLVERSIONINFO info = {};
    info.cbSize = sizeof info;
    if (getVersion != nullptr && SUCCEEDED(getVersion(&info)))
        major = info.dwMajorVersion;
    FreeLibrary(shell);
    return major;
}

BEGIN_MESSAGE_MAP(CProgressWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_TRAYNOTIFY, OnTrayNotify)
    ON_MESSAGE(WM_CLOSE, OnCloseRequest)
END_MESSAGE_MAP()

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
    m_progress.SetRange32(low, high);
    m_progress.SetPos(0);
    m_status.SetWindowText("");
}

void CProgressWnd::ShowStatus(const char *statusText, const char *tipText, int position)
{
    m_status.SetWindowText(statusText);
    m_progress.SetPos(position);
    // The tip changes with the percentage only. Asking the shell again for the tip it shows
    // already is a round trip to another process per file or block and changes nothing on
    // the screen, so only a new tip goes to the shell.
    char shown[sizeof m_nid.szTip];
    memcpy(shown, m_nid.szTip, sizeof shown);
    bool tipOnly = m_nid.uFlags == NIF_TIP;
    m_nid.uFlags = NIF_TIP;
    CopyTip(m_nid, tipText);
    if (!tipOnly || strcmp(shown, m_nid.szTip) != 0)
        Shell_NotifyIconA(NIM_MODIFY, &m_nid);
}

void CProgressWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    dc.FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
    dc.DrawIcon(16, 16, reinterpret_cast<HICON>(SendMessage(WM_GETICON, ICON_BIG)));
    HFONT previous = dc.SelectObject(m_font);
    RECT banner = {client.left + 64, client.top + 12, client.right, client.bottom};
    dc.DrawText(kBanner, &banner, DT_WORDBREAK);
    dc.SelectObject(previous);
}

void CProgressWnd::OnDestroy()
{
    CWnd::OnDestroy();
    Shell_NotifyIconA(NIM_DELETE, &m_nid);
}

BOOL CProgressWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == kHideId)
        ShowWindow(SW_HIDE);
    return CWnd::OnCommand(wParam, lParam);
}

LRESULT CProgressWnd::OnTrayNotify(WPARAM, LPARAM lParam)
{
    if (static_cast<UINT>(lParam) == WM_LBUTTONDBLCLK)
        ShowWindow(SW_RESTORE);
    return 0;
}

LRESULT CProgressWnd::OnCloseRequest(WPARAM, LPARAM)
{
    // Alt+F4 and the system menu's Close arrive here as WM_CLOSE too.
    if (m_bCloseAllowed)
        DestroyWindow();
    return 0;
}
