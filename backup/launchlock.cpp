#include "launchlock.h"

#include "exception.h"
#include "filefind.h"
#include "win32io.h"

#include "sync.h"

#include <shlwapi.h>

#include <mutex>
#include <string>

CString LaunchLockPath(const CString &ini)
{
    if (PathIsFileSpecA(ini))
        return ".\\" + ini;
    return ini;
}

bool LaunchLockPathFits(const CString &path)
{
    return path.GetLength() < MAX_PATH && FullPathName(path).GetLength() < MAX_PATH;
}

namespace {

// The lock's path once set; guarded by `lockState`, as the worker may lift it early while the
// main thread waits to lift it at the end.
CLock lockState;
CString lockedPath;
bool lockFailed = false;

bool WriteLaunchLock(const CString &path, bool locked, std::string &why)
{
    SetLastError(ERROR_SUCCESS);
    if (WritePrivateProfileStringA("Launcher", "PreventExecution", locked ? "1" : "0", path))
        return true;
    DWORD error = GetLastError();
    why = SystemErrorWords(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
    return false;
}

} // namespace

bool SetLaunchLock(const CString &path, std::string &why)
{
    CLockHold hold(lockState);
    if (!WriteLaunchLock(path, true, why)) {
        lockFailed = true;
        return false;
    }
    lockedPath = path;
    return true;
}

bool LaunchLockIsSet()
{
    CLockHold hold(lockState);
    return !lockedPath.IsEmpty();
}

bool LiftLaunchLock(std::string &why)
{
    CLockHold hold(lockState);
    if (lockedPath.IsEmpty())
        return true;
    if (!WriteLaunchLock(lockedPath, false, why)) {
        lockFailed = true;
        return false;
    }
    lockedPath = CString();
    return true;
}

bool LaunchLockFailed()
{
    CLockHold hold(lockState);
    return lockFailed;
}

namespace {

IniSnapshot iniSnapshot;

// INI files are small; one past this is not held in memory, and is left out of the archive.
const uint64_t kIniSnapshotLimit = 16u << 20;

} // namespace

void TakeIniSnapshot(const CString &ini, const CString &path)
{
    iniSnapshot = IniSnapshot();
    if (ini.IsEmpty())
        return;
    iniSnapshot.taken = true;
    iniSnapshot.path = FullPathName(path);
    FileFacts &facts = iniSnapshot.facts;
    CFileSource &files = Win32Files();
    std::unique_ptr<CSourceFile> file;
    if (!LookUpAttributes(files, path, facts) || !OpenShared(files, path, facts, file)) {
        // Any failure other than the two not-found codes counts as a file that exists but cannot
        // be read.
        iniSnapshot.existed = facts.skipError != ERROR_FILE_NOT_FOUND && facts.skipError != ERROR_PATH_NOT_FOUND;
        iniSnapshot.error = facts.skipError;
        return;
    }
    iniSnapshot.existed = true;
    uint64_t size = 0;
    if (!file->Size(size) || size > kIniSnapshotLimit) {
        iniSnapshot.error = size > kIniSnapshotLimit ? ERROR_FILE_TOO_LARGE : GetLastError();
        return;
    }
    // The extra byte exposes growth: if Size gave 100, getting 101 bytes means the file has grown
    // since.
    std::string content(static_cast<size_t>(size) + 1, '\0');
    DWORD got = 0;
    DWORD error = 0;
    bool read = file->Read(&content[0], static_cast<DWORD>(content.size()), got, error);
    file.reset();
    if (!read || got != size) {
        // Short of an error, a size that moved: the file was being written.
        iniSnapshot.error = read ? static_cast<DWORD>(ERROR_LOCK_VIOLATION) : error;
        return;
    }
    content.resize(got);
    iniSnapshot.content.swap(content);
}

const IniSnapshot &GetIniSnapshot()
{
    return iniSnapshot;
}
