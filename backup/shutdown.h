// Shutting the application down: the first process whose name begins with "oinsight".
#pragma once

// Whether an executable file name (without directory) is the application's: its first 8
// characters are "oinsight", ASCII letters compared case-insensitively.
bool IsApplicationProcessName(const char *exeName);

// Asks every window of the first application process to close, waits up to 10 seconds for
// the process to end and then terminates it. False when no such process could be found or
// opened. A window that does not answer its close request within a few seconds is passed
// over, so a hung application cannot stall the run.
bool ShutDownApplication();
