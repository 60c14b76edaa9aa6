// The splice's cut at 1023 characters, in the build's characters (built single-byte and UTF-16).
#include "frame.h"
#include "splice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Text = std::basic_string<TCHAR>;

Text Splice(const Text &source, const TCHAR *start, const TCHAR *third, const Text &replacement)
{
    TCHAR result[kStringBuffer] = {};
    SpliceString(source.c_str(), start, third, replacement.c_str(), result);
    return result;
}

} // namespace

// A character that does not fit ends the outcome: the room it leaves never lets a later, narrower
// character in, so a cut outcome is always the start of the whole splice.
TEST(SpliceString, ACharacterThatDoesNotFitEndsTheOutcome)
{
#ifdef UNICODE
    const Text pair = L"\xD83D\xDE00"; // one character in two units
#else
    if (!IsDBCSLeadByte(0x82))
        GTEST_SKIP() << "the ANSI code page has no double-byte characters";
    const Text pair = "\x82\xA0";
#endif
    // 1020 characters kept before the stretch leave room for 3: "QQ" and half the pair.
    const Text source = Text(1020, 'a') + TEXT("xyz");
    EXPECT_EQ(Splice(source, TEXT("1021"), TEXT("1"), TEXT("QQ") + pair), Text(1020, 'a') + TEXT("QQ"));
    // With room for the whole pair, the outcome goes on to 1023.
    EXPECT_EQ(Splice(source, TEXT("1020"), TEXT("1"), TEXT("Q") + pair),
              Text(1019, 'a') + TEXT("Q") + pair + TEXT("x"));
}
