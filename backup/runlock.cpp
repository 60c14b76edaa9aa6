#include "runlock.h"

#include "filefind.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

CString RunMutexName(const CString &lockTarget)
{
    std::string path = static_cast<const char *>(FullPathName(lockTarget));
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    if (!path.empty())
        CharUpperBuffA(&path[0], static_cast<DWORD>(path.size()));
    for (char &c : path) {
        if (c == '/')
            c = '\\';
    }
    // FNV-1a: a name of fixed length, whatever the path's (the names hold no backslashes).
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[64];
    snprintf(name, sizeof name, "Global\\Tessel.Vaultkeep.Run.%016llX", static_cast<unsigned long long>(hash));
    return CString(name);
}

bool TakeRunMutex(const CString &lockTarget)
{
    // Never closed: the system releases it when the process ends, however it ends.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, RunMutexName(lockTarget));
    if (mutex == nullptr)
        return false;
    DWORD taken = WaitForSingleObject(mutex, 0);
    return taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
}
