// The application object of a backup run: start-up and exit step.
#pragma once

#include "winapp.h"

class CBackupApp : public CWinApp {
public:
    // Start-up: options, progress window, launch lock, application shutdown, file selection,
    // then the worker thread. FALSE when the run ends at once (its message box said why).
    BOOL InitInstance() override;
    // Lifts the launch lock; the run's exit code (see RunExitCode) is the process's.
    int ExitInstance() override;
};

// Writes the launch lock back to "0" before the run ends (UNLOCK=EARLY, once the archive is
// complete); nothing when the run set no lock. Called by the worker.
void LiftLaunchLockEarly();
