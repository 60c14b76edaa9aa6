/*
 * Exercises the rules for dated copies of an archive: reading how many to keep, building a name
 * with a time stamp, recognising such names, choosing the ones to delete and claiming a free name
 * on disk. The tests before the last work on strings alone, mostly from tables of input and
 * expected result, so they need no files. The last one uses a real temporary folder and several
 * threads, because there a name can be taken either by a live thread or by an existing file. All
 * of them share one pattern: the archive's name, a dash, an eight-digit date, a dash and a
 * six-digit time, before the extension.
 */
#include "generations.h"
#include "options.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <string>
#include <vector>

TEST(ParseKeepCount, WholeNumbersFromOneTo9999)
{
    // An empty value is valid and gives 0, while a written "0" is refused. Leading zeros are
    // accepted ("0007" is 7), but signs, spaces and trailing characters are not.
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
        // No case expects 12345, so a call that left the count untouched would fail; a refused
        // value must set it to 0.
        unsigned count = 12345;
        EXPECT_EQ(ParseKeepCount(c.value, count), c.valid) << c.value;
        EXPECT_EQ(count, c.count) << c.value;
    }
}

TEST(GenerationName, StampBeforeTheExtension)
{
    // The stamp goes before the last dot only, so "app.backup.zip" keeps ".backup" in its stem. A
    // dot that begins the name starts no extension: ".zip" gets its stamp at the end.
    SYSTEMTIME t = MakeSystemTime(2026, 12, 17, 2, 0, 5);
    EXPECT_EQ(GenerationName("app.zip", t), "app-20261217-020005.zip");
    EXPECT_EQ(GenerationName("app.backup.zip", t), "app.backup-20261217-020005.zip");
    EXPECT_EQ(GenerationName("app", t), "app-20261217-020005");
    EXPECT_EQ(GenerationName(".zip", t), ".zip-20261217-020005");
    EXPECT_EQ(GenerationName("APP.ZIP", MakeSystemTime(2027, 1, 2, 23, 59, 59)), "APP-20270102-235959.ZIP");
}

TEST(IsGenerationName, ExactlyThePattern)
{
    // Letter case is ignored, but the whole name must match, with nothing before or after.
    // February 29 passes for 2028, a leap year, and fails for 2027.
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
        // Only times this program could have written: a real calendar day, a real time of day.
        {"app-20261317-020005.zip", false}, {"app-20261200-020005.zip", false},
        {"app-20260230-020005.zip", false}, {"app-20280229-020005.zip", true},
        {"app-20270229-020005.zip", false}, {"app-20261217-240000.zip", false},
        {"app-20261217-236000.zip", false}, {"app-20261217-235960.zip", false},
        {"app-00001217-020005.zip", false}, {"app-20261231-235959.zip", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsGenerationName(c.file, "app.zip"), c.generation) << c.file;
    // For an archive without an extension the stamp must end the name, so the same stamp followed
    // by ".zip" belongs to another archive.
    EXPECT_TRUE(IsGenerationName("app-20261217-020005", "app"));
    EXPECT_FALSE(IsGenerationName("app-20261217-020005.zip", "app"));
}

TEST(IsGenerationTemporaryName, AGenerationNameAndOurTemporarySuffix)
{
    // The suffix needs exactly eight hexadecimal digits: "0000ABCG" fails on its G and "000ABCD"
    // on its length. What precedes it must itself be a dated name, so a temporary of plain
    // "app.zip" does not count.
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
    // Folders compare without regard to case, and a dated name's temporary file counts as well.
    EXPECT_TRUE(IsGenerationFile("C:\\B\\app-20261217-020005.zip.~vk0000ABCD.tmp", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\sub\\app-20261217-020005.zip", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\app-20261217-0200.zip", "C:\\b\\app.zip"));
    EXPECT_FALSE(IsGenerationFile("C:\\b\\app.zip", "C:\\b\\app.zip"));
}

TEST(GenerationsToDelete, OldestBeyondKeepAndNeverTheNewest)
{
    using V = std::vector<std::string>;
    // Four of these match "app.zip": the 15th, 16th, 17th and 18th. The other three must never
    // appear in a result.
    V names = {"app-20261217-020000.zip", "app-20261215-020000.zip", "APP-20261216-020000.ZIP",
               "app.zip", "app-20261214-0200.zip", "notes.txt", "app-20261218-020000.zip"};
    // Keeping 2 counts the run's own archive: the 18th and 17th stay, and the rest come back
    // oldest first.
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 2),
              (V{"app-20261215-020000.zip", "APP-20261216-020000.ZIP"}));
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 1),
              (V{"app-20261215-020000.zip", "APP-20261216-020000.ZIP", "app-20261217-020000.zip"}));
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261218-020000.zip", 4), V{});
    // Archives dated after the run's own (the clock went back) are kept, and do not count
    // among the N: here the run's own and the one before it stay, whatever is dated later.
    V later;
    V older = {"app-20261213-020000.zip", "app-20261212-020000.zip"};
    names.insert(names.end(), older.begin(), older.end());
    // The run's own is now the 15th. It and the 13th make up the 2 kept, so only the 12th goes;
    // the 16th to 18th are reported through the last argument.
    EXPECT_EQ(GenerationsToDelete(names, "app.zip", "app-20261215-020000.zip", 2, &later),
              V{"app-20261212-020000.zip"});
    // Sorted so that the check does not depend on the order of the report; upper case sorts before
    // lower case, which puts "APP" first.
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (V{"APP-20261216-020000.ZIP", "app-20261217-020000.zip", "app-20261218-020000.zip"}));
    // Names of the pattern that no run could have written are a user's files: never deleted.
    EXPECT_EQ(GenerationsToDelete({"app-20261301-020000.zip", "app-20261200-020000.zip", "app-20261201-020000.zip"},
                                  "app.zip", "app-20261218-020000.zip", 1),
              V{"app-20261201-020000.zip"});
}

TEST(ReserveGenerationPath, TwoRunsInOneSecondTakeTwoNames)
{
    char base[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof base, base);
    GetTempFileNameA(base, "gen", 0, dir);
    // GetTempFileNameA creates an empty file to claim its unique name, and a folder of that name
    // cannot be made until the file is gone.
    DeleteFileA(dir);
    CreateDirectoryA(dir, nullptr);
    const std::string zip = std::string(dir) + "\\app.zip";
    // The last second of a year, so that moving on by one second must carry through every field of
    // the stamp.
    const SYSTEMTIME t = MakeSystemTime(2026, 12, 31, 23, 59, 59);

    // A name is held by the thread that reserved it (the main thread of a run) until it ends;
    // here the first "run" keeps its thread alive while the second reserves.
    std::string first, second;
    HANDLE reserved = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread one([&] {
        first = ReserveGenerationPath(zip.c_str(), t).Str();
        SetEvent(reserved);
        WaitForSingleObject(done, INFINITE);
    });
    // Without this wait the second thread could reserve first and the two expected names would be
    // swapped. It also makes it sound to read `first` while its thread still runs.
    WaitForSingleObject(reserved, INFINITE);
    std::thread two([&] { second = ReserveGenerationPath(zip.c_str(), t).Str(); });
    two.join();
    EXPECT_EQ(first, std::string(dir) + "\\app-20261231-235959.zip");
    EXPECT_EQ(second, std::string(dir) + "\\app-20270101-000000.zip");
    // Must come before the join, since the first thread waits for this event without a time limit.
    SetEvent(done);
    one.join();

    // A file of the name is there already: the next second's name.
    HANDLE f = CreateFileA((std::string(dir) + "\\app-20261231-235959.zip").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, 0, nullptr);
    CloseHandle(f);
    std::string third;
    // Both earlier threads have ended, so their names are free again: only the file blocks
    // 23:59:59, and the name the second thread held can be given out once more.
    std::thread three([&] { third = ReserveGenerationPath(zip.c_str(), t).Str(); });
    three.join();
    EXPECT_EQ(third, std::string(dir) + "\\app-20270101-000000.zip");
    // RemoveDirectoryA removes only an empty folder, so the file has to go first.
    DeleteFileA((std::string(dir) + "\\app-20261231-235959.zip").c_str());
    RemoveDirectoryA(dir);
    CloseHandle(reserved);
    CloseHandle(done);
}
