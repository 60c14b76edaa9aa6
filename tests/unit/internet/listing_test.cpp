// Listings as the servers the upload meets send them, read by the one parser both clients use.
#include "listing.h"

#include <gtest/gtest.h>

namespace {

SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

SYSTEMTIME TimeOf(const WIN32_FIND_DATAA &entry)
{
    SYSTEMTIME t = {};
    FileTimeToSystemTime(&entry.ftLastWriteTime, &t);
    return t;
}

struct Expected {
    const char *line;
    bool mlsd;
    const char *name; // nullptr: the line is passed over
    bool directory;
    unsigned long long size;
    SYSTEMTIME time;
};

TEST(Listing, EveryCommonFormReadsAlike)
{
    const SYSTEMTIME now = Utc(2027, 1, 4, 3, 0);
    const Expected cases[] = {
        // Unix ls -l: vsftpd, ProFTPD, pure-ftpd, pyftpdlib.
        {"-rw-r--r--    1 1000     1000       200179 Jan 04 02:00 app-20270104-020000.zip", false,
         "app-20270104-020000.zip", false, 200179, Utc(2027, 1, 4, 2, 0)},
        {"-rw-rw-rw-   1 owner   group    7045120 Dec 17 23:47 music one.mp3", false, "music one.mp3", false, 7045120,
         Utc(2026, 12, 17, 23, 47)}, // a month ahead of now is last year's
        {"drwxr-xr-x    2 0        0            4096 Mar 03  2025 backups", false, "backups", true, 4096,
         Utc(2025, 3, 3)},
        {"lrwxrwxrwx 1 a b 7 Jan 02 10:00 latest.zip -> app.zip", false, "latest.zip", false, 7, Utc(2027, 1, 2, 10)},
        {"-rw-r--r-- 1 ftp ftp 5000000000 Jan 03 09:30 big.zip", false, "big.zip", false, 5000000000ULL,
         Utc(2027, 1, 3, 9, 30)},
        {"total 12", false, nullptr, false, 0, {}},
        {"drwxr-xr-x 2 0 0 4096 Jan 04 02:00 .", false, nullptr, false, 0, {}},
        {"-rw-r--r-- 1 0 0 12x Jan 04 02:00 bad-size", false, nullptr, false, 0, {}},
        {"-rw-r--r-- 1 0 0 12 Foo 04 02:00 bad-month", false, nullptr, false, 0, {}},
        // MS-DOS form: IIS's default.
        {"01-04-27  02:00AM               200179 app-20270104-020000.zip", false, "app-20270104-020000.zip", false,
         200179, Utc(2027, 1, 4, 2, 0)},
        {"12-17-26  11:05PM       <DIR>          backups", false, "backups", true, 0, Utc(2026, 12, 17, 23, 5)},
        {"12-17-26  12:30AM                   10 midnight.zip", false, "midnight.zip", false, 10, Utc(2026, 12, 17, 0, 30)},
        {"12-17-26  12:30PM                   10 noon.zip", false, "noon.zip", false, 10, Utc(2026, 12, 17, 12, 30)},
        {"03-01-1999  14:05                  77 four-digit year.zip", false, "four-digit year.zip", false, 77,
         Utc(1999, 3, 1, 14, 5)},
        {"13-01-26  02:00AM   10 bad-month.zip", false, nullptr, false, 0, {}},
        {"01-04-27  13:00PM   10 bad-hour.zip", false, nullptr, false, 0, {}},
        {"01-04-27  02:00AM", false, nullptr, false, 0, {}},
        // MLSD (RFC 3659): the facts in any order and letter case, the time in UTC.
        {"type=file;size=200179;modify=20270104020000;perm=adfrw; app-20270104-020000.zip", true,
         "app-20270104-020000.zip", false, 200179, Utc(2027, 1, 4, 2, 0)},
        {"Modify=20261217230501.123;Size=5;Type=file;UNIX.mode=0644; with space.zip", true, "with space.zip", false, 5,
         Utc(2026, 12, 17, 23, 5, 1)},
        {"type=dir;modify=20250303000000; backups", true, "backups", true, 0, Utc(2025, 3, 3)},
        {"type=cdir;modify=20250303000000; .", true, nullptr, false, 0, {}},
        {"type=pdir;modify=20250303000000; ..", true, nullptr, false, 0, {}},
        {"type=OS.unix=slink:/x;modify=20250303000000; link", true, nullptr, false, 0, {}},
        {"type=file;size=5; no-time.zip", true, nullptr, false, 0, {}}, // no time: a stale file could not be told
        {"type=file;modify=20250303000000; no-size.zip", true, nullptr, false, 0, {}},
        {"type=file;size=5;modify=20250303000000;", true, nullptr, false, 0, {}},
    };
    for (const Expected &c : cases) {
        WIN32_FIND_DATAA entry;
        bool parsed = c.mlsd ? ParseMlsdLine(c.line, entry) : ParseListLine(c.line, now, entry);
        ASSERT_EQ(parsed, c.name != nullptr) << c.line;
        if (!parsed)
            continue;
        EXPECT_STREQ(entry.cFileName, c.name) << c.line;
        EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory) << c.line;
        EXPECT_EQ((static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow, c.size) << c.line;
        SYSTEMTIME t = TimeOf(entry);
        EXPECT_EQ(t.wYear, c.time.wYear) << c.line;
        EXPECT_EQ(t.wMonth, c.time.wMonth) << c.line;
        EXPECT_EQ(t.wDay, c.time.wDay) << c.line;
        EXPECT_EQ(t.wHour, c.time.wHour) << c.line;
        EXPECT_EQ(t.wMinute, c.time.wMinute) << c.line;
        EXPECT_EQ(t.wSecond, c.time.wSecond) << c.line;
    }
}

TEST(Listing, WholeRepliesSplitOnEitherLineEnd)
{
    const SYSTEMTIME now = Utc(2027, 1, 4);
    std::vector<WIN32_FIND_DATAA> unix = ParseListing(
        "total 8\r\n-rw-r--r-- 1 0 0 1 Jan 01 00:00 a.zip\r\n-rw-r--r-- 1 0 0 2 Jan 01 00:00 b.zip\n", false, now);
    ASSERT_EQ(unix.size(), 2u);
    EXPECT_STREQ(unix[1].cFileName, "b.zip");
    std::vector<WIN32_FIND_DATAA> dos =
        ParseListing("01-01-27  12:00AM  1 a.zip\r\n01-01-27  12:00AM  <DIR>  d", false, now);
    ASSERT_EQ(dos.size(), 2u);
    EXPECT_STREQ(dos[1].cFileName, "d");
    std::vector<WIN32_FIND_DATAA> mlsd =
        ParseListing("type=cdir;modify=20270101000000; /x\r\ntype=file;size=3;modify=20270101000000; c.zip\r\n", true, now);
    ASSERT_EQ(mlsd.size(), 1u);
    EXPECT_STREQ(mlsd[0].cFileName, "c.zip");
}

} // namespace
