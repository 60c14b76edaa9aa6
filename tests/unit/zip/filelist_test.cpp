// The writer's lists that grow with the files of a backup, kept compactly: the files to back up
// (each path once, with what its listing said), the entry names taken, the entries written.
#include "filelist.h"
#include "takennames.h"
#include "writtenentries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ListedFacts Facts(DWORD attributes, uint32_t time, uint64_t size)
{
    ListedFacts facts;
    facts.attributes = attributes;
    facts.lastWrite.dwLowDateTime = time;
    facts.lastWrite.dwHighDateTime = 0x01DB0000u + time;
    facts.size = size;
    return facts;
}

} // namespace

TEST(FileList, EachPathOnceInTheOrderAddedWithItsFacts)
{
    CFileList list;
    list.Reset("C:\\app");
    const ListedFacts hidden = Facts(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 7, 5000000000ull);
    const ListedFacts plain = Facts(FILE_ATTRIBUTE_ARCHIVE, 9, 12);
    const struct {
        std::string path;
        const ListedFacts *facts;
        bool added;
    } cases[] = {
        {"C:\\app\\.profile", &hidden, true},
        {"C:\\app\\data\\x.dat", &plain, true},
        {"C:\\app\\data\\x.dat", &hidden, false}, // listed again: the first stays
        {"C:\\app\\DATA\\x.dat", nullptr, true},  // another name is another file
        {"D:\\elsewhere\\y.dat", &plain, true},   // outside the root, kept whole
        {"C:\\app", &plain, true},                // the root itself, kept whole
        {"C:\\applet\\z.dat", &plain, true},      // a name that only begins like the root
        {"C:\\app\\empty\\", &plain, true},
    };
    std::vector<size_t> added;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(list.AddUnique(cases[i].path, cases[i].facts), cases[i].added) << cases[i].path;
        if (cases[i].added)
            added.push_back(i);
    }
    ASSERT_EQ(list.Count(), added.size());
    for (size_t n = 0; n < added.size(); ++n) {
        const auto &c = cases[added[n]];
        EXPECT_EQ(list.Path(n), c.path);
        ListedFacts facts;
        EXPECT_EQ(list.Facts(n, facts), c.facts != nullptr) << c.path;
        if (c.facts) {
            EXPECT_EQ(facts.attributes, c.facts->attributes) << c.path;
            EXPECT_EQ(facts.lastWrite.dwLowDateTime, c.facts->lastWrite.dwLowDateTime) << c.path;
            EXPECT_EQ(facts.lastWrite.dwHighDateTime, c.facts->lastWrite.dwHighDateTime) << c.path;
            EXPECT_EQ(facts.size, c.facts->size) << c.path;
        }
        EXPECT_EQ(list.Size(n), c.facts ? c.facts->size : 0) << c.path;
    }
    list.Reset("");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(list.AddUnique("C:\\app\\.profile", nullptr));
}

// 100,000 files of a tree, as a listing finds them: the list holds each in well under a hundred
// bytes, its name relative to the root and its facts, and still finds every path listed again.
TEST(FileList, AHundredThousandFilesTakeLessThanAHundredBytesEach)
{
    CFileList list;
    const std::string root = "C:\\Program Files\\oinsight";
    list.Reset(root);
    const size_t files = 100000;
    const ListedFacts facts = Facts(FILE_ATTRIBUTE_ARCHIVE, 1, 4096);
    auto path = [&](size_t i) {
        return root + "\\data\\folder" + std::to_string(i % 200) + "\\record" + std::to_string(i) + ".dat";
    };
    for (size_t i = 0; i < files; ++i)
        ASSERT_TRUE(list.AddUnique(path(i), &facts));
    for (size_t i = 0; i < files; i += 997)
        EXPECT_FALSE(list.AddUnique(path(i), &facts)) << path(i);
    ASSERT_EQ(list.Count(), files);
    EXPECT_EQ(list.Path(12345), path(12345));
    EXPECT_LT(list.BytesHeld() / files, 100u) << list.BytesHeld();
}

// The names an archive has taken: compared as Windows compares file names, each with the path
// of the file that took it, whether that path follows from the root and the name or not.
TEST(TakenNames, EachNameWithThePathThatTookIt)
{
    CTakenNames names;
    const std::string root = "C:\\app";
    const struct {
        std::string name;
        std::string path;
        std::string root;
    } claims[] = {
        {"data/x.dat", "C:\\app\\data\\x.dat", root},
        {"empty/", "C:\\app\\empty", root},
        {"y.dat", "D:\\elsewhere\\y.dat", root}, // outside the root: the bare name
        {"z.dat", "C:\\other\\z.dat", "C:\\other"}, // under a root set later
        {"\xC3\xA9t\xC3\xA9.txt", "C:\\app\\\xC3\xA9t\xC3\xA9.txt", root},
    };
    for (const auto &c : claims)
        names.Claim(c.name, c.path, c.root);
    const struct {
        std::string name;
        bool taken;
        std::string path;
    } finds[] = {
        {"data/x.dat", true, "C:\\app\\data\\x.dat"},
        {"DATA/X.DAT", true, "C:\\app\\data\\x.dat"},
        {"empty/", true, "C:\\app\\empty"},
        {"y.dat", true, "D:\\elsewhere\\y.dat"},
        {"z.dat", true, "C:\\other\\z.dat"},
        {"\xC3\x89T\xC3\x89.TXT", true, "C:\\app\\\xC3\xA9t\xC3\xA9.txt"},
        {"data/x.da", false, ""},
        {"x.dat", false, ""},
    };
    for (const auto &f : finds) {
        std::string path;
        EXPECT_EQ(names.Find(f.name, path), f.taken) << f.name;
        EXPECT_EQ(path, f.path) << f.name;
    }
    names.Clear();
    std::string path;
    EXPECT_FALSE(names.Find("data/x.dat", path));
}

// 100,000 names claimed and found again, past every growth of the table.
TEST(TakenNames, AHundredThousandNames)
{
    CTakenNames names;
    auto name = [](size_t i) { return "folder" + std::to_string(i % 200) + "/record" + std::to_string(i) + ".dat"; };
    for (size_t i = 0; i < 100000; ++i) {
        std::string path;
        ASSERT_FALSE(names.Find(name(i), path)) << name(i);
        names.Claim(name(i), "C:\\app\\" + name(i), "C:\\app");
    }
    for (size_t i = 0; i < 100000; i += 991) {
        std::string path;
        EXPECT_TRUE(names.Find(name(i), path)) << name(i);
    }
}

// What the central directory is written from: every field of every entry as it was added.
TEST(WrittenEntries, EveryFieldAsAdded)
{
    std::vector<ZipEntryRecord> added;
    for (int n = 0; n < 5; ++n) {
        ZipEntryRecord entry;
        entry.name = n == 3 ? std::string() : "entry" + std::string(n * 20, 'x') + std::to_string(n);
        entry.utf8Name = n % 2 == 1;
        entry.flags = static_cast<uint16_t>(n == 2 ? kFlagEncrypted | kFlagDataDescriptor : 0);
        entry.method = n == 4 ? kMethodStored : kMethodDeflated;
        entry.time = static_cast<uint16_t>(0x1234 + n);
        entry.date = static_cast<uint16_t>(0x5A21 + n);
        entry.crc = 0xDEADBEEFu - static_cast<uint32_t>(n);
        entry.compressedSize = (5ull << 32) + static_cast<uint64_t>(n);
        entry.uncompressedSize = (7ull << 32) + static_cast<uint64_t>(n);
        entry.localHeaderOffset = (9ull << 32) + static_cast<uint64_t>(n);
        entry.externalAttributes = 0x20u + static_cast<uint32_t>(n);
        entry.zip64Sizes = n % 3 == 0;
        entry.aes = n == 2;
        added.push_back(entry);
    }
    CWrittenEntries entries;
    entries.Reserve(added.size());
    for (const ZipEntryRecord &entry : added)
        entries.Add(entry);
    ASSERT_EQ(entries.Count(), added.size());
    for (size_t i = 0; i < added.size(); ++i) {
        ZipEntryRecord entry = entries.At(i);
        EXPECT_EQ(entry.name, added[i].name);
        EXPECT_EQ(entry.utf8Name, added[i].utf8Name);
        EXPECT_EQ(entry.zip64Sizes, added[i].zip64Sizes);
        EXPECT_EQ(entry.aes, added[i].aes);
        EXPECT_EQ(CentralDirectoryHeader(entry), CentralDirectoryHeader(added[i])) << i;
        EXPECT_EQ(LocalFileHeader(entry), LocalFileHeader(added[i])) << i;
    }
    entries.Clear();
    EXPECT_EQ(entries.Count(), 0u);
}
