// The directories of the archive path that a run creates before it writes the archive.
#include "archive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Gives each test its own root folder, named after the process id and the test, so that tests
// running side by side do not meet.
class PathDirectories : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_root = std::string(base) + "pathdirs-" + std::to_string(GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryA(m_root.c_str(), nullptr));
    }
    void TearDown() override
    {
        // Deepest first, since only an empty directory can be removed. Calls for directories a
        // test did not make simply fail; a test that makes others must add them here.
        for (const char *sub : {"\\Backups\\Daily", "\\Backups", "\\p"})
            RemoveDirectoryA((m_root + sub).c_str());
        RemoveDirectoryA(m_root.c_str());
    }
    static bool IsDirectory(const std::string &path)
    {
        DWORD a = GetFileAttributesA(path.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first comparison a missing
        // path would pass as a directory.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    }
    std::string m_root;
};

TEST_F(PathDirectories, EveryMissingLevelIsCreated)
{
    CreatePathDirectories((m_root + "\\Backups\\Daily\\app.zip").c_str());
    EXPECT_TRUE(IsDirectory(m_root + "\\Backups"));
    EXPECT_TRUE(IsDirectory(m_root + "\\Backups\\Daily"));
    // The last component is taken as the file's name and must not become a directory.
    EXPECT_FALSE(IsDirectory(m_root + "\\Backups\\Daily\\app.zip"));
    // existing levels are fine
    CreatePathDirectories((m_root + "\\Backups\\Daily\\app.zip").c_str());
    EXPECT_TRUE(IsDirectory(m_root + "\\Backups\\Daily"));
}

TEST_F(PathDirectories, SlashIsNoSeparatorAndLongPathsAreLeftAlone)
{
    // "p/q" is one component for this function; the system cannot make it in one step.
    CreatePathDirectories((m_root + "\\p/q\\app.zip").c_str());
    EXPECT_FALSE(IsDirectory(m_root + "\\p"));
    // The 260 x's alone reach MAX_PATH. Backups would be short enough to create, so its absence
    // shows that nothing is made for such a path.
    std::string longPath = m_root + "\\Backups\\" + std::string(260, 'x') + "\\app.zip";
    CreatePathDirectories(longPath.c_str());
    EXPECT_FALSE(IsDirectory(m_root + "\\Backups"));
}

TEST_F(PathDirectories, BareFileNameCreatesNothing)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // A directory made from a relative path would land in the empty root, where the count below
    // finds it. The old directory is restored before TearDown, as a process's current directory
    // cannot be removed.
    ASSERT_TRUE(SetCurrentDirectoryA(m_root.c_str()));
    CreatePathDirectories("app.zip");
    SetCurrentDirectoryA(cwd);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((m_root + "\\*").c_str(), &found);
    int entries = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
                ++entries;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(0, entries);
}

} // namespace
