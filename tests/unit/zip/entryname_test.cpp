#include "entryname.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *path;
    const char *root;
    const char *name;
};

TEST(ZipEntryName, BelowTheRootOrBareName)
{
    const NameCase cases[] = {
        {"C:\\App\\data.db", "C:\\App", "data.db"},
        {"C:\\App\\Data\\Sub\\x.txt", "C:\\App", "Data/Sub/x.txt"},
        // Letter case of the root does not matter.
        {"c:\\app\\DATA\\x.txt", "C:\\APP", "DATA/x.txt"},
        // Slashes count as separators; extra separators after the root are dropped.
        {"C:\\App/Data/x.txt", "C:\\App", "Data/x.txt"},
        {"C:\\App\\\\x.txt", "C:\\App", "x.txt"},
        // Outside the root: the bare file name.
        {"D:\\Other\\y.txt", "C:\\App", "y.txt"},
        {"C:\\Application\\z.txt", "C:\\App", "z.txt"},
        {"C:\\Ap\\z.txt", "C:\\App", "z.txt"},
        {"D:y.txt", "C:\\App", "y.txt"},
        {"plain.txt", "C:\\App", "plain.txt"},
        {"C:\\App\\sub/name.txt", "", "name.txt"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(c.name, ZipEntryName(c.path, c.root)) << c.path << " under " << c.root;
}

TEST(ZipEntryName, InTheOemCodePageWhenItHoldsTheNameElseUtf8)
{
    if (GetOEMCP() != 437)
        GTEST_SKIP() << "OEM code page " << GetOEMCP();
    struct Case {
        const char *utf8;
        const char *stored;
        bool utf8Flag;
    } cases[] = {
        {"Data/plain.txt", "Data/plain.txt", false},
        // e acute is 0x82 in code page 437; A, O, U umlaut and sharp s as well.
        {"caf\xC3\xA9 cr\xC3\xA8me.txt", "caf\x82 cr\x8Ame.txt", false},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F.txt", "\x8E\x99\x9A\xE1.txt", false},
        {"trail.", "trail.", false},
        // Look-alikes in 437 (S for S caron, A for A macron, ? for the euro sign), and names of
        // other scripts: UTF-8 as they are.
        {"a\xC5\xA0.txt", "a\xC5\xA0.txt", true},
        {"\xC4\x80" "bc.txt", "\xC4\x80" "bc.txt", true},
        {"a\xE2\x82\xAC.txt", "a\xE2\x82\xAC.txt", true},
        {"\xD0\x96\xD1\x83\xD0\xBA.txt", "\xD0\x96\xD1\x83\xD0\xBA.txt", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
        {"\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt", true},
        {"", "", false},
    };
    for (const Case &c : cases) {
        StoredName stored;
        ASSERT_TRUE(StoredEntryName(c.utf8, stored)) << c.utf8;
        EXPECT_EQ(c.stored, stored.bytes) << c.utf8;
        EXPECT_EQ(c.utf8Flag, stored.utf8) << c.utf8;
        std::string oem;
        EXPECT_EQ(!c.utf8Flag, ToOemExactly(c.utf8, oem)) << c.utf8;
    }
    EXPECT_EQ("Data/caf\x82.txt", ZipEntryName("C:\\App\\Data\\caf\xC3\xA9.txt", "C:\\App"));
    // Bytes that are not UTF-8 are no name the listing gives.
    StoredName stored;
    EXPECT_FALSE(StoredEntryName("caf\xE9.txt", stored));
}

TEST(EntryNameKey, LetterCaseIgnoredAsWindowsDoes)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "code page " << GetACP();
    EXPECT_EQ(EntryNameKey("Sub/Data.txt"), EntryNameKey("SUB/DATA.TXT"));
    EXPECT_EQ(EntryNameKey("\xC3\xA9t\xC3\xA9.txt"), EntryNameKey("\xC3\x89T\xC3\x89.TXT"));
    EXPECT_EQ(EntryNameKey("\xC5\xA1.txt"), EntryNameKey("\xC5\xA0.TXT")); // s and S caron
    EXPECT_EQ(EntryNameKey("\xD0\xB6.txt"), EntryNameKey("\xD0\x96.TXT")); // Cyrillic zhe
    EXPECT_NE(EntryNameKey("aS.txt"), EntryNameKey("a\xC5\xA0.txt"));
    EXPECT_NE(EntryNameKey("Abc.txt"), EntryNameKey("\xC4\x80" "bc.txt"));
    EXPECT_NE(EntryNameKey("trail"), EntryNameKey("trail."));
    EXPECT_NE(EntryNameKey("a/x.txt"), EntryNameKey("a/x.txt "));
}

TEST(TrimTrailingSeparators, DropsOnlyTrailingSeparators)
{
    const NameCase cases[] = {
        {"C:\\App\\", nullptr, "C:\\App"},
        {"C:\\App\\/\\", nullptr, "C:\\App"},
        {"C:\\App", nullptr, "C:\\App"},
        {"\\\\", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(c.name, TrimTrailingSeparators(c.path)) << c.path;
}

TEST(ZipExternalAttributes, WindowsAttributesAndUnixMode)
{
    const struct {
        DWORD attributes;
        DWORD expected;
    } cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE, 0x20 | (0100664u << 16)},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0x21 | (0100444u << 16)},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 0x22 | (0100220u << 16)},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0x03 | (0100000u << 16)},
        {FILE_ATTRIBUTE_NORMAL, 0x80 | (0100664u << 16)},
        // Flags above the low half never reach the Unix mode.
        {0x00080020, 0x20 | (0100664u << 16)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, ZipExternalAttributes(c.attributes)) << std::hex << c.attributes;
}

} // namespace
