// The worker thread of a backup run: the archive half, then the upload half.
#pragma once

#include "text.h"

#include <windows.h>

// The thread's procedure (started with a null parameter): creates the archive, uploads it
// when FTP is given, records the run's exit code, then posts WM_CLOSE to the progress window.
// Returns 0.
UINT BackupThreadProc(LPVOID);

// How the archive half went.
struct ArchiveOutcome {
    bool complete = false; // closed without failure, in place at the ZIP path
    int leftOut = 0;       // listed files that are not in it
};

// How the upload half went.
struct UploadOutcome {
    bool uploaded = false;        // the whole archive is on the server under its remote name
    bool landedElsewhere = false; // ... but in the login directory: DIR could not be made or entered
    bool generationsLeft = false; // an old generation (KEEP) could not be deleted from the server
};

// The archive half: writes the archive of g_fileList at the plan's archive path, reporting failures in
// the worker's error box. Sets `remoteName` to the archive's bare file name.
ArchiveOutcome CreateBackupArchive(CString &remoteName);

// The upload half: sends the archive to the FTP server under `remoteName`, reporting failures
// in the worker's error box. With `keep` (KEEP) above 0, once the archive is in place, the
// oldest generations of the ZIP name beyond `keep` are deleted from the remote directory.
UploadOutcome UploadBackupArchive(const CString &remoteName, unsigned keep = 0);

// Exit codes of the process: 0 only when the run did everything it was asked.
enum RunExitCode {
    kExitSucceeded = 0,
    kExitStartupEnded = 1, // start-up ended the run (its message box said why)
    kExitArchiveFailed = 2,
    kExitUploadFailed = 3,
    kExitIncomplete = 4, // the backup was made, but not all that was asked
};

// The exit code of a run whose worker has finished. `uploadAsked` is false when no upload was
// asked for or the archive failed (then `upload` is not looked at).
RunExitCode WorkerExitCode(const ArchiveOutcome &archive, bool uploadAsked, const UploadOutcome &upload);
// The run's exit code as recorded so far; the exit step returns it.
void SetRunExitCode(RunExitCode code);
RunExitCode GetRunExitCode();
