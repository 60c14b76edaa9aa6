#include "first_token.h"

#include "frame.h"

#include <string.h>

const TCHAR *const ShellBuiltins[kShellBuiltinCount + 1] = {
    TEXT("ASSOC"), TEXT("AT"), TEXT("ATTRIB"), TEXT("BREAK"), TEXT("CACLS"), TEXT("CALL"), TEXT("CD"), TEXT("CHCP"), TEXT("CHDIR"), TEXT("CHKDSK"),
    TEXT("CHKNTFS"), TEXT("CLS"), TEXT("CMD"), TEXT("COLOR"), TEXT("COMP"), TEXT("COMPACT"), TEXT("CONVERT"), TEXT("COPY"), TEXT("DATE"), TEXT("DEL"),
    TEXT("DIR"), TEXT("DISKCOMP"), TEXT("DISKCOPY"), TEXT("DOSKEY"), TEXT("ECHO"), TEXT("ENDLOCAL"), TEXT("ERASE"), TEXT("EXIT"), TEXT("FC"), TEXT("FIND"),
    TEXT("FINDSTR"), TEXT("FOR"), TEXT("FORMAT"), TEXT("FTYPE"), TEXT("GOTO"), TEXT("GRAFTABL"), TEXT("HELP"), TEXT("IF"), TEXT("LABEL"), TEXT("MD"),
    TEXT("MKDIR"), TEXT("MODE"), TEXT("MORE"), TEXT("MOVE"), TEXT("PATH"), TEXT("PAUSE"), TEXT("POPD"), TEXT("PRINT"), TEXT("PROMPT"), TEXT("PUSHD"),
    TEXT("RD"), TEXT("RECOVER"), TEXT("REM"), TEXT("REN"), TEXT("RENAME"), TEXT("REPLACE"), TEXT("RMDIR"), TEXT("SET"), TEXT("SETLOCAL"), TEXT("SHIFT"),
    TEXT("SORT"), TEXT("START"), TEXT("SUBST"), TEXT("TIME"), TEXT("TITLE"), TEXT("TREE"), TEXT("TYPE"), TEXT("VER"), TEXT("VERIFY"), TEXT("VOL"),
    TEXT("XCOPY"), TEXT(""),
};

void FirstToken(const TCHAR *commandLine, TCHAR *token)
{
    TCHAR quote = 0;
    size_t end = 0;
    for (; commandLine[end] != 0; ++end) {
        TCHAR c = commandLine[end];
        if (quote == 0) {
            if (c == ' ')
                break;
            if (c == '"' || c == '\'')
                quote = c;
        } else if (c == quote) {
            quote = 0;
        }
    }
    // The quotes are copied too: "a b" c yields "a b" with both quotes, and a line starting with a
    // space yields an empty token.
    memcpy(token, commandLine, end * sizeof(TCHAR));
    token[end] = 0;
}

namespace {

TCHAR UpperAscii(TCHAR c)
{
    return c >= 'a' && c <= 'z' ? static_cast<TCHAR>(c - 'a' + 'A') : c;
}

bool EqualAsciiNoCase(const TCHAR *a, const TCHAR *b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (UpperAscii(*a) != UpperAscii(*b))
            return false;
    }
    // Both strings must end together: CD against CDX stops at the first terminator and compares
    // unequal.
    return *a == *b;
}

} // namespace

bool IsShellBuiltin(const TCHAR *token)
{
    // The loop stops at the empty name before comparing it, so an empty token matches nothing.
    for (const TCHAR *const *name = ShellBuiltins; **name != 0; ++name) {
        if (EqualAsciiNoCase(token, *name))
            return true;
    }
    return false;
}

namespace {

const TCHAR kPrefix[] = TEXT("cmd.exe /C ");
const size_t prefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;

} // namespace

bool FitsShellWrap(const TCHAR *commandLine)
{
    return prefixLength + _tcslen(commandLine) <= static_cast<size_t>(kStringBuffer - 1);
}

void WrapForShell(TCHAR *commandLine)
{
    TCHAR copy[kStringBuffer];
    lstrcpyn(copy, commandLine, kStringBuffer);
    size_t rest = FitLength(copy, _tcslen(copy), kStringBuffer - 1 - prefixLength);
    memcpy(commandLine, kPrefix, prefixLength * sizeof(TCHAR));
    memcpy(commandLine + prefixLength, copy, rest * sizeof(TCHAR));
    commandLine[prefixLength + rest] = 0;
}
