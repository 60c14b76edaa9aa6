#include "app.h"

#include "archiveprogress.h"
#include "filefind.h"
#include "generations.h"
#include "launchlock.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "runlock.h"
#include "runlog.h"
#include "selection.h"
#include "shutdown.h"
#include "upload_loop.h"
#include "worker.h"

#include <stdlib.h>

#include <string>

namespace {

// The worker thread, once started; the exit step waits for it.
HANDLE workerThread = nullptr;

CString CurrentDirectory()
{
    DWORD n = GetCurrentDirectoryA(0, nullptr);
    std::string dir(n, '\0');
    n = GetCurrentDirectoryA(n, &dir[0]);
    dir.resize(n < dir.size() ? n : 0);
    return CString(dir);
}

// A log that could not be written, or a launch lock that was asked for and not set or not
// lifted, leaves a run that did everything else incomplete; a run that failed keeps the code
// that tells how.
int WithOutcomes(int code)
{
    return code == kExitSucceeded && (RunLogFailed() || LaunchLockFailed()) ? kExitIncomplete : code;
}

// Sets the launch lock when INI names a file; a lock that cannot be set is logged, and the run
// goes on (the archive is still made, without keeping the application out).
void SetRunLaunchLock(const RunPlan &plan)
{
    if (plan.lockPath.IsEmpty())
        return;
    TakeIniSnapshot(plan.m_strIni, plan.lockPath);
    std::string why;
    if (SetLaunchLock(plan.lockPath, why))
        LogEvent("Launch lock set: " + FullPathName(plan.lockPath).Str());
    else
        LogEvent("The launch lock could not be set in " + FullPathName(plan.lockPath).Str() + " (" + why +
                 "): the application is not kept from starting during this run");
}

// Shuts the application down as the plan says; false when the run must end.
bool ShutDownAsPlanned(const RunPlan &plan)
{
    if (!plan.m_bShutdown)
        return true;
    ShutdownResult result = ShutDownApplication();
    if (result == ShutdownResult::NotRunning && plan.shutdownIfRunning) {
        LogEvent("The application is not running: nothing to shut down");
        return true;
    }
    return result == ShutdownResult::Done;
}

} // namespace

BOOL CBackupApp::InitInstance()
{
    SetRunExitCode(kExitStartupEnded);

    CString current = CurrentDirectory();
    CString module = AfxModuleFileName();
    int slash = module.ReverseFind('\\');
    if (slash >= 0)
        g_strAppDir = module.Left(slash);
    if (current.CompareNoCase(g_strAppDir) != 0)
        SetCurrentDirectoryA(g_strAppDir);

    // The plan is made before anything is touched: a run that cannot happen ends here, with the
    // INI file and the application as they were.
    ParseCommandLine(g_options);
    std::string refusal;
    bool planned = g_options.Complete(refusal);
    const RunPlan &plan = Plan();
    OpenRunLog(plan.m_strLog);
    LogEvent(m_strExeName.Str() + " started: " + MaskedArguments(__argc, __argv));
    bool visible = WindowStationIsVisible();
    if (!visible)
        LogEvent("The window station is not interactive: no message box is shown.");
    SetQuietRun(plan.m_bQuiet || !visible);
    if (plan.showUsage) {
        ShowUsage(UsageText().c_str());
        SetRunExitCode(kExitSucceeded);
        return FALSE;
    }

    if (!g_progressWnd.Create(!plan.m_bHide && !IsQuietRun())) {
        LogEvent("The progress window could not be created.");
        return FALSE;
    }
    m_pMainWnd = &g_progressWnd;
    if (planned)
        planned = g_options.Resolve(refusal);
    if (!planned) {
        ShowStartupMessage(refusal.c_str());
        return FALSE;
    }
    if (plan.listFileIgnored)
        LogEvent("The list file " + plan.m_strFiles.Str() + " was not used: APP backs up the whole application directory");

    // The application directory stands for a run without INI: its lock path names no file.
    if (!TakeRunMutex(plan.lockPath.IsEmpty() ? g_strAppDir : plan.lockPath)) {
        // The other run holds the lock and the archive: touch neither.
        ShowStartupMessage("Another backup is running. Backup Terminated.");
        return FALSE;
    }
    SetRunLaunchLock(plan);

    if (!ShutDownAsPlanned(plan)) {
        ShowStartupMessage("Unable to locate and shutdown the application. Backup Terminated.");
        return FALSE;
    }

    CString failure = SelectFiles();
    if (!failure.IsEmpty()) {
        ShowStartupMessage(failure);
        return FALSE;
    }
    if (g_fileList.IsEmpty()) {
        ShowStartupMessage("No files specified. Backup Terminated.");
        return FALSE;
    }
    g_progressWnd.ResetProgress(0, CArchiveBar(g_fileSizes).High());

    // Until the worker records how the run went, the run counts as failed.
    SetRunExitCode(kExitArchiveFailed);
    g_progressWnd.RefuseCloseRequests();
    if (!AfxBeginThread(BackupThreadProc, nullptr, THREAD_PRIORITY_NORMAL, 0, 0, nullptr, &workerThread)) {
        g_progressWnd.AllowClose();
        SetRunExitCode(kExitStartupEnded);
        ShowStartupMessage("Unable to start the backup. Backup Terminated.");
        return FALSE;
    }
    return TRUE;
}

int CBackupApp::ExitInstance()
{
    // The worker uses the window, the plan and the file list to its last step: the run ends
    // only after it.
    if (workerThread != nullptr) {
        AfxWaitHandlingSentMessages(workerThread, INFINITE);
        CloseHandle(workerThread);
        workerThread = nullptr;
    }
    if (LaunchLockIsSet()) {
        std::string why;
        if (LiftLaunchLock(why))
            LogEvent("Launch lock lifted");
        else
            LogEvent("The launch lock could not be lifted (" + why + "): PreventExecution stays 1 in " +
                     FullPathName(Plan().lockPath).Str() + " until it is set to 0");
    }
    int quitCode = CWinApp::ExitInstance();
    int code = WithOutcomes(quitCode != 0 ? quitCode : GetRunExitCode());
    LogEvent("exit code " + std::to_string(code));
    return WithOutcomes(code);
}
