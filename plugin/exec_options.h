// The options exec takes before its command line on the stack, the way nsExec takes its own.
#pragma once

#include <windows.h>

struct ExecOptions {
    DWORD timeoutMilliseconds = 0; // 0: no limit
    bool ansiOutput = false;       // the child writes the ANSI code page, not the OEM one
};

// Reads one string popped from the stack as an option: "/TIMEOUT=<milliseconds>" (decimal
// digits only, 1 and up), "/ANSI" or "/OEM" (the default, nsExec's name for it), without regard to the case of the letters. Returns false
// for anything else, which is then the command line itself (options unchanged).
bool ReadExecOption(const TCHAR *text, ExecOptions *options);

// The most options exec pops before it takes the next string for the command line.
const int kMostExecOptions = 3;
