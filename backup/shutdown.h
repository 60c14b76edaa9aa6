// Shutting the application down: the first process whose name begins with "oinsight".
#pragma once

// Whether an executable file name (without directory) is the application's: its first 8
// characters are "oinsight", ASCII letters compared case-insensitively.
bool IsApplicationProcessName(const char *exeName);

enum class ShutdownResult {
    Done,       // the application was asked to close, and closed or was terminated
    NotRunning, // no process of the application (or no snapshot of the processes)
    Failed,     // its process was found but could not be opened
};

// Asks every window of the first application process to close, waits up to 10 seconds for
// the process to end and then terminates it. A window that does not answer its close request
// within a few seconds is passed over, so a hung application cannot stall the run.
ShutdownResult ShutDownApplication();
