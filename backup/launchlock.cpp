#include "launchlock.h"

#include "filefind.h"

#include <shlwapi.h>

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

void WriteLaunchLock(const CString &path, bool locked)
{
    WritePrivateProfileStringA("Launcher", "PreventExecution", locked ? "1" : "0", path);
}
