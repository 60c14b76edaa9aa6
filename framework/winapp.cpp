/*
 * Runs a GUI program around one registered application object: constructing a CWinApp records it,
 * and AfxWinMain then sets its instance and name, initialises it and enters the message loop. The
 * loop ends when AfxWindowDestroyed learns that the main window is gone and posts the quit
 * message. The message boxes take their owner and title from the same object and also work without
 * one. Starting threads and waiting for a handle do not depend on it.
 */
#include "winapp.h"

#include <process.h>
#include <stdlib.h>

#include <string>

namespace {

CWinApp *theOneApp = nullptr;

struct ThreadStart {
    AFX_THREADPROC proc;
    LPVOID param;
};

unsigned __stdcall ThreadEntry(void *arg)
{
    // Copying first lets the heap block go before proc runs, so it is freed even when proc ends
    // the thread without returning.
    ThreadStart start = *static_cast<ThreadStart *>(arg);
    delete static_cast<ThreadStart *>(arg);
    return start.proc(start.param);
}

// The program's name from the executable's path: file name without directory and extension.
CString ProgramNameFromPath(const char *modulePath)
{
    CString path(modulePath);
    // Without a backslash ReverseFind gives -1, so Mid starts at 0 and keeps the whole text. Only
    // the last dot counts below: my.app.exe becomes my.app.
    CString name = path.Mid(path.ReverseFind('\\') + 1);
    int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Left(dot) : name;
}

} // namespace

CWinApp::CWinApp()
{
    theOneApp = this;
}

CWinApp::~CWinApp()
{
    if (theOneApp == this)
        theOneApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::Run()
{
    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // GetMessageA gives 0 for the quit message, whose wParam is the exit code, and -1 for an
    // error, when msg holds no message to use.
    m_nQuitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return m_nQuitCode;
}

void CWinApp::ParseCommandLine(CCommandLineInfo &info)
{
    ParseArguments(__argc, __argv, info);
}

CString AfxModuleFileName()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return CString();
        // A path that was cut short returns the full buffer size, so only a smaller result is
        // complete: 259 characters fit the first 260 bytes, 260 do not.
        if (n < path.size()) {
            path.resize(n);
            return CString(path);
        }
        path.resize(path.size() * 2); // cut short: ask again with room to spare
    }
}

int AfxMessageBox(LPCSTR text, UINT type)
{
    CWnd *owner = theOneApp != nullptr ? theOneApp->m_pMainWnd : nullptr;
    CString title = theOneApp != nullptr ? theOneApp->m_strExeName : CString();
    return MessageBoxA(owner != nullptr ? owner->m_hWnd : nullptr, text, title, type);
}

int AfxMessageBoxUtf8(const std::string &text, UINT type)
{
    CWnd *owner = theOneApp != nullptr ? theOneApp->m_pMainWnd : nullptr;
    std::wstring title = theOneApp != nullptr ? WideText(CP_ACP, theOneApp->m_strExeName.Str()) : std::wstring();
    return MessageBoxW(owner != nullptr ? owner->m_hWnd : nullptr, WideText(CP_UTF8, text).c_str(), title.c_str(),
                       type);
}

int AfxWinMain(HINSTANCE instance)
{
    CWinApp *app = theOneApp;
    if (app == nullptr)
        return 1;
    app->m_hInstance = instance;
    app->m_strExeName = ProgramNameFromPath(AfxModuleFileName());
    if (!app->InitInstance()) {
        if (app->m_pMainWnd != nullptr)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

void AfxWindowDestroyed(CWnd *wnd)
{
    if (theOneApp != nullptr && theOneApp->m_pMainWnd == wnd) {
        theOneApp->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
}

BOOL AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                    DWORD createFlags, LPSECURITY_ATTRIBUTES security, HANDLE *thread)
{
    ThreadStart *start = new ThreadStart{proc, param};
    unsigned id = 0;
    // The thread is created suspended so that its priority is set before proc starts; it is
    // resumed below unless the caller asked for a suspended one. Once creation succeeds, start
    // belongs to the new thread.
    uintptr_t handle = _beginthreadex(security, stackSize, ThreadEntry, start,
                                      createFlags | CREATE_SUSPENDED, &id);
    if (handle == 0) {
        delete start;
        return FALSE;
    }
    HANDLE started = reinterpret_cast<HANDLE>(handle);
    SetThreadPriority(started, priority);
    if (!(createFlags & CREATE_SUSPENDED))
        ResumeThread(started);
    if (thread != nullptr)
        *thread = started;
    else
        CloseHandle(started);
    return TRUE;
}

DWORD AfxWaitHandlingSentMessages(HANDLE object, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps. Each round waits for the
        // rest only: of 1000 ms with 300 gone, 700 remain. At 0 the object is still tested once.
        DWORD waited = GetTickCount() - start;
        DWORD left = timeoutMs == INFINITE ? INFINITE : (waited >= timeoutMs ? 0 : timeoutMs - waited);
        DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1)
            return result;
        // Handles the sent messages; posted ones stay where they are.
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
