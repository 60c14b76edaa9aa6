#include "text.h"

#include <gtest/gtest.h>

TEST(CString, CompareNoCaseIgnoresCaseOnly)
{
    struct Case {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"ZIP", "zip", true}, {"ZipPw", "ZIPPW", true}, {"", "", true}, {"ZIP", "ZIPPW", false},
        {"ZIP ", "ZIP", false}, {"a", "", false}, {"app.ZIP", "App.zip", true},
    };
    // Both directions are checked, since equality must not depend on which side is the object and
    // which the argument.
    for (const Case &c : cases) {
        EXPECT_EQ(CString(c.a).CompareNoCase(c.b) == 0, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(CString(c.b).CompareNoCase(c.a) == 0, c.equal) << c.b << " / " << c.a;
    }
    // Case is folded before ordering: by plain byte values 'a' (97) would sort after 'A' (65) and
    // the result would be positive.
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CString("abd").CompareNoCase("ABC"), 0);
}

TEST(CString, FindAndReverseFind)
{
    CString s("a=b=c");
    EXPECT_EQ(s.Find('='), 1);
    // The start position is included in the search, and the result still counts from the beginning
    // of the string: from 2 the next '=' is at 3.
    EXPECT_EQ(s.Find('=', 2), 3);
    EXPECT_EQ(s.Find('=', 4), -1);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.ReverseFind('='), 3);
    EXPECT_EQ(CString("C:\\app\\x.exe").ReverseFind('\\'), 6);
    EXPECT_EQ(CString("abcabc").Find("ca"), 2);
    EXPECT_EQ(CString("").ReverseFind('a'), -1);
}

TEST(CString, SubstringsClampToTheText)
{
    CString s("hello");
    EXPECT_EQ(s.Mid(1), "ello");
    EXPECT_EQ(s.Mid(1, 3), "ell");
    // A start at the length (5) or past it (9) gives an empty string, not an error.
    EXPECT_EQ(s.Mid(5), "");
    EXPECT_EQ(s.Mid(9, 2), "");
    EXPECT_EQ(s.Mid(3, 100), "lo");
    EXPECT_EQ(s.Left(2), "he");
    EXPECT_EQ(s.Left(0), "");
    EXPECT_EQ(s.Right(3), "llo");
    EXPECT_EQ(s.Right(10), "hello");
}

TEST(CString, FormatAnyLength)
{
    CString s;
    s.Format("Zipping: %d%% Complete", 42);
    EXPECT_EQ(s, "Zipping: 42% Complete");
    std::string big(5000, 'x');
    // 4000000000 does not fit a signed 32-bit int, so it also shows that %u is formatted as
    // unsigned. With the bar it adds 11 characters.
    s.Format("%s|%u", big.c_str(), 4000000000u);
    EXPECT_EQ(s.GetLength(), 5000 + 11);
    EXPECT_EQ(s.Right(11), "|4000000000");
}

TEST(CString, TrimAndReplace)
{
    CString s("C:\\app\\//");
    s.TrimRight("\\/");
    EXPECT_EQ(s, "C:\\app");
    CString t("\\\\name");
    t.TrimLeft("\\/");
    EXPECT_EQ(t, "name");
    CString all("///");
    all.TrimRight("/");
    EXPECT_EQ(all, "");
    CString r("a\\b\\c");
    // Replace returns the number of characters it changed.
    EXPECT_EQ(r.Replace('\\', '/'), 2);
    EXPECT_EQ(r, "a/b/c");
}

TEST(Utf8Text, ConversionsRefuseNothing)
{
    const std::string text = "ab\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80"; // a b, Zhe, euro, an emoji
    EXPECT_EQ(WideText(CP_UTF8, text), L"ab\u0416\u20AC\U0001F600");
    EXPECT_EQ(NarrowText(CP_UTF8, WideText(CP_UTF8, text)), text);
    // Bytes that are not UTF-8 read as U+FFFD, not as nothing.
    EXPECT_EQ(WideText(CP_UTF8, "a\xFFz"), L"a\uFFFDz");
}

TEST(CString, MultibyteCutLengthKeepsSingleBytesUpToTheLimit)
{
    EXPECT_EQ(MultibyteCutLength("abcdef", 4), 4u);
    EXPECT_EQ(MultibyteCutLength("abc", 10), 3u);
    EXPECT_EQ(MultibyteCutLength("", 10), 0u);
}

TEST(CStringArray, AddGetAndRemoveAll)
{
    CStringArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.Add("x"), 0);
    EXPECT_EQ(a.Add("y"), 1);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[1], "y");
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
}
