// Where the bar and the tray tip stand while the archive is written, and what the archive half
// shows through the window's ShowStatus.
#include "archiveprogress.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

const uint64_t kGiB = uint64_t(1) << 30;

struct Shown {
    std::string status;
    std::string tip;
    int position;
};

// A CArchiveProgress whose clock the test moves, recording what it shows.
struct Recorder {
    explicit Recorder(int files)
        : progress(files, [this](const char *s, const char *t, int p) { shown.push_back({s, t, p}); },
                   [this] { return now; })
    {
    }
    std::vector<Shown> shown;
    DWORD now = 1000;
    CArchiveProgress progress;
};

} // namespace

TEST(ArchiveBar, FilesBeginWhereTheirIndexSaysAndTheLastByteFillsTheBar)
{
    struct Case {
        int files;
        int high;
    } cases[] = {{1, 10000}, {2, 10000}, {3, 9999}, {7, 9996}, {10000, 10000}, {20000, 20000},
                 {0x7FFFFFFF, 0x7FFFFFFF}, {0, 0}};
    for (const Case &c : cases) {
        CArchiveBar bar(c.files);
        EXPECT_EQ(bar.High(), c.high) << c.files;
        EXPECT_EQ(bar.FileStart(0), 0);
        if (c.files == 0)
            continue;
        int last = c.files - 1;
        EXPECT_EQ(bar.FileStart(c.files), bar.High()) << c.files;
        // The last byte of the last file, of any size, fills the bar exactly.
        for (uint64_t size : {uint64_t(1), uint64_t(5), 5 * kGiB + 3, UINT64_MAX}) {
            EXPECT_EQ(bar.Position(last, size, size), bar.High()) << c.files << " " << size;
            EXPECT_EQ(bar.Position(last, 0, size), bar.FileStart(last));
            EXPECT_LT(bar.Percent(last, size - 1, size), 100) << c.files << " " << size;
        }
        // The tip's percentage at each file's start is the one it always told.
        for (int i : {0, last / 2, last})
            EXPECT_EQ(bar.Percent(i, 0, 123), static_cast<int>(i * 100LL / c.files)) << c.files << " " << i;
    }
}

TEST(ArchiveBar, TheBytesOfAFileMoveItBetweenItsStartAndTheNext)
{
    CArchiveBar bar(4); // step 2500
    const uint64_t size = 6 * kGiB;  // past 4 GiB: no overflow, no wrap
    EXPECT_EQ(bar.Position(1, size / 2, size), 2500 + 1250);
    EXPECT_EQ(bar.Percent(1, size / 2, size), 37);
    EXPECT_EQ(bar.Position(1, size / 4, size), 2500 + 625);
    EXPECT_EQ(bar.Position(1, size - 1, size), 4999); // not all written: short of the next start
    EXPECT_EQ(bar.Percent(1, size - 1, size), 49);
    EXPECT_EQ(bar.Position(1, size, size), 5000);
    EXPECT_EQ(bar.Position(1, size + 7, size), 5000); // a file that grew counts as written
    EXPECT_EQ(bar.Percent(1, size, size), 49);        // the next file's start tells 50
    // A file of 0 bytes stays at its start; so does one whose size is unknown.
    EXPECT_EQ(bar.Position(2, 0, 0), 5000);
    EXPECT_EQ(bar.Position(2, 100, 0), 5000);
    EXPECT_EQ(bar.Percent(2, 100, 0), 50);
    // Positions never go back as bytes come, at any size.
    for (uint64_t s : {uint64_t(3), uint64_t(1) << 40, (uint64_t(1) << 41) + 1, UINT64_MAX}) {
        int before = -1;
        for (int k = 0; k <= 64; ++k) {
            uint64_t done = s / 64 * k;
            int p = bar.Position(3, done, s);
            EXPECT_GE(p, before) << s << " " << k;
            EXPECT_LE(p, bar.High());
            before = p;
        }
    }
}

TEST(ArchiveProgress, ShowsEachFileThenItsBytesAtMostEveryRefreshAndEndsFull)
{
    Recorder r(2);
    r.progress.BeginFile(0, "C:\\app\\big.bin");
    r.progress.FileBytes(1 << 20, 100 << 20); // too soon after the file's start
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(50 << 20, 100 << 20);
    r.now += 10;
    r.progress.FileBytes(90 << 20, 100 << 20); // too soon after the last
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(50 << 20, 100 << 20); // nothing moved
    r.progress.BeginFile(1, "C:\\app\\last.txt");
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(3, 3);
    r.progress.End();
    r.progress.AfterFiles("Verifying the archive");
    std::vector<Shown> expected = {
        {"C:\\app\\big.bin", "Zipping: 0% Complete", 0},
        {"C:\\app\\big.bin", "Zipping: 25% Complete", 2500},
        {"C:\\app\\last.txt", "Zipping: 50% Complete", 5000},
        {"C:\\app\\last.txt", "Zipping: 99% Complete", 10000},
        {"C:\\app\\last.txt", "Zipping: 99% Complete", 10000},
        {"Verifying the archive", "Verifying the archive", 10000},
    };
    ASSERT_EQ(r.shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.shown[i].status, expected[i].status) << i;
        EXPECT_EQ(r.shown[i].tip, expected[i].tip) << i;
        EXPECT_EQ(r.shown[i].position, expected[i].position) << i;
    }
}

// Files whose bytes are never reported (small ones): what each shows is what it always showed,
// with the bar at the file's start, and the last file's texts stay to the end.
TEST(ArchiveProgress, SmallFilesShowTheTextsTheyAlwaysDid)
{
    Recorder r(3);
    for (int i = 0; i < 3; ++i)
        r.progress.BeginFile(i, ("f" + std::to_string(i)).c_str());
    r.progress.End();
    ASSERT_EQ(r.shown.size(), 4u);
    EXPECT_EQ(r.shown[0].tip, "Zipping: 0% Complete");
    EXPECT_EQ(r.shown[1].tip, "Zipping: 33% Complete");
    EXPECT_EQ(r.shown[2].tip, "Zipping: 66% Complete");
    EXPECT_EQ(r.shown[2].position, 6666);
    EXPECT_EQ(r.shown[3].status, "f2");
    EXPECT_EQ(r.shown[3].tip, "Zipping: 66% Complete");
    EXPECT_EQ(r.shown[3].position, 9999);
}
