// Command-line parsing: the process's arguments handed one at a time to a CCommandLineInfo.
#pragma once

#include <windows.h>

class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // Called for every argument, left to right. `param` is the argument without its switch
    // character; `isSwitch` tells whether it began with "/" or "-"; `isLast` whether it is the
    // last argument. The base class takes no switch of its own.
    virtual void ParseParam(const char *param, BOOL isSwitch, BOOL isLast);
};

// Hands argv[1..argc-1] to `info`: an argument that begins with "/" or "-" loses that one
// character and is passed as a switch; any other argument is passed whole.
void ParseArguments(int argc, char **argv, CCommandLineInfo &info);
