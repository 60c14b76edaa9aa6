// The launch lock: [Launcher] PreventExecution in the application's INI file keeps the
// application's launcher from starting the application while a backup runs.
#pragma once

#include "filedata.h"
#include "text.h"

#include <string>

// The INI file the lock is written to: a bare file name (no backslash, no colon) names the
// file in the application directory (".\name"); any other value is taken as it stands.
CString LaunchLockPath(const CString &ini);
// Whether `path`, as given and made absolute, fits the platform's path limit (MAX_PATH).
bool LaunchLockPathFits(const CString &path);
// Writes "1" (locked) or "0" (free). A failed write is not reported.
void WriteLaunchLock(const CString &path, bool locked);

// The INI file as it was before the lock was written: what the archive holds of it, so that a
// restore does not lock the application out.
struct IniSnapshot {
    bool taken = false;    // an INI file was named: `path` is set
    CString path;          // its full path
    bool existed = false;  // it was there before the lock
    DWORD error = 0;       // when it was there but could not be read: the system's reason
    std::string content;   // when read
    FileFacts facts;       // its attributes and last-write time then
};

// Reads the INI file at `path` before the lock changes it. A run without INI takes nothing.
void TakeIniSnapshot(const CString &ini, const CString &path);
const IniSnapshot &GetIniSnapshot();
