#include "worker.h"

#include "options.h"
#include "progresswnd.h"

#include <atomic>

namespace {

std::atomic<int> runExitCode{kExitStartupEnded};

} // namespace

RunExitCode WorkerExitCode(bool archived, bool uploadAsked, bool uploaded)
{
    if (!archived)
        return kExitArchiveFailed;
    if (uploadAsked && !uploaded)
        return kExitUploadFailed;
    return kExitSucceeded;
}

void SetRunExitCode(RunExitCode code)
{
    runExitCode = code;
}

RunExitCode GetRunExitCode()
{
    return static_cast<RunExitCode>(runExitCode.load());
}

UINT BackupThreadProc(LPVOID)
{
    CString remoteName;
    bool archived = CreateBackupArchive(remoteName);
    bool uploadAsked = archived && !g_options.m_strFtp.IsEmpty();
    bool uploaded = uploadAsked && UploadBackupArchive(remoteName);
    SetRunExitCode(WorkerExitCode(archived, uploadAsked, uploaded));
    PostMessageA(g_progressWnd.m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}
