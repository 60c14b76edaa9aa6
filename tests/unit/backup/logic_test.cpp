// The small pure decisions of a run: process names, launch-lock paths, exit codes, tray
// record sizes.
#include "launchlock.h"
#include "progresswnd.h"
#include "runlock.h"
#include "upload_loop.h"
#include "shutdown.h"
#include "worker.h"

#include <gtest/gtest.h>

#include <string>

TEST(IsApplicationProcessName, FirstEightCharactersAreOinsightInAnyCase)
{
    // The comparison ends after eight characters, so whatever follows them is accepted, extension
    // or not. A seven-letter stem with .exe fails because its eighth character is the dot.
    struct Case {
        const char *name;
        bool match;
    } cases[] = {
        {"oinsight.exe", true}, {"OINSIGHT.EXE", true}, {"OInsight_server.exe", true},
        {"oinsight", true}, {"oinsigh", false}, {"oinsigh.exe", false}, {"xoinsight.exe", false},
        {"", false}, {"oinsighT", true}, {"o1nsight.exe", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsApplicationProcessName(c.name), c.match) << c.name;
}

TEST(LaunchLockPath, BareNamesLiveInTheApplicationDirectory)
{
    struct Case {
        const char *ini, *path;
    } cases[] = {
        {"oinsight.ini", ".\\oinsight.ini"},
        {"", ".\\"},
        {"conf\\oinsight.ini", "conf\\oinsight.ini"},
        {"C:\\app\\oinsight.ini", "C:\\app\\oinsight.ini"},
        {"C:oinsight.ini", "C:oinsight.ini"},
        {"sub/oinsight.ini", ".\\sub/oinsight.ini"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchLockPath(c.ini), c.path) << c.ini;
}

TEST(LaunchLockPath, APathPastTheLimitDoesNotFit)
{
    EXPECT_TRUE(LaunchLockPathFits("C:\\app\\oinsight.ini"));
    // This path has 3 + 250 + 13 = 266 characters, while MAX_PATH is 260 with the terminating
    // null, which leaves 259. The edge case below is exactly 3 + 256 = 259 and fits; one more
    // character does not.
    std::string deep = "C:\\" + std::string(250, 'd') + "\\oinsight.ini";
    EXPECT_FALSE(LaunchLockPathFits(deep.c_str()));
    std::string edge = "C:\\" + std::string(259 - 3, 'e');
    EXPECT_TRUE(LaunchLockPathFits(edge.c_str()));
    EXPECT_FALSE(LaunchLockPathFits((edge + "x").c_str()));
}

TEST(WorkerExitCode, ZeroOnlyWhenEverythingAskedWasDone)
{
    // The rows fix an order of precedence: a failed archive outranks a failed upload, which
    // outranks an incomplete run. With 2 files left out and the upload failed, the code is
    // therefore kExitUploadFailed, and landing elsewhere matters only once the upload succeeded.
    struct Case {
        bool complete;
        int leftOut;
        bool uploadAsked, uploaded, landedElsewhere;
        RunExitCode code;
    } cases[] = {
        {true, 0, false, false, false, kExitSucceeded},
        {true, 0, true, true, false, kExitSucceeded},
        {true, 0, true, false, false, kExitUploadFailed},
        {true, 2, true, false, false, kExitUploadFailed},
        {false, 0, false, false, false, kExitArchiveFailed},
        {false, 1, true, false, false, kExitArchiveFailed},
        {true, 1, false, false, false, kExitIncomplete},
        {true, 1, true, true, false, kExitIncomplete},
        {true, 0, true, true, true, kExitIncomplete},
        {true, 0, true, false, true, kExitUploadFailed},
    };
    for (const Case &c : cases) {
        ArchiveOutcome archive;
        archive.complete = c.complete;
        archive.leftOut = c.leftOut;
        UploadOutcome upload;
        upload.uploaded = c.uploaded;
        upload.landedElsewhere = c.landedElsewhere;
        // On failure the five inputs are printed without gaps: 12100 means complete, 2 left out,
        // upload asked, not uploaded, not elsewhere.
        EXPECT_EQ(WorkerExitCode(archive, c.uploadAsked, upload), c.code)
            << c.complete << c.leftOut << c.uploadAsked << c.uploaded << c.landedElsewhere;
    }
}

TEST(RunMutexName, OneNamePerLaunchLockWhateverItsSpelling)
{
    // Two runs exclude each other only if they arrive at the same mutex name, so case, slash
    // direction, .. steps and a trailing backslash must all be ironed out first.
    CString name = RunMutexName("C:\\App\\oinsight.ini");
    EXPECT_EQ(0, name.Find("Global\\Tessel.Vaultkeep.Run."));
    EXPECT_EQ(-1, name.Mid(7).Find("\\")); // one backslash: the namespace's
    EXPECT_EQ(name, RunMutexName("c:\\app\\OINSIGHT.INI"));
    EXPECT_EQ(name, RunMutexName("C:/App/sub/../oinsight.ini"));
    EXPECT_NE(name, RunMutexName("C:\\App\\other.ini"));
    EXPECT_NE(name, RunMutexName("C:\\App"));
    EXPECT_EQ(RunMutexName("C:\\App"), RunMutexName("C:\\App\\"));
    // The path alone is 266 characters, past the MAX_PATH limit on mutex names, yet its name must
    // still fit.
    std::string deep = "C:\\" + std::string(250, 'd') + "\\oinsight.ini";
    EXPECT_LT(RunMutexName(deep.c_str()).GetLength(), MAX_PATH);
}

TEST(IsStoreCompleteReply, OnlyAFinalTwoTwentySixOrTwoFifty)
{
    // In a reply of several lines the last line decides: a 226- line followed by 552 is a failure.
    // The code must also end after three digits, so 2260 does not pass as 226.
    struct Case {
        const char *reply;
        bool complete;
    } cases[] = {
        {"226 Transfer complete.", true},
        {"250 Requested file action okay, completed.", true},
        {"552 Requested file action aborted. Exceeded storage allocation.", false},
        {"451 Local error in processing.", false},
        {"426 Transfer aborted; 320000 bytes transmitted.", false},
        {"150 File status okay. About to open data connection.", false},
        {"226-Quota check\r\n226 Transfer complete.\r\n", true},
        {"226-Looks fine\r\n552 Disk full.", false},
        {"", false},
        {"2260 nonsense", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsStoreCompleteReply(c.reply), c.complete) << c.reply;
}

TEST(NotifyIconRecordSize, FollowsTheShellsVersion)
{
    // The shell judges the record by its stated size, so an older shell must be given the shorter
    // layout it knows. Versions from 6 up get the full structure, 5 gets the second layout, and
    // anything lower, 0 included, gets the first.
    EXPECT_EQ(NotifyIconRecordSize(7), sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(NotifyIconRecordSize(6), sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(NotifyIconRecordSize(5), NOTIFYICONDATAA_V2_SIZE);
    EXPECT_EQ(NotifyIconRecordSize(4), NOTIFYICONDATAA_V1_SIZE);
    EXPECT_EQ(NotifyIconRecordSize(0), NOTIFYICONDATAA_V1_SIZE);
    EXPECT_GE(ShellMajorVersion(), 6u);
}
