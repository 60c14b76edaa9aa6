#include "first_token.h"

#include "frame.h"

#include <string.h>

const char *const ShellBuiltins[kShellBuiltinCount + 1] = {
    "ASSOC", "AT", "ATTRIB", "BREAK", "CACLS", "CALL", "CD", "CHCP", "CHDIR", "CHKDSK",
    "CHKNTFS", "CLS", "CMD", "COLOR", "COMP", "COMPACT", "CONVERT", "COPY", "DATE", "DEL",
    "DIR", "DISKCOMP", "DISKCOPY", "DOSKEY", "ECHO", "ENDLOCAL", "ERASE", "EXIT", "FC", "FIND",
    "FINDSTR", "FOR", "FORMAT", "FTYPE", "GOTO", "GRAFTABL", "HELP", "IF", "LABEL", "MD",
    "MKDIR", "MODE", "MORE", "MOVE", "PATH", "PAUSE", "POPD", "PRINT", "PROMPT", "PUSHD",
    "RD", "RECOVER", "REM", "REN", "RENAME", "REPLACE", "RMDIR", "SET", "SETLOCAL", "SHIFT",
    "SORT", "START", "SUBST", "TIME", "TITLE", "TREE", "TYPE", "VER", "VERIFY", "VOL",
    "XCOPY", "",
};

void FirstToken(const char *commandLine, char *token)
{
    char quote = '\0';
    size_t end = 0;
    for (; commandLine[end] != '\0'; ++end) {
        char c = commandLine[end];
        if (quote == '\0') {
            if (c == ' ')
                break;
            if (c == '"' || c == '\'')
                quote = c;
        } else if (c == quote) {
            quote = '\0';
        }
    }
    memcpy(token, commandLine, end);
    token[end] = '\0';
}

namespace {

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualAsciiNoCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (UpperAscii(*a) != UpperAscii(*b))
            return false;
    }
    return *a == *b;
}

} // namespace

bool IsShellBuiltin(const char *token)
{
    for (const char *const *name = ShellBuiltins; **name != '\0'; ++name) {
        if (EqualAsciiNoCase(token, *name))
            return true;
    }
    return false;
}

void WrapForShell(char *commandLine)
{
    static const char kPrefix[] = "cmd.exe /C ";
    const size_t prefixLength = sizeof kPrefix - 1;
    char copy[kStringBuffer];
    lstrcpynA(copy, commandLine, kStringBuffer);
    size_t rest = strlen(copy);
    if (prefixLength + rest > kStringBuffer - 1)
        rest = kStringBuffer - 1 - prefixLength;
    memcpy(commandLine, kPrefix, prefixLength);
    memcpy(commandLine + prefixLength, copy, rest);
    commandLine[prefixLength + rest] = '\0';
}
