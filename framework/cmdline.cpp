/*
 * Passes each argument after the program name to ParseParam(), which does nothing here: a derived
 * class overrides it to act.
 */
#include "cmdline.h"

void CCommandLineInfo::ParseParam(const char *, BOOL, BOOL)
{
}

void ParseArguments(int argc, char **argv, CCommandLineInfo &info)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        BOOL isLast = i == argc - 1;
        if (arg[0] == '/' || arg[0] == '-')
            info.ParseParam(arg + 1, TRUE, isLast);
        else
            info.ParseParam(arg, FALSE, isLast);
    }
}
