// exec's decision and rewrite: FirstToken, IsShellBuiltin and WrapForShell on any command line
// (popped, so cut to 1023 characters). Properties: the token is the line's start up to the first
// space outside quotes; a built-in is a token equal to a table name in ASCII letters of either
// case; the wrapped line is "cmd.exe /C " and the line, cut to 1023 characters, never inside a
// character.
//
// Input: a code-page byte, then the command line.
#include "first_token.h"
#include "frame.h"
#include "native_win32.h"
#include "plugin_text.h"

#include <vector>

namespace {

Text ModelToken(const Text &line)
{
    Unit quote = 0;
    size_t end = 0;
    for (; end < line.size(); ++end) {
        Unit c = line[end];
        if (quote == 0 && c == ' ')
            break;
        if (quote == 0 && (c == '"' || c == '\''))
            quote = c;
        else if (quote != 0 && c == quote)
            quote = 0;
    }
    return line.substr(0, end);
}

bool ModelBuiltin(const Text &token)
{
    static const char *const kNames[] = {
        "ASSOC", "AT", "ATTRIB", "BREAK", "CACLS", "CALL", "CD", "CHCP", "CHDIR", "CHKDSK",
        "CHKNTFS", "CLS", "CMD", "COLOR", "COMP", "COMPACT", "CONVERT", "COPY", "DATE", "DEL",
        "DIR", "DISKCOMP", "DISKCOPY", "DOSKEY", "ECHO", "ENDLOCAL", "ERASE", "EXIT", "FC", "FIND",
        "FINDSTR", "FOR", "FORMAT", "FTYPE", "GOTO", "GRAFTABL", "HELP", "IF", "LABEL", "MD",
        "MKDIR", "MODE", "MORE", "MOVE", "PATH", "PAUSE", "POPD", "PRINT", "PROMPT", "PUSHD",
        "RD", "RECOVER", "REM", "REN", "RENAME", "REPLACE", "RMDIR", "SET", "SETLOCAL", "SHIFT",
        "SORT", "START", "SUBST", "TIME", "TITLE", "TREE", "TYPE", "VER", "VERIFY", "VOL", "XCOPY",
    };
    static_assert(sizeof kNames / sizeof kNames[0] == kShellBuiltinCount, "the whole table");
    for (const char *name : kNames) {
        size_t n = strlen(name);
        if (token.size() != n)
            continue;
        size_t i = 0;
        while (i < n && (token[i] == static_cast<Unit>(name[i]) ||
                         (name[i] >= 'A' && name[i] <= 'Z' && token[i] == static_cast<Unit>(name[i] + 32))))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    NativeSetCodePageFrom(in.Byte());
    Text line = CutText(ReadText(in, 0), kStringBuffer - 1);

    TCHAR commandLine[kStringBuffer] = {};
    memcpy(commandLine, T(line), line.size() * sizeof(TCHAR));
    TCHAR token[kStringBuffer] = {};
    FirstToken(commandLine, token);
    FUZZ_CHECK(FromT(token) == ModelToken(line));
    FUZZ_CHECK(FromT(commandLine) == line);

    bool builtin = IsShellBuiltin(token);
    FUZZ_CHECK(builtin == ModelBuiltin(FromT(token)));

    // Every line is wrapped here, built-in or not, to reach the cut with any text.
    WrapForShell(commandLine);
    Text prefix;
    for (const char *p = "cmd.exe /C "; *p != '\0'; ++p)
        prefix += static_cast<Unit>(*p);
    FUZZ_CHECK(FromT(commandLine) == CutText(prefix + line, kStringBuffer - 1));
    return 0;
}
