/*
 * Checks that WidenBytes turns each non-zero byte into the wide unit of the same number and ends
 * the result with a zero, even for a string that fills the buffer.
 */
#include "frame.h"
#include "widen.h"

#include <gtest/gtest.h>

#include <string>

TEST(WidenBytes, EveryByteBecomesTheUnitOfTheSameValue)
{
    char text[256];
    for (int i = 1; i < 256; ++i)
        text[i - 1] = static_cast<char>(i);
    text[255] = '\0';
    WCHAR wide[kStringBuffer];
    // No unit starts as zero, so a terminator found later was written by the call.
    wmemset(wide, 0xFFFF, kStringBuffer);
    WidenBytes(text, wide);
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(wide[i - 1], static_cast<WCHAR>(i)) << i;
    EXPECT_EQ(wide[255], L'\0');
}

TEST(WidenBytes, EmptyAndFullBuffers)
{
    WCHAR wide[kStringBuffer];
    wmemset(wide, 0xFFFF, kStringBuffer);
    WidenBytes("", wide);
    EXPECT_EQ(wide[0], L'\0');

    std::string full(kStringBuffer - 1, '\xE9');
    WidenBytes(full.c_str(), wide);
    EXPECT_EQ(std::wstring(wide), std::wstring(kStringBuffer - 1, L'\u00E9'));
}
