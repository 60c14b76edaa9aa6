/*
 * Checks line reading, file errors and directory searches against real files in temporary folders.
 * Lines writes given bytes to a file and reads them back through ReadString, so the splitting
 * tests compare bytes in with lines out. The failure tests provoke a real Windows error with a
 * second or a write-only handle, then look at the exception's cause or text. The searches call
 * FindNextFile after FindFile and before they read an entry.
 */
#include "file.h"
#include "filefind.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A failed write or open is reported with EXPECT and the function carries on, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> Lines(const std::string &bytes)
{
    TempFolder dir("fw");
    std::string path = dir / "list.txt";
    EXPECT_TRUE(WriteBytes(path, bytes));
    CStdioFile f;
    EXPECT_TRUE(f.Open(path.c_str(), CFile::modeRead | CFile::typeText));
    std::vector<std::string> lines;
    CString line;
    while (f.ReadString(line))
        lines.push_back(line.Str());
    return lines;
}

} // namespace

TEST(CStdioFile, ReadStringSplitsLinesLikeTextMode)
{
    using L = std::vector<std::string>;
    // Only the one CR directly before an LF goes with it: "a\r\r\n" gives "a\r", and a CR
    // elsewhere stays in the line. An LF ends a line without opening another, so "\n\n" gives two
    // empty lines, not three.
    struct Case {
        std::string bytes;
        L lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"a\r\r\n", {"a\r"}},
        {"a\rb\n", {"a\rb"}},
        {"\r\n", {""}},
        {"x \r\n y", {"x ", " y"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lines(c.bytes), c.lines) << "bytes: " << c.bytes;
}

TEST(CStdioFile, LinesOfAnyLengthAcrossReadBlocks)
{
    // Longer than three blocks (3 * 65536 = 196608), so ReadString has to join one line from
    // several reads.
    std::string longLine(200000, 'p');
    // A CR LF split over the boundary of the 65536-byte read blocks.
    std::string edge(65535, 'e');
    auto lines = Lines(longLine + "\n" + edge + "\r\nlast");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], edge);
    EXPECT_EQ(lines[2], "last");
}

TEST(CStdioFile, OpenWithoutSharingFailsWhileAnotherHandleIsOpen)
{
    TempFolder dir("fw");
    std::string path = dir / "held.txt";
    ASSERT_TRUE(WriteBytes(path, "a\n"));
    // This handle shares reading and writing, so the refusal comes from the other side: f's open
    // grants no sharing, which conflicts with the read access already held here.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    CStdioFile f;
    CFileException error(CFileException::none, 0, "");
    EXPECT_FALSE(f.Open(path.c_str(), CFile::modeRead | CFile::typeText, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    EXPECT_NE(error.Description().find("held.txt"), std::string::npos);
    CloseHandle(other);
    EXPECT_TRUE(f.Open(path.c_str(), CFile::modeRead | CFile::typeText));
}

TEST(CStdioFile, ReadFailureRaisesAFileErrorNamingTheFile)
{
    TempFolder dir("fw");
    std::string path = dir / "writeonly.txt";
    ASSERT_TRUE(WriteBytes(path, "a\nb\n"));
    // The handle opens but has no read access, so the failure first shows in ReadString.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CStdioFile f;
    f.Attach(h, path.c_str());
    CString line;
    try {
        f.ReadString(line);
        FAIL() << "no exception";
    } catch (const CFileException &e) {
        EXPECT_NE(e.Description().find("writeonly.txt"), std::string::npos) << e.Description();
    }
}

// A file exception's name comes in the ANSI code page (a switch's path) or, marked so, in UTF-8 (a
// listed file's): its UTF-8 description holds either exactly, and the system's words with it.
TEST(CFileException, Utf8DescriptionReadsEitherKindOfNameExactly)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page here is " << GetACP();
    // The byte C4 is one character in code page 1252 and becomes C3 84 in UTF-8, while Description
    // keeps the single byte.
    CFileException ansi(CFileException::accessDenied, 0, "D:\\Sicherung \xC4rger\\backup.zip");
    EXPECT_EQ(ansi.Utf8Description(), "The file D:\\Sicherung \xC3\x84rger\\backup.zip could not be accessed: "
                                      "access is denied.");
    EXPECT_EQ(ansi.Description(), "The file D:\\Sicherung \xC4rger\\backup.zip could not be accessed: "
                                  "access is denied.");
    // The lock violation decides the wording, although readFailed is passed too.
    CFileException listed = CFileException::FromOsError(ERROR_LOCK_VIOLATION, "C:\\App\\\xD0\x96.db",
                                                        CFileException::readFailed)
                                .NameInUtf8();
    std::string text = listed.Utf8Description();
    // Only the start is compared, since the system's own words follow the bracket.
    EXPECT_EQ(text.rfind("The file C:\\App\\\xD0\x96.db is in use by another process. (", 0), 0u) << text;
    EXPECT_EQ(listed.Description().find("\xD0"), std::string::npos);
}

TEST(CFileFind, WalksMatchesWithFullPaths)
{
    TempFolder folder("fw");
    const std::string &dir = folder.Path();
    ASSERT_TRUE(WriteBytes(dir + "\\one.ini", "1"));
    ASSERT_TRUE(WriteBytes(dir + "\\two.txt", "2"));
    CreateDirectoryA((dir + "\\sub.ini").c_str(), nullptr);

    CFileFind finder;
    std::vector<std::string> found;
    BOOL more = finder.FindFile((dir + "\\*.ini").c_str());
    while (more) {
        // The result tells whether another entry follows, so the current one is recorded even on
        // false: two matches give true, then false.
        more = finder.FindNextFile();
        found.push_back(finder.GetFilePath().Str() + (finder.IsDirectory() ? "|dir" : ""));
    }
    // The order of a search depends on the file system.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{dir + "\\one.ini", dir + "\\sub.ini|dir"}));

    // A relative pattern with "." and ".." is made absolute and normalised.
    char cwd[MAX_PATH];
    // The current directory is shared by the whole process, so it is saved for putting back.
    GetCurrentDirectoryA(sizeof cwd, cwd);
    SetCurrentDirectoryA(dir.c_str());
    ASSERT_TRUE(finder.FindFile(".\\sub.ini\\..\\two.txt"));
    finder.FindNextFile();
    EXPECT_EQ(finder.GetFilePath(), (dir + "\\two.txt").c_str());
    SetCurrentDirectoryA(cwd);

    EXPECT_FALSE(finder.FindFile((dir + "\\nothing*").c_str()));
}

TEST(CFileFind, DotsAreRecognised)
{
    TempFolder folder("fw");
    const std::string &dir = folder.Path();
    CreateDirectoryA((dir + "\\d").c_str(), nullptr);
    CFileFind finder;
    int dots = 0, others = 0;
    BOOL more = finder.FindFile((dir + "\\d\\*.*").c_str());
    while (more) {
        more = finder.FindNextFile();
        (finder.IsDots() ? dots : others)++;
    }
    // An empty subfolder still lists "." and "..".
    EXPECT_EQ(dots, 2);
    EXPECT_EQ(others, 0);
}
