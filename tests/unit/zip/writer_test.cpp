// The writer on real files: what the archive path holds after each way a run can end.
#include "zipexception.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class ZipWriterFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_dir = std::string(base) + "zipwriter-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(m_dir.c_str(), nullptr);
        m_zip = m_dir + "\\backup.zip";
    }
    void TearDown() override
    {
        for (const char *name : {"backup.zip", "backup.zip.tmp", "a.txt", "b.txt"}) {
            std::string path = m_dir + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
        RemoveDirectoryA(m_dir.c_str());
    }

    std::string Path(const char *name) const { return m_dir + "\\" + name; }
    static void Put(const std::string &path, const std::string &content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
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
        std::string end = archive.substr(archive.size() - 22);
        EXPECT_EQ(std::string("PK\x05\x06", 4), end.substr(0, 4));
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
    EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), archive);
    EXPECT_FALSE(Exists(m_zip + ".tmp"));
}

TEST_F(ZipWriterFiles, OldArchiveStaysUntilCloseAndSurvivesDiscard)
{
    Put(m_zip, "the last good backup");
    Put(Path("a.txt"), "some text to pack");
    {
        CZipWriter writer;
        writer.Create(m_zip.c_str());
        EXPECT_TRUE(Exists(m_zip + ".tmp"));
        EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
        writer.Discard();
    }
    EXPECT_EQ("the last good backup", Get(m_zip));
    EXPECT_FALSE(Exists(m_zip + ".tmp"));

    {
        CZipWriter writer;
        writer.Create(m_zip.c_str());
        EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    } // destroyed without Close: the same as Discard
    EXPECT_EQ("the last good backup", Get(m_zip));
    EXPECT_FALSE(Exists(m_zip + ".tmp"));

    CZipWriter writer;
    writer.Create(m_zip.c_str());
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    writer.Close();
    EXPECT_EQ(1u, EntryCount(Get(m_zip)));
    EXPECT_FALSE(Exists(m_zip + ".tmp"));
}

TEST_F(ZipWriterFiles, ReadOnlyOldArchiveIsRefusedAndKept)
{
    Put(m_zip, "read-only backup");
    ASSERT_TRUE(SetFileAttributesA(m_zip.c_str(), FILE_ATTRIBUTE_READONLY));
    CZipWriter writer;
    try {
        writer.Create(m_zip.c_str());
        FAIL() << "Create accepted a read-only archive";
    } catch (const CFileException &e) {
        EXPECT_EQ(CFileException::accessDenied, e.m_cause);
        EXPECT_NE(std::string::npos, e.Description().find(m_zip)) << e.Description();
    }
    EXPECT_EQ("read-only backup", Get(m_zip));
    EXPECT_FALSE(Exists(m_zip + ".tmp"));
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
    EXPECT_FALSE(writer.AddFile((m_zip + ".tmp").c_str()));  // and the file being written
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));
    EXPECT_TRUE(writer.AddFile(Path("a.txt").c_str()));      // listed twice: two entries
    writer.Close();
    std::string archive = Get(m_zip);
    EXPECT_EQ(2u, EntryCount(archive));
    EXPECT_EQ(0u, archive.find(std::string("PK\x03\x04", 4)));
    EXPECT_NE(std::string::npos, archive.find("a.txt"));
    EXPECT_EQ(std::string::npos, archive.find("backup.zip"));
}

TEST_F(ZipWriterFiles, FileHeldWithoutSharingIsSkipped)
{
    Put(Path("a.txt"), "locked");
    Put(Path("b.txt"), "free");
    HANDLE lock = CreateFileA(Path("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    CZipWriter writer;
    writer.Create(m_zip.c_str());
    EXPECT_FALSE(writer.AddFile(Path("a.txt").c_str()));
    EXPECT_TRUE(writer.AddFile(Path("b.txt").c_str()));
    writer.Close();
    CloseHandle(lock);
    EXPECT_EQ(1u, EntryCount(Get(m_zip)));
}

TEST(ZipException, DescriptionsNameTheFileAndTheCause)
{
    EXPECT_EQ("Not enough memory to compress the file C:\\App\\big.db.",
              CZipException(CZipException::noMemory, "C:\\App\\big.db").Description());
    EXPECT_EQ("The file C:\\App\\x could not be compressed (zlib error -2).",
              CZipException(CZipException::compressionFailed, "C:\\App\\x", -2).Description());
    char shortBuffer[8];
    EXPECT_TRUE(CZipException(CZipException::noMemory, "f").GetErrorMessage(shortBuffer, sizeof shortBuffer));
    EXPECT_STREQ("Not eno", shortBuffer);
}

} // namespace
