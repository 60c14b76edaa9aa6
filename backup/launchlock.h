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
// Sets the lock ("1") in the INI file at `path`. False, with the system's reason in `why`, when
// it could not be written (a read-only file, a missing folder, a file held open): the run then
// goes on without keeping the application out, and says so.
bool SetLaunchLock(const CString &path, std::string &why);
// Whether this run's lock is set (and not lifted yet).
bool LaunchLockIsSet();
// Lifts the lock ("0") when this run set it; true when there was none to lift. False, with the
// reason, when the write failed: the application stays locked out until someone lifts it.
// Called from either thread, once the worker is past the archive or has ended.
bool LiftLaunchLock(std::string &why);
// Whether a lock was asked for and not set, or set and not lifted: the run did not do all it
// was asked.
bool LaunchLockFailed();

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
