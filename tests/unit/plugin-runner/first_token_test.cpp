/*
 * Checks how a command line is recognised as a shell command and wrapped for the shell. FirstToken
 * cuts the leading token out, IsShellBuiltin looks that token up in the ShellBuiltins table, and
 * WrapForShell puts the shell prefix before the line in place. The cases pin down quoting, letter
 * case, the table's end marker and the 1023-character limit.
 */
#include "first_token.h"
#include "frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TokenOf(const std::string &commandLine)
{
    char token[kStringBuffer] = {};
    FirstToken(commandLine.c_str(), token);
    return token;
}

struct TokenCase {
    const char *commandLine;
    const char *token;
    bool builtin;
};

// Only a space outside quotes ends a token, so a tab stays inside it and a leading space gives an
// empty one. A quote may open mid-token (a"b c"d is one token), and the other kind of quote inside
// it is plain text. Quotes are kept, which is why "dir" in quotes is no builtin while DIR in any
// case is.
const TokenCase kTokenCases[] = {
    {"dir /b C:\\", "dir", true},
    {"Dir /b", "Dir", true},
    {"DIR", "DIR", true},
    {"CMD /K echo", "CMD", true},
    {"xcopy a b", "xcopy", true},
    {"assoc", "assoc", true},
    {"\"dir\" /b", "\"dir\"", false},
    {"'dir' /b", "'dir'", false},
    {"\"C:\\Program Files\\tool.exe\" /a b", "\"C:\\Program Files\\tool.exe\"", false},
    {"dir\t/b", "dir\t/b", false},
    {"echo\thello world", "echo\thello", false},
    {" dir /b", "", false},
    {"", "", false},
    {"\"unclosed quote runs on", "\"unclosed quote runs on", false},
    {"a\"b c\"d e", "a\"b c\"d", false},
    {"\"it's here\" x", "\"it's here\"", false},
    {"'say \"hi\"' x", "'say \"hi\"'", false},
    {"DIRX /b", "DIRX", false},
    {"DI /b", "DI", false},
    {"tool.exe --dir", "tool.exe", false},
};

} // namespace

TEST(FirstToken, TableOfCommandLines)
{
    for (const TokenCase &c : kTokenCases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(TokenOf(c.commandLine), c.token);
        EXPECT_EQ(IsShellBuiltin(TokenOf(c.commandLine).c_str()), c.builtin);
    }
}

TEST(FirstToken, TokenOfAFullBufferFits)
{
    // With no space to stop at, the token takes all but the last place of the buffer, which is
    // left for the terminator.
    std::string line(kStringBuffer - 1, 'x');
    EXPECT_EQ(TokenOf(line), line);
}

TEST(ShellBuiltins, SeventyOneNamesInOrderThenTheEnd)
{
    const std::string expected =
        "ASSOC AT ATTRIB BREAK CACLS CALL CD CHCP CHDIR CHKDSK CHKNTFS CLS CMD COLOR COMP "
        "COMPACT CONVERT COPY DATE DEL DIR DISKCOMP DISKCOPY DOSKEY ECHO ENDLOCAL ERASE EXIT FC "
        "FIND FINDSTR FOR FORMAT FTYPE GOTO GRAFTABL HELP IF LABEL MD MKDIR MODE MORE MOVE PATH "
        "PAUSE POPD PRINT PROMPT PUSHD RD RECOVER REM REN RENAME REPLACE RMDIR SET SETLOCAL "
        "SHIFT SORT START SUBST TIME TITLE TREE TYPE VER VERIFY VOL XCOPY";
    std::string joined;
    int count = 0;
    // The walk relies on the empty string that ends the table, not on kShellBuiltinCount, so the
    // two can be checked against each other.
    for (const char *const *name = ShellBuiltins; **name != '\0'; ++name, ++count)
        joined += (joined.empty() ? "" : " ") + std::string(*name);
    EXPECT_EQ(count, 71);
    EXPECT_EQ(joined, expected);
    EXPECT_STREQ(ShellBuiltins[kShellBuiltinCount], "");
}

TEST(ShellBuiltins, EveryNameMatchesInAnyCaseAndTheEmptyTokenNone)
{
    for (int i = 0; i < kShellBuiltinCount; ++i) {
        std::string lower = ShellBuiltins[i];
        for (char &c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(IsShellBuiltin(ShellBuiltins[i])) << ShellBuiltins[i];
        EXPECT_TRUE(IsShellBuiltin(lower.c_str())) << lower;
    }
    // The end marker is itself an empty string and must not count as a match.
    EXPECT_FALSE(IsShellBuiltin(""));
}

TEST(WrapForShell, PrefixAndCutTo1023)
{
    const std::string prefix = "cmd.exe /C ";
    struct {
        // The prefix is 11 characters, so 1012 still fit whole, while a line of 1013 loses its
        // last one.
        size_t length;  // of the command line before wrapping
        size_t kept;    // of its characters after the prefix
    } cases[] = {
        {6, 6},
        {1023 - 11, 1023 - 11},
        {1023 - 10, 1023 - 11},
        {1023, 1023 - 11},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.length);
        // Changing letters make a shifted or dropped character show up; length 6 gives "dir ef".
        std::string line = "dir ";
        while (line.size() < c.length)
            line += static_cast<char>('a' + line.size() % 26);
        line.resize(c.length);
        char buffer[kStringBuffer] = {};
        memcpy(buffer, line.data(), line.size());
        WrapForShell(buffer);
        EXPECT_EQ(std::string(buffer), prefix + line.substr(0, c.kept));
    }
}
