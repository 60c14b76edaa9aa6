// The small pure decisions of a run: process names, launch-lock paths, exit codes, tray
// record sizes.
#include "launchlock.h"
#include "progresswnd.h"
#include "shutdown.h"
#include "worker.h"

#include <gtest/gtest.h>

#include <string>

TEST(IsApplicationProcessName, FirstEightCharactersAreOinsightInAnyCase)
{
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
    std::string deep = "C:\\" + std::string(250, 'd') + "\\oinsight.ini";
    EXPECT_FALSE(LaunchLockPathFits(deep.c_str()));
    std::string edge = "C:\\" + std::string(259 - 3, 'e');
    EXPECT_TRUE(LaunchLockPathFits(edge.c_str()));
    EXPECT_FALSE(LaunchLockPathFits((edge + "x").c_str()));
}

TEST(WorkerExitCode, ZeroOnlyWhenEverythingAskedWasDone)
{
    struct Case {
        bool archived, uploadAsked, uploaded;
        RunExitCode code;
    } cases[] = {
        {true, false, false, kExitSucceeded},
        {true, true, true, kExitSucceeded},
        {true, true, false, kExitUploadFailed},
        {false, false, false, kExitArchiveFailed},
        {false, true, false, kExitArchiveFailed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WorkerExitCode(c.archived, c.uploadAsked, c.uploaded), c.code)
            << c.archived << c.uploadAsked << c.uploaded;
}

TEST(NotifyIconRecordSize, FollowsTheShellsVersion)
{
    EXPECT_EQ(NotifyIconRecordSize(7), sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(NotifyIconRecordSize(6), sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(NotifyIconRecordSize(5), NOTIFYICONDATAA_V2_SIZE);
    EXPECT_EQ(NotifyIconRecordSize(4), NOTIFYICONDATAA_V1_SIZE);
    EXPECT_EQ(NotifyIconRecordSize(0), NOTIFYICONDATAA_V1_SIZE);
    EXPECT_GE(ShellMajorVersion(), 6u);
}
