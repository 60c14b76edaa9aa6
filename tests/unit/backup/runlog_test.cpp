// The run log's pure parts: the line format and what the start line shows of the switches.
#include "runlog.h"
#include "testsupport.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The closing 999, given after the seconds, must leave no trace in a log line: 23:59:59 stays so,
// neither rounded up nor shown with a fraction.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    return MakeSystemTime(year, month, day, hour, minute, second, 999);
}

} // namespace

TEST(RunLogLine, LocalTimeThenTheTextOnOneCrlfLine)
{
    // A run of line-end characters becomes one blank, so the four in "l.txt.\r\n\r\nBackup" leave
    // "l.txt. Backup", and a break at the end leaves a trailing blank. Bytes above 0x7F pass
    // unchanged.
    struct Case {
        SYSTEMTIME time;
        std::string text, line;
    } cases[] = {
        {Time(2024, 3, 7, 2, 5, 9), "exit code 0", "2024-03-07 02:05:09 exit code 0\r\n"},
        {Time(1999, 12, 31, 23, 59, 59), "", "1999-12-31 23:59:59 \r\n"},
        {Time(2024, 1, 1, 0, 0, 0), "Cannot open file: l.txt.\r\n\r\nBackup Terminated.",
         "2024-01-01 00:00:00 Cannot open file: l.txt. Backup Terminated.\r\n"},
        {Time(2024, 1, 1, 0, 0, 0), "a\nb\rc\r\n", "2024-01-01 00:00:00 a b c \r\n"},
        {Time(2024, 1, 1, 0, 0, 0), "caf\xe9 \x82\xa0", "2024-01-01 00:00:00 caf\xe9 \x82\xa0\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunLogLine(c.time, c.text), c.line) << c.text;
}

TEST(MaskedArgument, PasswordValuesNeverShow)
{
    // The key is what stands before the first "="; its case, a leading "/" or "-" and a blank
    // after it make no difference to the masking. Without "=" there is no value to hide, so "/PW"
    // shows as it is. An argument that is empty or still holds a blank is shown in quotes.
    struct Case {
        const char *argument, *shown;
    } cases[] = {
        {"/PW=s3cret", "/PW=***"},
        {"/ZIPPW=s3cret", "/ZIPPW=***"},
        {"-pw=s3cret", "-pw=***"},
        {"/ZipPw=a=b=c", "/ZipPw=***"},     // the part past a second "=" too
        {"/PW=", "/PW=***"},
        {"/PW=with blanks", "/PW=***"},    // quoted on the command line, still one secret
        {"PW=plain", "PW=***"},            // not a switch, but meant as one
        {"/PW =typo", "/PW =***"},
        {"/PW", "/PW"},
        {"/UN=backup", "/UN=backup"},
        {"/ZIP=PW=x", "/ZIP=PW=x"},        // only the key decides
        {"/PWX=1", "/PWX=1"},
        {"/FILES=my list.txt", "\"/FILES=my list.txt\""},
        {"", "\"\""},
        {"/N", "/N"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaskedArgument(c.argument), c.shown) << c.argument;
}

TEST(MaskedArguments, AllButTheProgramNameJoinedByBlanks)
{
    std::vector<std::string> args = {"C:\\app\\vaultkeep.exe", "/N", "/ZIPPW=zz", "/LOG=run.log", "/PW=pp", "/Q"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    EXPECT_EQ(MaskedArguments(static_cast<int>(argv.size()), argv.data()), "/N /ZIPPW=*** /LOG=run.log /PW=*** /Q");
    // With a count of 1 there is just the program's name, which is skipped, so the result is
    // empty.
    EXPECT_EQ(MaskedArguments(1, argv.data()), "");
}

TEST(LeftOutReason, FromTheErrorOfTheFailedOpen)
{
    // Several system errors share one reason, and those without a wording of their own, 0
    // included, come out as "unreadable".
    struct Case {
        DWORD error;
        const char *reason;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, "in use"},     {ERROR_LOCK_VIOLATION, "in use"},
        {ERROR_FILE_NOT_FOUND, "not found"},     {ERROR_PATH_NOT_FOUND, "not found"},
        {ERROR_INVALID_NAME, "name not storable"}, {ERROR_FILENAME_EXCED_RANGE, "name not storable"},
        {ERROR_NO_UNICODE_TRANSLATION, "name not storable"},
        {kErrorNameTaken, "name taken"},         {kErrorChangedWhileRead, "changed while it was read"},
        {ERROR_ACCESS_DENIED, "unreadable"},     {ERROR_READ_FAULT, "unreadable"},
        {0, "unreadable"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(LeftOutReason(c.error), c.reason) << c.error;
}

// Runs that log side by side each append their lines whole: none is written over by another's.
TEST(LogEvent, LinesAppendedSideBySideAreAllKept)
{
    char dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    // The process id keeps test programs that run at the same time out of each other's log.
    std::string path = std::string(dir) + "runlog-side-by-side-" + std::to_string(GetCurrentProcessId()) + ".log";
    // A log left by an earlier process with the same id would upset the line counts below.
    DeleteFileA(path.c_str());
    OpenRunLog(path.c_str());
    const int kPerThread = 2000;
    std::vector<std::thread> threads;
    // Each thread takes its own copy of t, as the loop variable changes while the threads run.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                LogEvent("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto &thread : threads)
        thread.join();
    // Ends the logging to this path, after both writers are joined and before the file is read and
    // deleted.
    OpenRunLog(nullptr);
    EXPECT_FALSE(RunLogFailed());

    std::string data;
    {
        // The inner scope closes the stream before DeleteFileA, which could otherwise fail on the
        // open file.
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    DeleteFileA(path.c_str());
    // A new log is UTF-8 and says so once, at its start.
    ASSERT_EQ(data.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(data.find("\xEF\xBB\xBF", 3), std::string::npos);
    // The line number expected next from each writer. The two may interleave in any way, but each
    // one's own lines must come in order.
    std::vector<int> next(2, 0);
    size_t lines = 0;
    for (size_t start = 3; start < data.size();) {
        size_t end = data.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        // The stamp "2024-03-07 02:05:09" has 19 characters, and the blank after it makes 20.
        std::string text = data.substr(start + 20, end - start - 20); // after the time stamp
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(text.c_str(), "writer %d line %d", &t, &i), 2) << text;
        ASSERT_TRUE(t == 0 || t == 1);
        EXPECT_EQ(i, next[t]) << "writer " << t;
        // Goes on from the number found, so one lost line is reported once and not again for each
        // line after it.
        next[t] = i + 1;
        ++lines;
        start = end + 2;
    }
    // Lines lost at a writer's end leave no gap in the numbers; the total of 4000 shows them.
    EXPECT_EQ(lines, 2u * kPerThread);
}
