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

TEST(ZipEntryName, StoredInTheOemCodePage)
{
    if (GetACP() != 1252 || GetOEMCP() != 437)
        GTEST_SKIP() << "code pages " << GetACP() << "/" << GetOEMCP();
    // e acute is 0xE9 in Windows-1252 and 0x82 in code page 437.
    EXPECT_EQ("Data/caf\x82.txt", ZipEntryName("C:\\App\\Data\\caf\xE9.txt", "C:\\App"));
}

TEST(ToOemExactly, OnlyCharactersTheOemCodePageHoldsAsThemselves)
{
    if (GetACP() != 1252 || GetOEMCP() != 437)
        GTEST_SKIP() << "code pages " << GetACP() << "/" << GetOEMCP();
    struct Case {
        const char *ansi;
        bool exact;
        const char *oem; // when exact
    } cases[] = {
        {"Data/plain.txt", true, "Data/plain.txt"},
        {"caf\xE9 cr\xE8me.txt", true, "caf\x82 cr\x8Ame.txt"},
        {"\xC4\xD6\xDC\xDF.txt", true, "\x8E\x99\x9A\xE1.txt"},
        // Look-alikes: S for S caron, ? for the euro sign, % for per mille; the currency sign
        // has no place in 437 at all.
        {"a\x8A.txt", false, nullptr},
        {"a\x80.txt", false, nullptr},
        {"a\x89.txt", false, nullptr},
        {"a\xA4.txt", false, nullptr},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        std::string oem;
        EXPECT_EQ(c.exact, ToOemExactly(c.ansi, oem)) << c.ansi;
        if (c.exact) {
            EXPECT_EQ(c.oem, oem) << c.ansi;
        }
    }
}

TEST(EntryNameKey, LetterCaseIgnoredAsWindowsDoes)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "code page " << GetACP();
    EXPECT_EQ(EntryNameKey("Sub/Data.txt"), EntryNameKey("SUB/DATA.TXT"));
    EXPECT_EQ(EntryNameKey("\xE9t\xE9.txt"), EntryNameKey("\xC9T\xC9.TXT"));
    EXPECT_EQ(EntryNameKey("\x9A.txt"), EntryNameKey("\x8A.TXT")); // s and S caron
    EXPECT_NE(EntryNameKey("aS.txt"), EntryNameKey("a\x8A.txt"));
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
