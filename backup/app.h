// The application object of a backup run: start-up and exit step.
#pragma once

#include "winapp.h"

class CBackupApp : public CWinApp {
public:
    // Start-up: the run plan (every refusal comes before anything is touched), progress window,
    // launch lock, application shutdown, file selection, then the worker thread. FALSE when the
    // run ends at once (its message box said why).
    BOOL InitInstance() override;
    // Lifts the launch lock; the run's exit code (see RunExitCode) is the process's.
    int ExitInstance() override;
};
