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

// A delimiter of two units (a surrogate pair, or a double-byte character in the single-byte
// build) is found and kept whole, searched forwards or backwards, never by its first unit alone.
TEST(SpliceString, ADelimiterOfTwoUnitsIsComparedWhole)
{
#ifdef UNICODE
    const Text d = L"\xD83D\xDE00"; // U+1F600, outside the Basic Multilingual Plane
    const Text other = L"\xD83D\xDE01"; // the same first unit, another character
#else
    if (!IsDBCSLeadByte(0x82))
        GTEST_SKIP() << "the ANSI code page has no double-byte characters";
    const Text d = "\x82\xA0";
    const Text other = "\x82\xA1";
#endif
    struct Case {
        Text source, start, third, replacement, result;
    } cases[] = {
        {TEXT("a") + d + TEXT("b") + d + TEXT("c"), TEXT("-1"), TEXT("b") + d, TEXT("X"),
         TEXT("a") + d + TEXT("b") + d + TEXT("X")},
        {TEXT("a") + d + TEXT("bc"), TEXT("-1"), TEXT("b") + d, TEXT("X"), TEXT("a") + d + TEXT("X")},
        {TEXT("ab") + d + TEXT("c"), TEXT("1"), TEXT("f") + d, TEXT("X"), TEXT("X") + d + TEXT("c")},
        {TEXT("ab") + d + TEXT("c"), TEXT("1"), d, TEXT("X"), TEXT("X") + d + TEXT("c")},
        // Another character that shares the first unit is no delimiter.
        {TEXT("a") + other + TEXT("b") + d + TEXT("c"), TEXT("1"), TEXT("f") + d, TEXT("X"), TEXT("X") + d + TEXT("c")},
        {TEXT("a") + d + TEXT("b") + other + TEXT("c"), TEXT("-1"), TEXT("b") + d, TEXT("X"), TEXT("a") + d + TEXT("X")},
        // A start inside the delimiter is at the delimiter: the stretch is empty.
        {TEXT("a") + d + TEXT("b"), TEXT("3"), TEXT("b") + d, TEXT("X"), TEXT("a") + d + TEXT("b")},
        {TEXT("a") + d + TEXT("b"), TEXT("3"), TEXT("f") + d, TEXT("X"), TEXT("a") + d + TEXT("b")},
        {TEXT("a") + d + TEXT("b"), TEXT("2"), TEXT("f") + d, TEXT("X"), TEXT("a") + d + TEXT("b")},
        // Not found: to the end, or from the first character.
        {TEXT("abc"), TEXT("2"), TEXT("f") + d, TEXT("X"), TEXT("aX")},
        {TEXT("abc"), TEXT("2"), TEXT("b") + d, TEXT("X"), TEXT("Xc")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Splice(c.source, c.start.c_str(), c.third.c_str(), c.replacement), c.result);
}
