/*
 * Checks how Windows times become the two 16-bit MS-DOS words. The date word holds the year since
 * 1980 from bit 9, the month from bit 5 and the day below; the time word holds the hour from bit
 * 11, the minute from bit 5 and half the seconds. A table pins the packing and its limits for
 * local times, and the other tests pin the route from a FILETIME and its fallback.
 */
#include "dostime.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

struct DosCase {
    SYSTEMTIME local;
    WORD date;
    WORD time;
};

TEST(DosTime, PacksLocalTimes)
{
    const DosCase cases[] = {
        {MakeSystemTime(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
        {MakeSystemTime(2024, 2, 29, 23, 59, 58), ((2024 - 1980) << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
        // An odd second is the even second below it.
        {MakeSystemTime(2001, 9, 9, 1, 46, 41), (21 << 9) | (9 << 5) | 9, (1 << 11) | (46 << 5) | 20},
        // Years before 1980 keep their month, day and time with year 0.
        {MakeSystemTime(1975, 6, 15, 12, 30, 45), (0 << 9) | (6 << 5) | 15, (12 << 11) | (30 << 5) | 22},
        {MakeSystemTime(1601, 12, 31, 23, 59, 59), (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        // The last year the field holds, and later years kept at it rather than wrapped.
        {MakeSystemTime(2107, 12, 31, 0, 0, 1), (127 << 9) | (12 << 5) | 31, 0},
        {MakeSystemTime(2200, 3, 4, 5, 6, 7), (127 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 3},
    };
    for (const DosCase &c : cases) {
        DosDateTime dos = DosDateTimeFromLocal(c.local);
        EXPECT_EQ(c.date, dos.date) << c.local.wYear << "-" << c.local.wMonth << "-" << c.local.wDay;
        EXPECT_EQ(c.time, dos.time) << c.local.wHour << ":" << c.local.wMinute << ":" << c.local.wSecond;
    }
}

TEST(DosTime, FileTimeGoesThroughLocalTime)
{
    // The expected value comes from the system's own conversions, so the test holds in any time
    // zone.
    SYSTEMTIME utc = MakeSystemTime(2019, 7, 4, 10, 20, 31);
    FILETIME fileTime, localFileTime;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &fileTime));
    ASSERT_TRUE(FileTimeToLocalFileTime(&fileTime, &localFileTime));
    SYSTEMTIME local;
    ASSERT_TRUE(FileTimeToSystemTime(&localFileTime, &local));

    DosDateTime dos = DosDateTimeFromFileTime(fileTime);
    EXPECT_EQ(DosDateTimeFromLocal(local).date, dos.date);
    EXPECT_EQ(DosDateTimeFromLocal(local).time, dos.time);
}

TEST(DosTime, UnconvertibleTimeIsTheFirstOf1980)
{
    // FileTimeToSystemTime refuses values with the top bit set.
    FILETIME invalid = {0xFFFFFFFF, 0xFFFFFFFF};
    DosDateTime dos = DosDateTimeFromFileTime(invalid);
    // 0x0021 is year 0, month 1 (1 << 5) and day 1.
    EXPECT_EQ(0x0021, dos.date);
    EXPECT_EQ(0, dos.time);
}

} // namespace
