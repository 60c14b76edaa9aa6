// Double-byte text, run with the Japanese code page (932): trail bytes equal to "\" or "="
// must never be taken for those characters.
#include "text.h"

#include <gtest/gtest.h>

namespace {

// "表" in code page 932 is 0x95 0x5C: its trail byte is a backslash.
const char kHyo[] = "\x95\x5C";

class Dbcs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetACP() != 932)
            GTEST_SKIP() << "needs code page 932, have " << GetACP();
    }
};

} // namespace

TEST_F(Dbcs, FindStepsOverTrailBytes)
{
    CString s = CString("C:\\") + kHyo + "\\x";
    EXPECT_EQ(s.Find('\\'), 2);
    EXPECT_EQ(s.Find('\\', 3), 5);
    EXPECT_EQ(s.ReverseFind('\\'), 5);
    EXPECT_EQ(CString(kHyo).Find('\\'), -1);
    EXPECT_EQ(CString(kHyo).ReverseFind('\\'), -1);
}

TEST_F(Dbcs, TrimRightKeepsADoubleByteCharacterWhole)
{
    CString s = CString("dir\\") + kHyo;
    s.TrimRight("\\/");
    EXPECT_EQ(s, CString("dir\\") + kHyo);
    CString t = CString(kHyo) + "\\\\";
    t.TrimRight("\\");
    EXPECT_EQ(t, kHyo);
}

TEST_F(Dbcs, CutNeverSplitsACharacter)
{
    std::string text = std::string("ab") + kHyo + kHyo;
    EXPECT_EQ(MultibyteCutLength(text.c_str(), 3), 2u);
    EXPECT_EQ(MultibyteCutLength(text.c_str(), 4), 4u);
    EXPECT_EQ(MultibyteCutLength(text.c_str(), 5), 4u);
}

TEST_F(Dbcs, CompareNoCaseTakesDoubleByteCharactersWhole)
{
    EXPECT_EQ(CString(std::string("a") + kHyo).CompareNoCase((std::string("A") + kHyo).c_str()), 0);
    EXPECT_NE(CString(std::string("a") + kHyo).CompareNoCase("A\x95\x7C"), 0);
}
