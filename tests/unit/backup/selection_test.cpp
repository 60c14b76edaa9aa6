// File selection on real directory trees.
#include "options.h"
#include "selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

class Selection : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH], dir[MAX_PATH];
        GetTempPathA(sizeof base, base);
        GetTempFileNameA(base, "sel", 0, dir);
        DeleteFileA(dir);
        CreateDirectoryA(dir, nullptr);
        app = dir;
        GetCurrentDirectoryA(sizeof cwd, cwd);
        SetCurrentDirectoryA(app.c_str());
        g_strAppDir = app.c_str();
        g_options = CBackupCommandLineInfo();
        g_fileList.Reset("");

        File("a.ini");
        File("b.txt");
        File("app.zip");
        File("h.ini");
        SetFileAttributesA((app + "\\h.ini").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        Dir("Data");
        File("Data\\x.dat");
        Dir("Data\\deep");
        File("Data\\deep\\y.dat");
        File("Data\\deep\\APP.ZIP");
        Dir("conf.ini");
        File("conf.ini\\z.cfg");
    }
    void TearDown() override { SetCurrentDirectoryA(cwd); }

    void File(const std::string &rel, const std::string &content = "x")
    {
        HANDLE f = CreateFileA((app + "\\" + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << rel;
        DWORD done;
        WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
        CloseHandle(f);
    }
    void Dir(const std::string &rel) { CreateDirectoryA((app + "\\" + rel).c_str(), nullptr); }
    void List(const std::string &content) { File("list.txt", content); }
    // The plan of a FILES run with the list file `name`, its lines read as start-up reads them:
    // the refusal, or "" when the plan was made.
    std::string PlanList(const char *name)
    {
        g_options = CBackupCommandLineInfo();
        g_options.m_plan.m_strFiles = name;
        std::string refusal;
        return g_options.Resolve(refusal) ? std::string() : refusal;
    }

    // The selection as paths relative to the application directory, sorted.
    Paths Selected() const
    {
        Paths out;
        for (int i = 0; i < static_cast<int>(g_fileList.Count()); ++i) {
            std::string p = g_fileList.Path(i);
            EXPECT_EQ(p.compare(0, app.size() + 1, app + "\\"), 0) << p;
            out.push_back(p.substr(app.size() + 1));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string app;
    char cwd[MAX_PATH];
};

} // namespace

TEST_F(Selection, AppTakesTheWholeTreeButTheArchiveItself)
{
    // The archive (and a temporary file of it that a killed run left) by its full path; a
    // user's file of the same name deeper down is backed up.
    File("app.zip.~vk0123ABCD.tmp");
    File("Data\\app.zip.~vk0123ABCD.tmp");
    g_options.m_plan.m_bApp = true;
    g_options.m_plan.m_strZip = "app.zip";
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(Selected(), (Paths{"Data\\app.zip.~vk0123ABCD.tmp", "Data\\deep\\APP.ZIP", "Data\\deep\\y.dat",
                                 "Data\\x.dat", "a.ini", "b.txt", "conf.ini\\z.cfg", "h.ini"}));
    g_fileList.Reset("");
    g_options.m_plan.m_strZip = "Data\\deep\\app.zip";
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(Selected(), (Paths{"Data\\app.zip.~vk0123ABCD.tmp", "Data\\deep\\y.dat", "Data\\x.dat", "a.ini",
                                 "app.zip", "app.zip.~vk0123ABCD.tmp", "b.txt", "conf.ini\\z.cfg", "h.ini"}));
}

// Each listed file carries what its listing said of it, which is what a look-up by its name says:
// the writer asks nothing more of it than its bytes.
TEST_F(Selection, ListedFilesCarryTheFactsOfTheirListing)
{
    File("b.txt", "twelve bytes");
    File("list.txt", "b.txt\nh.ini\nData\n");
    EXPECT_EQ(PlanList("list.txt"), "");
    EXPECT_EQ(SelectFiles(), "");
    ASSERT_EQ(g_fileList.Count(), 5u);
    for (size_t i = 0; i < g_fileList.Count(); ++i) {
        std::string path = g_fileList.Path(i);
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) << path;
        ListedFacts facts;
        ASSERT_TRUE(g_fileList.Facts(i, facts)) << path;
        EXPECT_EQ(facts.attributes, data.dwFileAttributes) << path;
        EXPECT_EQ(CompareFileTime(&facts.lastWrite, &data.ftLastWriteTime), 0) << path;
        EXPECT_EQ(facts.size, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) << path;
        EXPECT_EQ(g_fileSizes[i], facts.size) << path;
    }
    EXPECT_EQ(g_fileList.Path(0), app + "\\b.txt");
    EXPECT_EQ(g_fileSizes[0], 12u);
    ListedFacts hidden;
    ASSERT_TRUE(g_fileList.Facts(1, hidden));
    EXPECT_TRUE(hidden.attributes & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Selection, AnArchivePathWithADirectoryLeavesNothingOut)
{
    g_options.m_plan.m_bApp = true;
    g_options.m_plan.m_strZip = "D:\\backups\\app.zip";
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(Selected(), (Paths{"Data\\deep\\APP.ZIP", "Data\\deep\\y.dat", "Data\\x.dat", "a.ini", "app.zip",
                                 "b.txt", "conf.ini\\z.cfg", "h.ini"}));
}

TEST_F(Selection, ListLines)
{
    struct Case {
        std::string list;
        Paths selected;
        int notFound; // lines that name one file that is not there
    } cases[] = {
        {"Data\r\n", {"Data\\deep\\APP.ZIP", "Data\\deep\\y.dat", "Data\\x.dat"}, 0},
        {"*.ini", {"a.ini", "conf.ini\\z.cfg", "h.ini"}, 0},
        // A file matched twice is listed once.
        {"b.txt\nb.txt\n", {"b.txt"}, 0},
        {"b.txt\nB.TXT\nb.*\n", {"b.txt"}, 0},
        {"Data\\x.dat\nData\n", {"Data\\deep\\APP.ZIP", "Data\\deep\\y.dat", "Data\\x.dat"}, 0},
        {"\n\n", {}, 0},
        {"C:\\windows\\win.ini\n", {}, 1},
        {"nothing*\r\nb.txt", {"b.txt"}, 0},
        {"missing.txt\r\nb.txt\r\nData\\gone.dat", {"b.txt"}, 2},
        {"Data\\deep\\*.dat", {"Data\\deep\\y.dat"}, 0},
        {"?.ini", {"a.ini", "h.ini"}, 0},
        {" b.txt", {}, 1},
        // Lines of blanks name nothing (the system would take them for the directory itself).
        {" \r\n\t\r\n  \t", {}, 0},
        // A list saved as UTF-8 with a byte order mark.
        {"\xEF\xBB\xBF" "b.txt\r\n", {"b.txt"}, 0},
        {"\xEF\xBB\xBF" "\xD0\x96.txt\r\nb.txt", {"b.txt"}, 1},
    };
    for (const Case &c : cases) {
        g_fileList.Reset("");
        List(c.list);
        EXPECT_EQ(PlanList("list.txt"), "") << c.list;
        EXPECT_EQ(SelectFiles(), "") << c.list;
        EXPECT_EQ(Selected(), c.selected) << c.list;
        EXPECT_EQ(g_filesNotFound, c.notFound) << c.list;
    }
}

TEST_F(Selection, TheListFileItselfCanBeSelected)
{
    List("*.txt\n");
    EXPECT_EQ(PlanList("list.txt"), "");
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(Selected(), (Paths{"b.txt", "list.txt"}));
}

TEST_F(Selection, AMissingListFileEndsTheRunNamingIt)
{
    EXPECT_EQ(PlanList("missing list.txt"), "Cannot open file: missing list.txt.\r\n\r\nBackup Terminated.");
}

TEST_F(Selection, AppDoesNotLookAtTheListFile)
{
    g_options.m_plan.m_bApp = true;
    g_options.m_plan.m_strFiles = "missing.txt";
    std::string refusal;
    EXPECT_TRUE(g_options.Resolve(refusal)) << refusal;
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(static_cast<int>(g_fileList.Count()), 8);
}

TEST_F(Selection, NeitherAppNorFilesSelectsNothing)
{
    EXPECT_EQ(SelectFiles(), "");
    EXPECT_EQ(static_cast<int>(g_fileList.Count()), 0);
}

TEST_F(Selection, AListFileHeldOpenByAnotherCannotBeOpened)
{
    List("a.ini\n");
    HANDLE held = CreateFileA((app + "\\list.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(PlanList("list.txt"), "Cannot open file: list.txt.\r\n\r\nBackup Terminated.");
    CloseHandle(held);
}

// A list that breaks off part-way (here a pipe whose writer disconnects after one line)
// must end the run rather than back up half a list.
TEST_F(Selection, AReadErrorPartWayEndsTheRun)
{
    std::string name = "\\\\.\\pipe\\vaultkeep-list-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread writer([pipe] {
        ConnectNamedPipe(pipe, nullptr);
        DWORD done;
        WriteFile(pipe, "a.ini\r\n", 7, &done, nullptr);
        FlushFileBuffers(pipe);
        DisconnectNamedPipe(pipe);
    });
    std::string result = PlanList(name.c_str());
    writer.join();
    CloseHandle(pipe);
    EXPECT_EQ(result, "Cannot read file: " + name + ".\r\n\r\nBackup Terminated.");
}

namespace {

// Makes a directory chain with the wide functions, which take paths past MAX_PATH.
std::string DeepDirectory(const std::string &root, size_t length)
{
    std::string path = root;
    while (path.size() < length) {
        // Each level takes at most 60 letters, less one character for the backslash. The levels
        // are created one by one because CreateDirectoryW does not make missing parents.
        size_t part = std::min<size_t>(60, length - path.size() - 1);
        // With one character left there is room for the backslash alone; a one-letter name then
        // makes the path one longer than asked.
        if (part == 0)
            part = 1;
        path += "\\" + std::string(part, 'd');
        std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
        CreateDirectoryW(wide.c_str(), nullptr);
    }
    return path;
}

void WideFile(const std::string &path)
{
    std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
    HANDLE f = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
}

} // namespace

TEST_F(Selection, FilesPastThePathLimitAreSelectedLikeAnyOther)
{
    // A file whose path passes MAX_PATH, and a directory whose search pattern would.
    std::string deep = DeepDirectory(app + "\\Data", 240);
    std::string file = deep + "\\" + std::string(40, 'f') + ".dat";
    WideFile(file);
    std::string deeper = DeepDirectory(app + "\\Data", 257);
    ASSERT_EQ(deeper.size(), 257u);
    WideFile(deeper + "\\z.dat");
    g_options.m_plan.m_bApp = true;
    EXPECT_EQ(SelectFiles(), "");
    Paths selected = Selected();
    EXPECT_NE(std::find(selected.begin(), selected.end(), file.substr(app.size() + 1)), selected.end());
    EXPECT_NE(std::find(selected.begin(), selected.end(), deeper.substr(app.size() + 1) + "\\z.dat"), selected.end());
    EXPECT_EQ(selected.size(), 10u);
}
