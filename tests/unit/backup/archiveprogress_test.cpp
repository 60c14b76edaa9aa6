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
    explicit Recorder(const std::vector<uint64_t> &sizes)
        : progress(sizes, [this](const char *s, const char *t, int p) { shown.push_back({s, t, p}); },
                   [this] { return now; })
    {
    }
    std::vector<Shown> shown;
    DWORD now = 1000;
    CArchiveProgress progress;
};

} // namespace

TEST(ArchiveBar, FilesBeginAtTheWorkBeforeThemAndTheLastByteFillsTheBar)
{
    const uint64_t cost = CArchiveBar::kFileCost;
    // One large file and 303 small ones, the large one first or last: where the large one ends
    // is the share of the work it is.
    const uint64_t large = 120u << 20, small = 4096;
    std::vector<uint64_t> first(304, small), last(304, small);
    first[0] = large;
    last[303] = large;
    const double whole = large + cost + 303.0 * (small + cost);
    for (const auto &sizes : {first, last}) {
        CArchiveBar bar(sizes);
        EXPECT_EQ(bar.Files(), 304);
        EXPECT_EQ(bar.High(), CArchiveBar::kHigh);
        EXPECT_EQ(bar.FileStart(0), 0);
        EXPECT_EQ(bar.FileStart(304), bar.High());
        EXPECT_EQ(bar.Position(303, sizes[303], sizes[303]), bar.High());
        EXPECT_LT(bar.Percent(303, sizes[303] - 1, sizes[303]), 100);
    }
    CArchiveBar a(first);
    EXPECT_EQ(a.FileStart(1), static_cast<int>((large + cost) / whole * CArchiveBar::kHigh));
    // Half of the large file's bytes: near half of the bar, not near none of it.
    EXPECT_NEAR(a.Position(0, large / 2, large), (cost + large / 2) / whole * CArchiveBar::kHigh, 1);
    EXPECT_NEAR(a.Percent(0, large / 2, large), 47, 1);
    CArchiveBar b(last);
    EXPECT_EQ(b.Percent(303, 0, large), static_cast<int>(303.0 * (small + cost) / whole * 100));
    // No files: nothing to show.
    CArchiveBar none({});
    EXPECT_EQ(none.High(), 0);
    EXPECT_EQ(none.Position(0, 0, 0), 0);
    EXPECT_EQ(none.Percent(0, 0, 0), 0);
}

TEST(ArchiveBar, TheBytesOfAFileMoveItBetweenItsStartAndTheNext)
{
    // Four files of equal weight: each a quarter of the bar.
    const uint64_t size = 6 * kGiB; // past 4 GiB: no overflow, no wrap
    const uint64_t cost = CArchiveBar::kFileCost;
    CArchiveBar bar({size, size, size, size});
    const double step = CArchiveBar::kHigh / 4.0;
    EXPECT_NEAR(bar.Position(1, size / 2, size), step + step * (cost + size / 2.0) / (size + cost), 1);
    EXPECT_EQ(bar.Percent(1, size / 2, size), 37);
    EXPECT_LT(bar.Position(1, size - 1, size), bar.FileStart(2)); // not all written: short of the next
    EXPECT_EQ(bar.Position(1, size, size), bar.FileStart(2));
    EXPECT_EQ(bar.Position(1, size + 7, size), bar.FileStart(2)); // a file that grew counts as written
    EXPECT_EQ(bar.Percent(1, size, size), 50);
    // A file whose size the writer does not know stays at its start.
    EXPECT_EQ(bar.Position(2, 100, 0), bar.FileStart(2));
    // Positions never go back as bytes come, at any size.
    for (uint64_t s : {uint64_t(3), uint64_t(1) << 40, (uint64_t(1) << 41) + 1, UINT64_MAX}) {
        CArchiveBar one({1, s, 1});
        int before = -1;
        for (int k = 0; k <= 64; ++k) {
            uint64_t done = s / 64 * k;
            int p = one.Position(1, done, s);
            EXPECT_GE(p, before) << s << " " << k;
            EXPECT_LE(p, one.FileStart(2));
            before = p;
        }
    }
}

TEST(ArchiveProgress, ShowsEachFileThenItsBytesAtMostEveryRefreshAndEndsFull)
{
    // Two files whose weights (size and the fixed cost of a file) are equal: the second begins
    // at half the bar.
    const uint64_t big = (100 << 20) - CArchiveBar::kFileCost;
    Recorder r({big, (100 << 20) - CArchiveBar::kFileCost});
    r.progress.BeginFile(0, "C:\\app\\big.bin");
    r.progress.FileBytes(1 << 20, big); // too soon after the file's start
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(big / 2, big);
    r.now += 10;
    r.progress.FileBytes(big / 10 * 9, big); // too soon after the last
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(big / 2, big); // nothing moved
    r.progress.BeginFile(1, "C:\\app\\last.txt");
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.FileBytes(3, 3);
    r.progress.End();
    r.progress.BeginVerify();
    r.progress.Verified(10, 100); // too soon
    r.now += CArchiveProgress::kRefreshMs;
    r.progress.Verified(40, 100);
    r.progress.Verified(100, 100); // the end shows at once
    std::vector<Shown> expected = {
        {"C:\\app\\big.bin", "Zipping: 0% Complete", 0},
        {"C:\\app\\big.bin", "Zipping: 25% Complete", 2500},
        {"C:\\app\\last.txt", "Zipping: 50% Complete", 5000},
        {"C:\\app\\last.txt", "Zipping: 99% Complete", 10000},
        {"C:\\app\\last.txt", "Zipping: 99% Complete", 10000},
        {"Verifying the archive", "Verifying the archive", 0},
        {"Verifying the archive", "Verifying the archive", 4000},
        {"Verifying the archive", "Verifying the archive", 10000},
    };
    ASSERT_EQ(r.shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.shown[i].status, expected[i].status) << i;
        EXPECT_EQ(r.shown[i].tip, expected[i].tip) << i;
        EXPECT_EQ(r.shown[i].position, expected[i].position) << i;
    }
}

// Files whose bytes are never reported (small ones): each shows its path with the bar at the
// file's start, and the last file's texts stay to the end.
TEST(ArchiveProgress, SmallFilesShowTheirPathsAndTheLastStays)
{
    Recorder r({0, 0, 0});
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
    EXPECT_EQ(r.shown[3].position, CArchiveBar::kHigh);
}
