// The list of files to back up: each path once, kept compactly, with what its listing said.
#include "filelist.h"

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
