#include "worker.h"

#include "app.h"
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

// The system's text for an error, on one line.
std::string SystemErrorText(DWORD error)
{
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out = text != nullptr ? text : "";
    LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

// Deletes the oldest generations beside the run's archive beyond `keep`; false when one of
// them could not be deleted (the log says which and why).
bool DeleteOldGenerations(unsigned keep)
{
    const std::string archive = g_strArchivePath.Str();
    size_t slash = archive.find_last_of("\\/");
    const std::string prefix = slash == std::string::npos ? std::string() : archive.substr(0, slash + 1);
    const std::string newest = archive.substr(prefix.size());
    std::string zipName = g_options.m_strZip.Str();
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
    for (const std::string &name : GenerationsToDelete(names, zipName, newest, keep)) {
        const std::string path = prefix + name;
        if (DeleteFileA(path.c_str())) {
            LogEvent("Deleted an old archive: " + FullPathName(path.c_str()).Str());
        } else {
            DWORD error = GetLastError();
            LogEvent("An old archive could not be deleted: " + FullPathName(path.c_str()).Str() + " (" +
                     SystemErrorText(error) + ")");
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
    const std::string zipPath = g_options.m_strZip.Str();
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
                     SystemErrorText(error) + ")");
        }
    }
}

} // namespace

CString g_strArchivePath;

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
    RemoveStaleGenerationTemporaries();
    CString remoteName;
    ArchiveOutcome archive = CreateBackupArchive(remoteName);
    bool unlockEarly = false;
    ParseUnlockWhen(g_options.m_strUnlock.Str(), unlockEarly); // start-up refused a bad value
    if (archive.complete && unlockEarly)
        LiftLaunchLockEarly();
    unsigned keep = 0;
    ParseKeepCount(g_options.m_strKeep.Str(), keep); // start-up refused a bad value
    bool uploadAsked = archive.complete && !g_options.m_strFtp.IsEmpty();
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
