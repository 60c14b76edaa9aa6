// The application object: start-up, message loop and exit step of a GUI program.
#pragma once

#include "cmdline.h"
#include "text.h"
#include "wnd.h"

#include <windows.h>

// The program's one application object derives from CWinApp and is a process-wide object;
// the framework's WinMain runs it:
//   InitInstance() FALSE -> the main window (if any) is destroyed, ExitInstance() is the exit code;
//   InitInstance() TRUE  -> Run(): the message loop until the main window is destroyed, then
//                           ExitInstance() is the exit code.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();

    virtual BOOL InitInstance();
    virtual int Run();
    // The exit step; the base returns the quit message's code.
    virtual int ExitInstance();

    // Hands the process's arguments (split by the C runtime's rules) to `info`.
    void ParseCommandLine(CCommandLineInfo &info);

    HINSTANCE m_hInstance = nullptr;
    CWnd *m_pMainWnd = nullptr;
    // The program's name: the file name of its executable without extension.
    CString m_strExeName;
    int m_nQuitCode = 0;
};

// The full path of the running executable, however long.
CString AfxModuleFileName();
// A modal message box titled with the program's name and owned by the main window.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);
// The same for UTF-8 text, shown whatever the ANSI code page holds (a file's name in any script).
int AfxMessageBoxUtf8(const std::string &text, UINT type = MB_OK);
int AfxWinMain(HINSTANCE instance);
// For the window procedure: `wnd` is gone. The end of the application's main window ends the
// message loop.
void AfxWindowDestroyed(CWnd *wnd);

typedef UINT (*AFX_THREADPROC)(LPVOID);
// Starts a worker thread running proc(param); FALSE when it could not be started. With
// `thread` given, the thread's handle is handed over there (the caller closes it), so that the
// thread can be waited for.
BOOL AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                    UINT stackSize = 0, DWORD createFlags = 0,
                    LPSECURITY_ATTRIBUTES security = nullptr, HANDLE *thread = nullptr);

// Waits up to timeoutMs for `object` while handling the messages that other threads and
// processes send to this thread's windows, so that none of them waits for this one meanwhile.
// Posted messages stay queued for the message loop. Returns WaitForSingleObject's result.
DWORD AfxWaitHandlingSentMessages(HANDLE object, DWORD timeoutMs);
