#include "app.h"

#include "archiveprogress.h"
#include "filefind.h"
#include "ftps.h"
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

// The INI file that holds the launch lock; empty until start-up has formed it.
CString launchLockPath;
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

// A log that could not be written leaves a run that did everything else incomplete; a run that
// failed keeps the code that tells how.
int WithLogOutcome(int code)
{
    return code == kExitSucceeded && RunLogFailed() ? kExitIncomplete : code;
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

    ParseCommandLine(g_options);
    OpenRunLog(g_options.m_strLog);
    LogEvent(m_strExeName.Str() + " started: " + MaskedArguments(__argc, __argv));
    bool visible = WindowStationIsVisible();
    if (!visible)
        LogEvent("The window station is not interactive: no message box is shown.");
    SetQuietRun(g_options.m_bQuiet || !visible);

    if (!g_progressWnd.Create(!g_options.m_bHide && !IsQuietRun())) {
        LogEvent("The progress window could not be created.");
        return FALSE;
    }
    m_pMainWnd = &g_progressWnd;

    CString lockPath = LaunchLockPath(g_options.m_strIni);
    if (!LaunchLockPathFits(lockPath)) {
        // Cut short, the path would name another file: the lock would guard nothing.
        CString text;
        text.Format("The INI file's path is too long: %s.\r\n\r\nBackup Terminated.", g_options.m_strIni.Str().c_str());
        ShowStartupMessage(text);
        return FALSE;
    }
    // The application directory stands for a run without INI: its lock path names no file.
    if (!TakeRunMutex(g_options.m_strIni.IsEmpty() ? g_strAppDir : lockPath)) {
        // The other run holds the lock and the archive: touch neither.
        ShowStartupMessage("Another backup is running. Backup Terminated.");
        return FALSE;
    }
    launchLockPath = lockPath;
    TakeIniSnapshot(g_options.m_strIni, launchLockPath);
    WriteLaunchLock(launchLockPath, true);

    if (g_options.m_bShutdown && !ShutDownApplication()) {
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
    g_progressWnd.ResetProgress(0, CArchiveBar(g_fileList.GetSize()).High());

    if (g_options.m_strZip.IsEmpty()) {
        ShowStartupMessage("No ZIP file specified. Backup Terminated.");
        return FALSE;
    }
    unsigned timeout = 0;
    if (!g_options.m_strFtp.IsEmpty() && !ParseUploadTimeout(g_options.m_strTimeout.Str(), timeout)) {
        CString text;
        text.Format("The upload time-out must be a whole number of seconds from 1 to %u: %s. Backup Terminated.",
                    kMaxUploadTimeoutSeconds, g_options.m_strTimeout.Str().c_str());
        ShowStartupMessage(text);
        return FALSE;
    }

    if (!g_options.m_strFtp.IsEmpty() && !g_options.m_strFtpsPin.IsEmpty()) {
        std::string digest;
        CString text;
        if (!ParseCertificatePin(g_options.m_strFtpsPin.Str(), digest))
            text.Format("The certificate fingerprint must be 64 hexadecimal digits (colons allowed between "
                        "bytes): %s. Backup Terminated.",
                        g_options.m_strFtpsPin.Str().c_str());
        else if (!g_options.m_bFtps)
            text = "The FTPSPIN switch pins a certificate for an FTPS upload: give FTPS too. Backup Terminated.";
        if (!text.IsEmpty()) {
            ShowStartupMessage(text);
            return FALSE;
        }
    }
    // Passwords named by a file are read now, before anything is written: a file that cannot
    // be read ends the run as a bad switch does.
    struct Secret {
        const char *key;
        CString *value;
        bool needed;
    } secrets[] = {{"PW", &g_options.m_strPassword, !g_options.m_strFtp.IsEmpty()},
                   {"ZIPPW", &g_options.m_strZipPassword, true}};
    for (const Secret &s : secrets) {
        std::string secret, why;
        if (!s.needed)
            continue;
        if (!ResolveSecretValue(s.value->Str(), secret, why)) {
            ShowStartupMessage(CString("The password file of the ") + s.key + " switch cannot be used: " +
                               why.c_str() + ". Backup Terminated.");
            return FALSE;
        }
        *s.value = secret;
    }

    bool unlockEarly = false;
    if (!ParseUnlockWhen(g_options.m_strUnlock.Str(), unlockEarly)) {
        CString text;
        text.Format("The UNLOCK switch takes the value EARLY: %s. Backup Terminated.",
                    g_options.m_strUnlock.Str().c_str());
        ShowStartupMessage(text);
        return FALSE;
    }

    unsigned keep = 0;
    if (!ParseKeepCount(g_options.m_strKeep.Str(), keep)) {
        CString text;
        text.Format("The number of archives to keep must be a whole number from 1 to %u: %s. Backup Terminated.",
                    kMaxKeepCount, g_options.m_strKeep.Str().c_str());
        ShowStartupMessage(text);
        return FALSE;
    }
    g_strArchivePath = g_options.m_strZip;
    if (keep > 0) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        g_strArchivePath = NewGenerationPath(g_options.m_strZip, now);
    }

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

void LiftLaunchLockEarly()
{
    // The path is set before the worker starts and only read afterwards. The exit step writes
    // "0" once more, which changes nothing.
    if (launchLockPath.IsEmpty() || g_options.m_strIni.IsEmpty())
        return;
    WriteLaunchLock(launchLockPath, false);
    LogEvent("Launch lock lifted: the archive is complete");
}

int CBackupApp::ExitInstance()
{
    // The worker uses the window, the options and the file list to its last step: the run
    // ends only after it.
    if (workerThread != nullptr) {
        AfxWaitHandlingSentMessages(workerThread, INFINITE);
        CloseHandle(workerThread);
        workerThread = nullptr;
    }
    if (!launchLockPath.IsEmpty())
        WriteLaunchLock(launchLockPath, false);
    int quitCode = CWinApp::ExitInstance();
    int code = WithLogOutcome(quitCode != 0 ? quitCode : GetRunExitCode());
    LogEvent("exit code " + std::to_string(code));
    return WithLogOutcome(code);
}
