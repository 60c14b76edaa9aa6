// The progress window in this process: layout, fonts, icons, hiding and restoring, progress
// and tray tip, and its end.
#include "gdi_device.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "resource.h"
#include "testsupport.h"
#include "winapp.h"
#include "worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct Child {
    const char *cls;
    int id;
    RECT rect;
    const char *text;
};

RECT ClientRectOf(HWND child)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Runs `work` on another thread while this thread serves the window's messages.
template <typename F>
void OnWorker(F work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    while (!done) {
        Pump();
        Sleep(5);
    }
    t.join();
}

// Runs `work` as OnWorker does, then serves the window until it shows what was reported.
template <typename F>
void ReportFromWorker(CProgressWnd &wnd, F work)
{
    OnWorker(work);
    while (wnd.UpdatePending()) {
        Pump();
        Sleep(5);
    }
}

int CountQueued(HWND w, UINT message)
{
    int n = 0;
    MSG msg;
    while (PeekMessageA(&msg, w, message, message, PM_REMOVE))
        ++n;
    for (int i = 0; i < n; ++i)
        PostMessageA(w, message, 0, 0);
    return n;
}

} // namespace

TEST(ProgressWindow, LayoutIdsClassesTextsAndStyles)
{
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(true));
    HWND w = wnd.m_hWnd;
    RECT rect;
    GetWindowRect(w, &rect);
    EXPECT_EQ(rect.right - rect.left, 350);
    EXPECT_EQ(rect.bottom - rect.top, 166);
    EXPECT_EQ(TextOf(w), "Tessel Backup Utility");
    LONG style = GetWindowLongA(w, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD | WS_POPUP), 0);
    EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetParent(w), nullptr);
    EXPECT_EQ(GetMenu(w), nullptr);
    EXPECT_EQ(GetClassLongPtrA(w, GCL_STYLE), 0u);
    EXPECT_EQ(GetClassLongPtrA(w, GCLP_HCURSOR), 0u);
    EXPECT_EQ(GetClassLongPtrA(w, GCLP_HBRBACKGROUND), 0u);
    EXPECT_EQ(GetClassLongPtrA(w, GCLP_HICON), 0u);

    const Child children[] = {
        {"Static", 65535, {16, 64, 334, 80}, ""},
        {"msctls_progress32", 1, {16, 82, 334, 100}, ""},
        {"Button", 2, {270, 108, 334, 132}, "&Hide"},
    };
    HWND c = GetWindow(w, GW_CHILD);
    for (const Child &want : children) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ClassOf(c), want.cls);
        EXPECT_EQ(GetDlgCtrlID(c), want.id);
        RECT r = ClientRectOf(c);
        EXPECT_TRUE(EqualRect(&r, &want.rect)) << want.cls << ": " << r.left << "," << r.top << "," << r.right << ","
                                               << r.bottom;
        EXPECT_EQ(TextOf(c), want.text);
        LONG cs = GetWindowLongA(c, GWL_STYLE);
        EXPECT_EQ(cs & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(cs & (WS_TABSTOP | 0xFFFF), 0) << want.cls; // no tab stop, default kind
        c = GetWindow(c, GW_HWNDNEXT);
    }
    EXPECT_EQ(c, nullptr);

    // Centred on the work area.
    RECT area;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    EXPECT_LE(abs((rect.left + rect.right) - (area.left + area.right)), 1);
    EXPECT_LE(abs((rect.top + rect.bottom) - (area.top + area.bottom)), 1);
}

TEST(ProgressWindow, StatusLineAndButtonUseTahomaAtEightAndAHalfPoints)
{
    SKIP_WITHOUT_GDI_DEVICE();
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(false));
    HDC screen = GetDC(nullptr);
    int height = PointFontHeight(85, GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    for (HWND c : {wnd.m_status.m_hWnd, wnd.m_btnHide.m_hWnd}) {
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font, wnd.m_font.m_hObject);
        LOGFONTA lf = {};
        ASSERT_TRUE(GetObjectA(font, sizeof lf, &lf));
        EXPECT_STREQ(lf.lfFaceName, "Tahoma");
        EXPECT_EQ(lf.lfHeight, height);
    }
    EXPECT_EQ(height, -11); // at the usual 96 dots per inch
}

TEST(ProgressWindow, IconsAndTrayRecord)
{
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(false));
    const NOTIFYICONDATAA &nid = wnd.m_nid;
    EXPECT_EQ(nid.cbSize, NotifyIconRecordSize(ShellMajorVersion()));
    EXPECT_EQ(nid.hWnd, wnd.m_hWnd);
    EXPECT_EQ(nid.uID, 777u);
    EXPECT_EQ(nid.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(nid.uCallbackMessage, static_cast<UINT>(WM_APP + 1));
    EXPECT_STREQ(nid.szTip, "Backing up application.");
    EXPECT_EQ(nid.dwState, 0u);
    EXPECT_EQ(nid.szInfo[0], '\0');

    SKIP_WITHOUT_GDI_DEVICE();
    EXPECT_NE(nid.hIcon, nullptr);
    HICON big = reinterpret_cast<HICON>(SendMessageA(wnd.m_hWnd, WM_GETICON, ICON_BIG, 0));
    HICON small = reinterpret_cast<HICON>(SendMessageA(wnd.m_hWnd, WM_GETICON, ICON_SMALL, 0));
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(big, small);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(big, &info));
    BITMAP bm = {};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, GetSystemMetrics(SM_CXICON));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST(ProgressWindow, HideButtonHidesAndTrayDoubleClickRestores)
{
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(false));
    HWND w = wnd.m_hWnd;
    EXPECT_FALSE(IsWindowVisible(w));
    for (UINT ignored : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEMOVE, WM_RBUTTONDBLCLK}) {
        EXPECT_EQ(SendMessageA(w, WM_APP + 1, 777, ignored), 0);
        EXPECT_FALSE(IsWindowVisible(w)) << ignored;
    }
    EXPECT_EQ(SendMessageA(w, WM_APP + 1, 0, WM_LBUTTONDBLCLK), 0);
    EXPECT_TRUE(IsWindowVisible(w));
    SendMessageA(wnd.m_btnHide.m_hWnd, BM_CLICK, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_TRUE(IsWindow(w));
    SendMessageA(w, WM_APP + 1, 777, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(w));
    // Other commands leave the window as it is.
    SendMessageA(w, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindowVisible(w));
}

TEST(ProgressWindow, ResetProgressAndShowStatusFromTheWorker)
{
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(false));
    HWND bar = wnd.m_progress.m_hWnd;
    ReportFromWorker(wnd, [&] { wnd.ShowStatus("C:\\app\\a.ini", "Zipping: 0% Complete", 3); });
    EXPECT_EQ(TextOf(wnd.m_status.m_hWnd), "C:\\app\\a.ini");
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
    EXPECT_STREQ(wnd.m_nid.szTip, "Zipping: 0% Complete");
    EXPECT_EQ(wnd.m_nid.uFlags, static_cast<UINT>(NIF_TIP));

    ReportFromWorker(wnd, [&] { wnd.ResetProgress(0, 100); });
    PBRANGE range = {};
    SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(TextOf(wnd.m_status.m_hWnd), "");

    std::string tip(200, 't');
    tip[126] = 'X';
    ReportFromWorker(wnd, [&] { wnd.ShowStatus("s", tip.c_str(), 50); });
    EXPECT_EQ(std::string(wnd.m_nid.szTip), tip.substr(0, 127));
}

// The worker reports and goes on while the window's thread is busy elsewhere (here: joining the
// worker, serving nothing); one notice waits in the queue, and the window then shows the last
// values of each phase.
TEST(ProgressWindow, WorkerNeverWaitsForTheWindowAndTheLastValuesShow)
{
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(false));
    const int count = 2000;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            std::string path = "C:\\app\\file" + std::to_string(i) + ".dat";
            std::string tip = "Zipping: " + std::to_string(i * 100 / count) + "% Complete";
            wnd.ShowStatus(path.c_str(), tip.c_str(), i);
        }
        wnd.ResetProgress(0, 100);
        wnd.ShowStatus("Connecting to ftp.example.com", "Connecting to ftp.example.com", 0);
        wnd.ShowStatus("64000 of 64000 bytes transferred", "Uploading: 100% Complete", 100);
        wnd.ShowStatus("Done", "Done", 100);
    });
    worker.join();
    EXPECT_EQ(CountQueued(wnd.m_hWnd, WM_PROGRESSNOTICE), 1);
    while (wnd.UpdatePending()) {
        Pump();
        Sleep(5);
    }
    HWND bar = wnd.m_progress.m_hWnd;
    PBRANGE range = {};
    SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(TextOf(wnd.m_status.m_hWnd), "Done");
    EXPECT_STREQ(wnd.m_nid.szTip, "Done");
}

// "Done" only for an archive that is on the server: a refused connection ends the upload on
// "Upload failed", the bar left where it was.
TEST(UploadStatus, AFailedUploadEndsOnUploadFailedNeverOnDone)
{
    TempFolder dir("upload-status");
    std::string archive = dir / "backup.zip";
    ASSERT_TRUE(WriteBytes(archive, "PK\x05\x06" + std::string(18, '\0')));
    CWinApp app;
    app.m_strExeName = "vaultkeep";
    ASSERT_TRUE(g_progressWnd.Create(false));
    app.m_pMainWnd = &g_progressWnd;
    SetQuietRun(true);
    RunPlan &plan = g_options.m_plan;
    plan = RunPlan();
    plan.archivePath = archive.c_str();
    plan.m_strFtp = "127.0.0.1:1"; // nothing listens on port 1: the connection is refused
    plan.ftpHost = "127.0.0.1";
    plan.ftpPort = 1;
    plan.user = "backup";
    plan.password = "secret";
    plan.timeoutSeconds = 60;
    UploadOutcome outcome;
    OnWorker([&] { outcome = UploadBackupArchive("backup.zip"); });
    while (g_progressWnd.UpdatePending()) {
        Pump();
        Sleep(5);
    }
    EXPECT_FALSE(outcome.uploaded);
    EXPECT_EQ(TextOf(g_progressWnd.m_status.m_hWnd), "Upload failed");
    EXPECT_STREQ(g_progressWnd.m_nid.szTip, "Upload failed");
    EXPECT_EQ(SendMessageA(g_progressWnd.m_progress.m_hWnd, PBM_GETPOS, 0, 0), 0);
    plan = RunPlan();
    SetQuietRun(false);
    app.m_pMainWnd = nullptr;
    g_progressWnd.DestroyWindow();
}

// What the window takes from the record after each sequence of reports.
TEST(ProgressRecord, TheWindowTakesTheLatestValuesAndIsToldOnce)
{
    CProgressRecord record;
    CProgressRecord::Values v;
    EXPECT_FALSE(record.Take(v));

    EXPECT_TRUE(record.Show("a", "Zipping: 0% Complete", 0));
    EXPECT_FALSE(record.Show("b", "Zipping: 50% Complete", 1)); // a notice is pending already
    EXPECT_TRUE(record.Pending());
    ASSERT_TRUE(record.Take(v));
    EXPECT_FALSE(record.Pending());
    EXPECT_FALSE(v.rangeChanged);
    EXPECT_TRUE(v.tipChanged);
    EXPECT_EQ(v.status, "b");
    EXPECT_EQ(v.tip, "Zipping: 50% Complete");
    EXPECT_EQ(v.position, 1);
    EXPECT_FALSE(record.Take(v));

    // A reset alone: new range, position 0, empty status, the tip as it was.
    EXPECT_TRUE(record.Reset(0, 100));
    ASSERT_TRUE(record.Take(v));
    EXPECT_TRUE(v.rangeChanged);
    EXPECT_EQ(v.high, 100);
    EXPECT_EQ(v.status, "");
    EXPECT_EQ(v.position, 0);
    EXPECT_FALSE(v.tipChanged);
    EXPECT_EQ(v.tip, "Zipping: 50% Complete");

    // A status, a reset and a status of the next phase between two takes: the next phase's
    // range with its first status.
    record.Show("last file", "Zipping: 99% Complete", 9);
    record.Reset(0, 100);
    record.Show("Connecting to host", "Connecting to host", 0);
    ASSERT_TRUE(record.Take(v));
    EXPECT_TRUE(v.rangeChanged);
    EXPECT_TRUE(v.tipChanged);
    EXPECT_EQ(v.status, "Connecting to host");
    EXPECT_EQ(v.tip, "Connecting to host");

    // A status then a reset: the reset wins, the status's tip stays.
    record.Show("x", "Uploading: 7% Complete", 7);
    record.Reset(0, 5);
    ASSERT_TRUE(record.Take(v));
    EXPECT_EQ(v.status, "");
    EXPECT_EQ(v.position, 0);
    EXPECT_EQ(v.high, 5);
    EXPECT_TRUE(v.tipChanged);
    EXPECT_EQ(v.tip, "Uploading: 7% Complete");
}

TEST(ProgressWindow, CloseFromAnotherThreadEndsTheMessageLoopWithZero)
{
    CWinApp app;
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(true));
    app.m_pMainWnd = &wnd;
    HWND w = wnd.m_hWnd;
    std::thread closer([w] { PostMessageA(w, WM_CLOSE, 0, 0); });
    closer.join();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // The tray icon is gone: it can no longer be changed.
    NOTIFYICONDATAA nid = wnd.m_nid;
    nid.hWnd = w;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
}

TEST(ProgressWindow, CloseRequestsWaitForTheWorkersOwnClose)
{
    CWinApp app;
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(true));
    app.m_pMainWnd = &wnd;
    HWND w = wnd.m_hWnd;
    wnd.RefuseCloseRequests();
    // From outside: a close message, Alt+F4 or the system menu's Close, End task.
    SendMessageA(w, WM_CLOSE, 0, 0);
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(w));
    // The worker's last step: it allows the close, then posts it.
    std::thread worker([&wnd, w] {
        wnd.AllowClose();
        PostMessageA(w, WM_CLOSE, 0, 0);
    });
    worker.join();
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(IsWindow(w));
}

namespace {

struct BoxSeen {
    std::string title, text, owner, ownerStatus;
    std::wstring wideText;
    int buttons = 0;
    bool hasCancel = false;
};

// A visible box of this process with the given title. Only this process's boxes count: the
// test programs run side by side on one desktop, and pressing another one's box would leave
// this one's worker waiting for good.
HWND FindOwnBox(const char *title)
{
    HWND box = nullptr;
    while ((box = FindWindowExA(nullptr, box, "#32770", title)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(box))
            return box;
    }
    return nullptr;
}

// Waits for a message box of this process, reads it and presses its first button.
BoxSeen ReadAndCloseBox(const char *title)
{
    BoxSeen seen;
    HWND box = nullptr;
    for (int i = 0; i < 2400 && box == nullptr; ++i) {
        box = FindOwnBox(title);
        if (box == nullptr)
            Sleep(25);
    }
    if (box == nullptr)
        return seen;
    seen.title = TextOf(box);
    char text[1024] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    seen.text = text;
    wchar_t wide[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, wide, sizeof wide / sizeof wide[0]);
    seen.wideText = wide;
    HWND owner = GetWindow(box, GW_OWNER);
    seen.owner = owner ? TextOf(owner) : "";
    if (owner) {
        char status[1024] = {};
        GetDlgItemTextA(owner, 0xFFFF, status, sizeof status);
        seen.ownerStatus = status;
    }
    seen.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        seen.buttons += ClassOf(c) == "Button";
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return seen;
}

} // namespace

TEST(WorkerErrorBox, OkCancelOwnedByTheProgressWindowTextCut)
{
    CWinApp app;
    app.m_strExeName = "vaultkeep";
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(true));
    app.m_pMainWnd = &wnd;
    std::string text = std::string(300, 'e');
    BoxSeen seen;
    std::thread reader([&] { seen = ReadAndCloseBox("vaultkeep"); });
    OnWorker([&] { ShowWorkerError(text.c_str(), 254); });
    reader.join();
    EXPECT_EQ(seen.title, "vaultkeep");
    EXPECT_EQ(seen.text, text.substr(0, 254));
    EXPECT_EQ(seen.owner, "Tessel Backup Utility");
    EXPECT_EQ(seen.buttons, 2);
    EXPECT_TRUE(seen.hasCancel);
    app.m_pMainWnd = nullptr;
}

// The text is UTF-8 and the box shows its characters whatever the ANSI code page holds; the cut
// counts characters and never leaves half of one.
TEST(WorkerErrorBox, ShowsAUtf8TextInItsOwnCharactersCutWhole)
{
    CWinApp app;
    app.m_strExeName = "vaultkeep";
    CProgressWnd wnd;
    ASSERT_TRUE(wnd.Create(true));
    app.m_pMainWnd = &wnd;
    std::string text = "The file C:\\App\\\xD0\x96\xD1\x83\xD0\xBA \xE6\x97\xA5.txt could not be read.";
    BoxSeen seen;
    std::thread reader([&] { seen = ReadAndCloseBox("vaultkeep"); });
    OnWorker([&] { ShowWorkerError(text, 254); });
    reader.join();
    EXPECT_EQ(seen.wideText, L"The file C:\\App\\\u0416\u0443\u043a \u65e5.txt could not be read.");
    // 253 letters, then an emoji (two UTF-16 units): a cut at 254 leaves the emoji out whole.
    std::string longText = std::string(253, 'e') + "\xF0\x9F\x98\x80";
    std::thread second([&] { seen = ReadAndCloseBox("vaultkeep"); });
    OnWorker([&] { ShowWorkerError(longText, 254); });
    second.join();
    EXPECT_EQ(seen.wideText, std::wstring(253, L'e'));
    app.m_pMainWnd = nullptr;
}

// The worker's reports do not wait for the window, but its box does: under it the status line
// shows the file the run stopped at.
TEST(WorkerErrorBox, ShowsOverTheLastStatusOfTheWorker)
{
    CWinApp app;
    app.m_strExeName = "vaultkeep";
    ASSERT_TRUE(g_progressWnd.Create(true));
    app.m_pMainWnd = &g_progressWnd;
    BoxSeen seen;
    std::thread reader([&] { seen = ReadAndCloseBox("vaultkeep"); });
    OnWorker([&] {
        g_progressWnd.ShowStatus("C:\\app\\first.dat", "Zipping: 0% Complete", 0);
        g_progressWnd.ShowStatus("C:\\app\\stopped here.dat", "Zipping: 50% Complete", 1);
        ShowWorkerError("The disk is full.", 254);
    });
    reader.join();
    EXPECT_EQ(seen.text, "The disk is full.");
    EXPECT_EQ(seen.ownerStatus, "C:\\app\\stopped here.dat");
    app.m_pMainWnd = nullptr;
    g_progressWnd.DestroyWindow();
}
