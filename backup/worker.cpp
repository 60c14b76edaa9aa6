#include "worker.h"

#include "options.h"
#include "progresswnd.h"

#include <atomic>

namespace {

std::atomic<int> runExitCode{kExitStartupEnded};

} // namespace

RunExitCode WorkerExitCode(const ArchiveOutcome &archive, bool uploadAsked, const UploadOutcome &upload)
{
    if (!archive.complete)
        return kExitArchiveFailed;
    if (uploadAsked && !upload.uploaded)
        return kExitUploadFailed;
    if (archive.leftOut > 0 || (uploadAsked && upload.landedElsewhere))
        return kExitIncomplete;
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
    ArchiveOutcome archive = CreateBackupArchive(remoteName);
    bool uploadAsked = archive.complete && !g_options.m_strFtp.IsEmpty();
    UploadOutcome upload;
    if (uploadAsked)
        upload = UploadBackupArchive(remoteName);
    SetRunExitCode(WorkerExitCode(archive, uploadAsked, upload));
    // The worker's last step: from here on the window may close, and this close ends the run.
    g_progressWnd.AllowClose();
    PostMessageA(g_progressWnd.m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}
