// One backup run at a time for one launch lock: a named mutex held for the whole run.
#pragma once

#include "text.h"

// The mutex's name for a launch lock: derived from its full path in upper case (the
// application directory when no INI is given), the same for every spelling of that path.
CString RunMutexName(const CString &lockTarget);

// Takes the run's mutex for lockTarget and holds it until the process ends. False when another
// run holds it.
bool TakeRunMutex(const CString &lockTarget);
