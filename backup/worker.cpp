#include "worker.h"

#include "launchlock.h"
#include "exception.h"
#include "filefind.h"
#include "generations.h"
#include "options.h"
#include "progresswnd.h"
#include "runlog.h"
#include "tempname.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<int> runExitCode{kExitStartupEnded};

// Deletes the oldest generations beside the run's archive beyond `keep`; false when one of
// them could not be deleted (the log says which and why).
bool DeleteOldGenerations(unsigned keep)
{
    const std::string archive = Plan().archivePath.Str();
    size_t slash = archive.find_last_of("\\/");
    const std::string prefix = slash == std::string::npos ? std::string() : archive.substr(0, slash + 1);
    const std::string newest = archive.substr(prefix.size());
    std::string zipName = Plan().m_strZip.Str();
    size_t zipSlash = zipName.find_last_of("\\/");
    if (zipSlash != std::string::npos)
        zipName = zipName.substr(zipSlash + 1);

    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    bool all = true;
    std::vector<std::string> later;
    std::vector<std::string> doomed = GenerationsToDelete(names, zipName, newest, keep, &later);
    for (const std::string &name : later)
        LogEvent("An archive dated after this run is kept and not counted among the " + std::to_string(keep) +
                 ": " + FullPathName((prefix + name).c_str()).Str());
    for (const std::string &name : doomed) {
        const std::string path = prefix + name;
        if (DeleteFileA(path.c_str())) {
            LogEvent("Deleted an old archive: " + FullPathName(path.c_str()).Str());
        } else {
            DWORD error = GetLastError();
            LogEvent("An old archive could not be deleted: " + FullPathName(path.c_str()).Str() + " (" +
                     SystemErrorWords(error) + ")");
            all = false;
        }
    }
    return all;
}

// Deletes the temporary files of the ZIP name's generations that runs killed while they wrote
// left beside it: the archive writer clears those of the name it writes, and no later run
// writes under a killed run's generation name again. As there, only files last written over
// an hour ago are taken, never a live run's.
void RemoveStaleGenerationTemporaries()
{
    const std::string zipPath = Plan().m_strZip.Str();
    size_t slash = zipPath.find_last_of("\\/");
    const std::string prefix = slash == std::string::npos ? std::string() : zipPath.substr(0, slash + 1);
    const std::string zipName = zipPath.substr(prefix.size());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowTicks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    std::vector<std::string> stale;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((prefix + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const ULONGLONG written =
            (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsGenerationTemporaryName(found.cFileName, zipName) &&
            written + kStaleTemporaryAge100ns <= nowTicks)
            stale.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const std::string &name : stale) {
        const std::string path = FullPathName((prefix + name).c_str()).Str();
        if (DeleteFileA((prefix + name).c_str())) {
            LogEvent("Removed a temporary file an earlier run left: " + path);
        } else {
            DWORD error = GetLastError();
            LogEvent("A temporary file an earlier run left could not be deleted: " + path + " (" +
                     SystemErrorWords(error) + ")");
        }
    }
}

} // namespace

RunExitCode WorkerExitCode(const ArchiveOutcome &archive, bool uploadAsked, const UploadOutcome &upload)
{
    if (!archive.complete)
        return kExitArchiveFailed;
    if (uploadAsked && !upload.uploaded)
        return kExitUploadFailed;
    if (archive.leftOut > 0 || (uploadAsked && (upload.landedElsewhere || upload.generationsLeft)))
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
    const RunPlan &plan = Plan();
    RemoveStaleGenerationTemporaries();
    CString remoteName;
    ArchiveOutcome archive = CreateBackupArchive(remoteName);
    if (archive.complete && plan.unlockEarly && LaunchLockIsSet()) {
        std::string why;
        if (LiftLaunchLock(why))
            LogEvent("Launch lock lifted: the archive is complete");
        else
            LogEvent("The launch lock could not be lifted (" + why + ")");
    }
    const unsigned keep = plan.keep;
    bool uploadAsked = archive.complete && plan.Uploads();
    UploadOutcome upload;
    // Old generations go only after a run that made a whole archive: on the server once the
    // new one is in its place there, here once it is on the server too.
    if (uploadAsked)
        upload = UploadBackupArchive(remoteName, archive.leftOut == 0 ? keep : 0);
    RunExitCode code = WorkerExitCode(archive, uploadAsked, upload);
    if (keep > 0 && archive.complete) {
        if (code == kExitSucceeded || (code == kExitIncomplete && archive.leftOut == 0 && !upload.landedElsewhere)) {
            if (!DeleteOldGenerations(keep))
                code = kExitIncomplete;
        } else {
            LogEvent("Old archives kept: the run did not succeed");
        }
    }
    SetRunExitCode(code);
    // The worker's last step: from here on the window may close, and this close ends the run.
    g_progressWnd.AllowClose();
    PostMessageA(g_progressWnd.m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}
