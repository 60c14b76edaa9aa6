/*
 * These tests pin down how dated copies of an archive are named, recognised and thinned out. A
 * keep count is read from text, a time stamp goes into the archive's name, and later runs must
 * find exactly those names again, finished or still temporary, before choosing the oldest for
 * deletion. The recognisers matter because deletion rests on them: a name matched too loosely
 * would put a stranger's file on the list. The functions get names, paths and times as plain
 * values, so no test here creates a file.
 */
#include "generations.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ParseKeepCount, WholeNumbersFromOneTo9999)
{
    const struct {
        const char *value;
        bool valid;
        unsigned count;
    } cases[] = {
        {"", true, 0},     {"1", true, 1},      {"2", true, 2},      {"0007", true, 7},   {"9999", true, 9999},
        {"0", false, 0},   {"10000", false, 0}, {"-1", false, 0},    {"+2", false, 0},    {" 2", false, 0},
        {"2 ", false, 0},  {"2x", false, 0},    {"x", false, 0},     {"1e3", false, 0},   {"00000", false, 0},
    };
    for (const auto &c : cases) {
        // Starting from 12345 shows that the count is written on each path: a refused value must
        // leave 0 behind, not the caller's old number. The empty text is valid and also gives 0,
        // so the return value is what tells "not given" from "wrong".
        unsigned count = 12345;
        EXPECT_EQ(ParseKeepCount(c.value, count), c.valid) << c.value;
        EXPECT_EQ(count, c.count) << c.value;
    }
}

TEST(GenerationName, StampBeforeTheExtension)
{
    // The hour 2, minute 0 and second 5 must come out as 020005. The fixed width makes the order
    // of the names the order of their times.
    SYSTEMTIME t = MakeSystemTime(2026, 12, 17, 2, 0, 5);
    EXPECT_EQ(GenerationName("app.zip", t), "app-20261217-020005.zip");
    EXPECT_EQ(GenerationName("app.backup.zip", t), "app.backup-20261217-020005.zip");
    EXPECT_EQ(GenerationName("app", t), "app-20261217-020005");
    // A dot in first place does not begin an extension, so the stamp goes to the end. With several
    // dots, the last one counts.
    EXPECT_EQ(GenerationName(".zip", t), ".zip-20261217-020005");
    EXPECT_EQ(GenerationName("APP.ZIP", MakeSystemTime(2027, 1, 2, 23, 59, 59)), "APP-20270102-235959.ZIP");
}

TEST(IsGenerationName, ExactlyThePattern)
{
    // Case is ignored, but the stamp must be eight digits, a hyphen and six digits, with nothing
    // before the stem or after the extension.
    const struct {
        const char *file;
        bool generation;
    } cases[] = {
        {"app-20261217-020005.zip", true},  {"APP-20261217-020005.ZIP", true},
        {"app-20261217-0200.zip", false},   {"app-2026121-020005.zip", false},
        {"app-20261217-02000x.zip", false}, {"app_20261217-020005.zip", false},
        {"app-20261217_020005.zip", false}, {"app-20261217-020005.zip.old", false},
        {"xapp-20261217-020005.zip", false}, {"app-20261217-020005.7z", false},
        {"app.zip", false},                 {"app-20261217-020005-020005.zip", false},
        {"app-20261217-020005.zip.~vk0000ABCD.tmp", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsGenerationName(c.file, "app.zip"), c.generation) << c.file;
    EXPECT_TRUE(IsGenerationName("app-20261217-020005", "app"));
    EXPECT_FALSE(IsGenerationName("app-20261217-020005.zip", "app"));
}

TEST(IsGenerationTemporaryName, AGenerationNameAndOurTemporarySuffix)
{
    // The suffix needs eight hexadecimal digits: 0000ABCG fails on its G and 000ABCD is one short.
    // What stands before the suffix must itself be a generation name, so the plain archive's own
    // temporary is refused.
    const struct {
        const char *file;
        bool temporary;
    } cases[] = {
        {"app-20261217-020005.zip.~vk0000ABCD.tmp", true},  {"APP-20261217-020005.ZIP.~VK0000abcd.TMP", true},
        {"app-20261217-020005.zip", false},                 {"app.zip.~vk0000ABCD.tmp", false},
        {"app-20261217-020005.zip.~vk0000ABCG.tmp", false}, {"app-20261217-020005.zip.~vk000ABCD.tmp", false},
        {"app-20261217-0200.zip.~vk0000ABCD.tmp", false},   {"xapp-20261217-020005.zip.~vk0000ABCD.tmp", false},
        {"app-20261217-020005.zip.~vk0000ABCD.tmp.old", false}, {".~vk0000ABCD.tmp", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsGenerationTemporaryName(c.file, "app.zip"), c.temporary) << c.file;
}

TEST(IsGenerationFile, BesideTheArchiveOnly)
{
    EXPECT_TRUE(IsGenerationFile("C:\\b\\app-20261217-020005.zip", "C:\\b\\app.zip"));
    EXPECT_TRUE(IsGenerationFile("C:\\B\\app-20261217-020005.zip.~vk0000ABCD.tmp", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\sub\\app-20261217-020005.zip", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\app-20261217-0200.zip", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\app.zip", "C:\\b\\app.zip"));
}

TEST(GenerationsToDelete, OldestBeyondKeepAndNeverTheNewest)
{
    using V = std::vector<std::string>;
    // Four of the seven names are generations, given out of order and in mixed case. Keeping 2
    // leaves the 17th and 18th and deletes the 15th and 16th, oldest first; a sort that minded
    // case would put the APP name ahead.
    V names = {"app-20261217-020000.zip", "app-20261215-020000.zip", "APP-20261216-020000.ZIP",
               "app.zip", "app-20261214-0200.zip", "notes.txt", "app-20261218-020000.zip"};
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 2),
              (V{"app-20261215-020000.zip", "APP-20261216-020000.ZIP"}));
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 1),
              (V{"app-20261215-020000.zip", "APP-20261216-020000.ZIP", "app-20261217-020000.zip"}));
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 4), V{});
    // The run's own archive stays even when the clock went back: it counts as one of those kept.
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261215-020000.zip", 2),
              (V{"APP-20261216-020000.ZIP", "app-20261217-020000.zip"}));
}
