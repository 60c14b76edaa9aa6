// The writer on real files: what the archive path holds after each way a run can end.
#include "tempname.h"
#include "zipexception.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test a directory of its own under the temporary path, with the archive's path inside
// it. Tests put files there, run a writer, then compare the directory's names and the archive's
// bytes with what that ending should leave; a leftover temporary file shows up as an extra name.
class ZipWriterFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // The process ID and the test's name keep runs side by side, and tests within one run, out
        // of each other's directories.
        m_dir = std::string(base) + "zipwriter-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(m_dir.c_str(), nullptr);
        m_zip = m_dir + "\\backup.zip";
    }
    void TearDown() override
    {
        // Names returns a finished list, so nothing is deleted while a directory search is still
        // open.
        for (const std::string &name : Names()) {
            std::string path = m_dir + "\\" + name;
            // DeleteFile refuses a read-only file, and one test leaves its archive read-only.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
        // Removes only an empty directory, so a test that makes a subdirectory has to remove it
        // itself.
        RemoveDirectoryA(m_dir.c_str());
    }

    // The names in the test's directory, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_dir + "\\*").c_str(), &found);
        // A directory that cannot be searched gives an empty list, not a failure of its own.
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        // The file system decides the order of a search; sorting lets tests compare with a fixed
        // Listing.
        std::sort(names.begin(), names.end());
        return names;
    }
    typedef std::vector<std::string> Listing;

    std::string Path(const char *name) const { return m_dir + "\\" + name; }
    // Replaces what the file held. The unnamed stream closes at the end of its statement, so the
    // file is no longer open when a writer comes to read it.
    static void Put(const std::string &path, const std::string &content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that is missing or cannot be opened reads as an empty string, so a comparison with
    // expected content fails in that case too.
    static std::string Get(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool Exists(const std::string &path)
    {
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Entry count from the end of central directory record of an archive without comment.
    static unsigned EntryCount(const std::string &archive)
    {
        // Without a comment the end record is exactly the last 22 bytes. An archive shorter than
        // that makes the subtraction wrap, and substr throws.
        std::string end = archive.substr(archive.size() - 22);
        EXPECT_EQ(std::string("PK\x05\x06", 4), end.substr(0, 4));
        // The total count is two bytes at offset 10, low byte first: 01 00 is 1. The casts keep a
        // byte above 127 from turning negative.
        return static_cast<uint8_t>(end[10]) | (static_cast<uint8_t>(end[11]) << 8);
    }

    std::string m_dir;
    std::string m_zip;
};

TEST_F(ZipWriterFiles, EmptyArchiveIsTheEndRecordAlone)
{
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    writer.Close();
    std::string archive = Get(m_zip);
    // Four signature bytes and 18 zeros make the 22 bytes of the record: no entries, no directory
    // size or offset, no comment.
    EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), archive);
    EXPECT_EQ(Listing{"backup.zip"}, Names());
}

TEST_F(ZipWriterFiles, OldArchiveStaysUntilCloseAndSurvivesDiscard)
{
    Put(m_zip, "the last good backup");
    Put(Path("a.txt"), "some text to pack");
    {
        CZipWriter writer;
        writer.Create(m_zip.c_str());
        EXPECT_EQ(3u, Names().size()); // a.txt, backup.zip and the temporary file
        EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
        writer.Discard();
    }
    EXPECT_EQ("the last good backup", Get(m_zip));
    EXPECT_EQ((Listing{"a.txt", "backup.zip"}), Names());

    {
        CZipWriter writer;
        writer.Create(m_zip.c_str());
        EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    } // destroyed without Close: the same as Discard
    EXPECT_EQ("the last good backup", Get(m_zip));
    EXPECT_EQ((Listing{"a.txt", "backup.zip"}), Names());

    // The third run does reach Close, and only now is the old text replaced by an archive with one
    // entry.
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    writer.Close();
    EXPECT_EQ(1u, EntryCount(Get(m_zip)));
    EXPECT_EQ((Listing{"a.txt", "backup.zip"}), Names());
}

// The refusal must come from Create itself, before any entry is added, and the listing at the end
// shows that it leaves no temporary file behind.
TEST_F(ZipWriterFiles, ReadOnlyOldArchiveIsRefusedAndKept)
{
    Put(m_zip, "read-only backup");
    ASSERT_TRUE(SetFileAttributesA(m_zip.c_str(), FILE_ATTRIBUTE_READONLY));
    CZipWriter writer;
    try {
        writer.Create(m_zip.c_str());
        FAIL() << "Create accepted a read-only archive";
    } catch (const CFileException &e) {
        // Another exception type would not be caught here and would fail the test, so callers can
        // rely on CFileException with its cause and the path in its text.
        EXPECT_EQ(CFileException::accessDenied, e.m_cause);
        EXPECT_NE(std::string::npos, e.Description().find(m_zip)) << e.Description();
    }
    EXPECT_EQ("read-only backup", Get(m_zip));
    EXPECT_EQ(Listing{"backup.zip"}, Names());
}

TEST_F(ZipWriterFiles, MissingDirectoryIsAFileError)
{
    std::string zip = m_dir + "\\no such dir\\backup.zip";
    CZipWriter writer;
    try {
        writer.Create(zip.c_str());
        FAIL() << "Create made an archive in a missing directory";
    } catch (const CFileException &e) {
        EXPECT_EQ(CFileException::badPath, e.m_cause);
        EXPECT_NE(std::string::npos, e.Description().find(zip)) << e.Description();
    }
}

TEST_F(ZipWriterFiles, SkippedFilesLeaveNoTrace)
{
    Put(m_zip, "old");
    Put(Path("a.txt"), "aaaaaaaaaa");
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    writer.SetRootPath((m_dir + "\\").c_str());
    EXPECT_FALSE(writer.AddFile(Path("missing.txt").c_str()));
    EXPECT_FALSE(writer.AddFile(m_dir.c_str()));             // a directory
    EXPECT_FALSE(writer.AddFile(m_zip.c_str()));             // the archive's own path
    std::string temporary(writer.TemporaryPath().begin() + 4, writer.TemporaryPath().end());
    EXPECT_FALSE(writer.AddFile(temporary.c_str()));         // and the file being written
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    ZipAddResult again = writer.AddFile(Path("a.txt").c_str()); // listed twice: one entry
    EXPECT_FALSE(again.added);
    EXPECT_EQ(kErrorAlreadyAdded, again.error);
    writer.Close();
    std::string archive = Get(m_zip);
    EXPECT_EQ(1u, EntryCount(archive));
    // The first local header stands at offset 0, so the files refused before a.txt wrote no bytes
    // ahead of it.
    EXPECT_EQ(0u, archive.find(std::string("PK\x03\x04", 4)));
    EXPECT_NE(std::string::npos, archive.find("a.txt"));
    // The temporary file's name begins with the archive's, so this one search rules out an entry
    // for either.
    EXPECT_EQ(std::string::npos, archive.find("backup.zip"));
}

TEST_F(ZipWriterFiles, FileHeldWithoutSharingIsSkipped)
{
    Put(Path("a.txt"), "locked");
    Put(Path("b.txt"), "free");
    // A share mode of 0 makes every other open of the file fail while this handle lives, even from
    // the same process.
    HANDLE lock = CreateFileA(Path("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    EXPECT_FALSE(writer.AddFile(Path("a.txt").c_str()));
    EXPECT_TRUE(writer.AddFile(Path("b.txt").c_str()));
    writer.Close();
    // Held until after Close so that the file stays locked for the whole run, and released here so
    // that TearDown can delete it.
    CloseHandle(lock);
    EXPECT_EQ(1u, EntryCount(Get(m_zip)));
}

// Each name misses the pattern in one way: no ~vk part, seven digits instead of eight, letters
// that are not hexadecimal, another archive's name.
TEST_F(ZipWriterFiles, UsersFilesBesideTheArchiveAreNeverTaken)
{
    // Files whose names a simpler writer might use or clean up, and one that merely looks like ours.
    const char *theirs[] = {"backup.zip.tmp", "backup.zip.~vk1234567.tmp", "backup.zip.~vkXYZ01234.tmp",
                            "other.zip.~vk00000000.tmp"};
    for (const char *name : theirs) {
        Put(Path(name), std::string("kept: ") + name);
        // An old write time takes age away as a reason for keeping these files: the name alone
        // must protect them.
        FILETIME old = {0, 0x01000000}; // about 1978
        HANDLE f = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(f, nullptr, nullptr, &old);
        CloseHandle(f);
    }
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    writer.Close();
    for (const char *name : theirs)
        EXPECT_EQ(std::string("kept: ") + name, Get(Path(name)));
    // The four files and the finished archive; the writer's own temporary is gone.
    EXPECT_EQ(5u, Names().size());
}

// The limit of age lies somewhere between one minute and two hours; the rows do not fix it more
// closely. The row in capitals shows that names are matched without regard to case.
TEST_F(ZipWriterFiles, OnlyOldTemporariesOfOursAreRemoved)
{
    // Left by killed runs: one two hours old, one written a minute ago (a live run, perhaps).
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto before = [&](ULONGLONG minutes) {
        // A FILETIME counts 100-nanosecond steps in two halves. Two hours are 72,000,000,000
        // steps, more than the low half can hold, so the subtraction needs the joined 64-bit value
        // to borrow from the high half.
        ULARGE_INTEGER t;
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= minutes * 60 * 10000000ULL;
        FILETIME f = {t.LowPart, t.HighPart};
        return f;
    };
    struct Left {
        const char *name;
        ULONGLONG minutesAgo;
        bool removed;
    } left[] = {{"backup.zip.~vk0123ABCD.tmp", 120, true}, {"BACKUP.ZIP.~VKDEADBEEF.TMP", 120, true},
                {"backup.zip.~vk89abcdef.tmp", 1, false}};
    for (const Left &l : left) {
        Put(Path(l.name), "partial archive");
        // The time is set after Put, since writing the content would stamp the file with the
        // present.
        FILETIME at = before(l.minutesAgo);
        HANDLE f = CreateFileA(Path(l.name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(f, nullptr, nullptr, &at);
        CloseHandle(f);
    }
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    writer.Close();
    for (const Left &l : left)
        EXPECT_EQ(!l.removed, Exists(Path(l.name))) << l.name;
}

TEST_F(ZipWriterFiles, ArchivePathAtThePathLimit)
{
    // 259 bytes, the longest the platform's path buffers hold: the temporary name is longer.
    std::string deep = m_dir + "\\" + std::string(259 - m_dir.size() - 1 - 6, 'd');
    ASSERT_TRUE(CreateDirectoryW(ExtendedLengthPath(deep).c_str(), nullptr));
    std::string zip = deep + "\\a.zip";
    ASSERT_EQ(259u, zip.size());
    Put(Path("a.txt"), "near the limit");
    CZipWriter writer;
    writer.Create(zip.c_str());
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    writer.Close();
    EXPECT_EQ(1u, EntryCount(Get(zip)));
    DeleteFileA(zip.c_str());
    // Succeeds only on an empty directory, so it also proves that the temporary file, whose path
    // is over the limit, was removed.
    EXPECT_TRUE(RemoveDirectoryW(ExtendedLengthPath(deep).c_str())); // nothing else was left in it
}

TEST(TemporaryArchiveName, PatternAndOwnFiles)
{
    // The number is written as eight capital hexadecimal digits, padded with zeros.
    EXPECT_EQ(L"backup.zip.~vk0000BEEF.tmp", TemporaryArchiveName(L"backup.zip", 0xBEEF));
    struct Case {
        const wchar_t *name;
        bool ours;
    } cases[] = {
        {L"backup.zip.~vk0000BEEF.tmp", true}, {L"Backup.ZIP.~VK0123abcd.TMP", true},
        {L"backup.zip.tmp", false},            {L"backup.zip.~vk0000BEE.tmp", false},
        {L"backup.zip.~vk0000BEEFF.tmp", false}, {L"backup.zip.~vk0000BEEG.tmp", false},
        {L"backup.zi.~vk0000BEEF.tmp", false},  {L"xbackup.zip.~vk0000BEEF.tmp", false},
        {L"backup.zip.~vk0000BEEF.tm", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ours, IsTemporaryArchiveName(c.name, L"backup.zip"));

    // Both the archive and its temporaries count as its own, whatever the case of the letters, but
    // only in the archive's directory: the same names under Sub are ordinary files to back up.
    EXPECT_TRUE(IsArchiveOwnFile("C:\\App\\backup.zip", "c:\\app\\BACKUP.zip"));
    EXPECT_TRUE(IsArchiveOwnFile("C:\\App\\backup.zip.~vk0000BEEF.tmp", "C:\\App\\backup.zip"));
    EXPECT_FALSE(IsArchiveOwnFile("C:\\App\\Sub\\backup.zip.~vk0000BEEF.tmp", "C:\\App\\backup.zip"));
    EXPECT_FALSE(IsArchiveOwnFile("C:\\App\\backup.zip.tmp", "C:\\App\\backup.zip"));
    EXPECT_FALSE(IsArchiveOwnFile("C:\\App\\Sub\\backup.zip", "C:\\App\\backup.zip"));
    // A network path trades its two leading backslashes for the UNC form of the prefix.
    EXPECT_EQ(L"\\\\?\\UNC\\server\\share\\a.zip", ExtendedLengthPath("\\\\server\\share\\a.zip"));
    // Windows does not resolve ".." behind the prefix, so it has to be resolved before the prefix
    // is added.
    EXPECT_EQ(L"\\\\?\\C:\\a\\b.zip", ExtendedLengthPath("C:\\a\\x\\..\\b.zip"));
}

TEST(ZipException, DescriptionsNameTheFileAndTheCause)
{
    EXPECT_EQ("Not enough memory to compress the file C:\\App\\big.db.",
              CZipException(CZipException::noMemory, "C:\\App\\big.db").Description());
    // The zlib code appears in the text for this cause; the one for lack of memory names only the
    // file.
    EXPECT_EQ("The file C:\\App\\x could not be compressed (zlib error -2).",
              CZipException(CZipException::compressionFailed, "C:\\App\\x", -2).Description());
    // Eight bytes hold seven characters and the terminating zero. A cut message still counts as
    // success.
    char shortBuffer[8];
    EXPECT_TRUE(CZipException(CZipException::noMemory, "f").GetErrorMessage(shortBuffer, sizeof shortBuffer));
    EXPECT_STREQ("Not eno", shortBuffer);
}

// The name is a listed file's UTF-8 path: the UTF-8 description holds it as it is, the ANSI one
// the code page's nearest form; a cut never splits a character.
TEST(ZipException, Utf8DescriptionHoldsTheNameInAnyScript)
{
    const std::string name = "C:\\App\\\xD0\x96\xD1\x83\xD0\xBA \xE2\x82\xAC.db"; // Cyrillic, the euro sign
    CZipException failure(CZipException::grewPastLimit, name.c_str());
    EXPECT_EQ("The file " + name + " grew past 4 GiB while it was being added to the archive.",
              failure.Utf8Description());
    std::string ansi = failure.Description();
    // 0xD0 begins two of the three Cyrillic letters in UTF-8, so finding none shows that the name
    // was converted and not copied through.
    EXPECT_EQ(ansi.find("\xD0"), std::string::npos) << ansi;
    // The 16 characters before the name's first Cyrillic letter are ASCII and must come through
    // unchanged.
    EXPECT_EQ(ansi.substr(0, 16), "The file C:\\App\\");
    // The entry names of a failed check come in UTF-8 too; the reason is the system's ANSI text.
    CZipException check(CZipException::verifyFailed, "\xE6\x97\xA5.txt", "its data descriptor is not what was written");
    EXPECT_EQ("The archive failed its check: entry \xE6\x97\xA5.txt: its data descriptor is not what was written.",
              check.Utf8Description());
}

} // namespace
