// How exec decides whether a command line is a command of the command interpreter.
#pragma once

#include <windows.h>

// The interpreter's own commands, upper case, in the order they are compared; an empty name
// ends the table.
const int kShellBuiltinCount = 71;
extern const TCHAR *const ShellBuiltins[kShellBuiltinCount + 1];

// Copies the first token of commandLine into token, a zero-filled buffer at least as large as
// commandLine. Only a space ends the token; a double quote or an apostrophe starts a quoted run
// (kept in the token) that runs to the same quote or to the end of the line.
void FirstToken(const TCHAR *commandLine, TCHAR *token);

// True when token is one of ShellBuiltins, comparing the ASCII letters without case.
bool IsShellBuiltin(const TCHAR *token);

// True when "cmd.exe /C " and the command line fit a kStringBuffer-character buffer whole.
bool FitsShellWrap(const TCHAR *commandLine);

// Rewrites the command line (a kStringBuffer-character buffer) as "cmd.exe /C <command line>", cut
// to 1023 characters.
void WrapForShell(TCHAR *commandLine);
