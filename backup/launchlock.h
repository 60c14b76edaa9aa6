// The launch lock: [Launcher] PreventExecution in the application's INI file keeps the
// application's launcher from starting the application while a backup runs.
#pragma once

#include "text.h"

// The INI file the lock is written to: a bare file name (no backslash, no colon) names the
// file in the application directory (".\name"); any other value is taken as it stands.
CString LaunchLockPath(const CString &ini);
// Whether `path`, as given and made absolute, fits the platform's path limit (MAX_PATH).
bool LaunchLockPathFits(const CString &path);
// Writes "1" (locked) or "0" (free). A failed write is not reported.
void WriteLaunchLock(const CString &path, bool locked);
