// The upload's blocks and the texts a person sees while they go out.
#include "upload_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string.h>
#include <vector>

namespace {

struct Transfer {
    std::vector<unsigned> writes;
    std::vector<std::string> statuses;
    std::vector<std::string> tips;
    std::vector<int> positions;
    std::vector<char> stored;
};

// Runs TransferBlocks over an archive held in memory and returns what its callbacks saw. The
// return value and the stored bytes are checked here, so each size a test passes in is also
// checked for content.
Transfer Upload(size_t archiveSize)
{
    std::vector<char> archive(archiveSize);
    for (size_t i = 0; i < archiveSize; ++i)
        archive[i] = static_cast<char>(i * 7);
    size_t offset = 0;
    Transfer t;
    UploadCallbacks io;
    io.read = [&](void *buffer, unsigned size) {
        // Clamped to what is left, so a read at the end returns 0. For 32000 bytes the first read
        // takes all of them and the second gives the empty block.
        unsigned n = static_cast<unsigned>(std::min<size_t>(size, archive.size() - offset));
        memcpy(buffer, archive.data() + offset, n);
        offset += n;
        return n;
    };
    io.write = [&](const void *data, unsigned count) {
        t.writes.push_back(count);
        t.stored.insert(t.stored.end(), static_cast<const char *>(data), static_cast<const char *>(data) + count);
    };
    io.report = [&](const std::string &status, const std::string &tip, int percent) {
        t.statuses.push_back(status);
        t.tips.push_back(tip);
        t.positions.push_back(percent);
    };
    EXPECT_EQ(TransferBlocks(archiveSize, io), archiveSize);
    EXPECT_EQ(t.stored, archive);
    return t;
}

TEST(TransferBlocks, BlocksForArchiveSizes)
{
    // A block shorter than 32000 ends the transfer. 100000 bytes go out as three full blocks,
    // 96000 in all, and a last one of 4000; an exact multiple needs an extra write of 0 bytes to
    // end, and so does an archive of size 0.
    struct Case {
        size_t size;
        std::vector<unsigned> writes;
    } cases[] = {
        {0, {0}},
        {22, {22}},
        {31999, {31999}},
        {32000, {32000, 0}},
        {32001, {32000, 1}},
        {64000, {32000, 32000, 0}},
        {100000, {32000, 32000, 32000, 4000}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Upload(c.size).writes, c.writes) << c.size;
}

TEST(TransferBlocks, ExactMultipleShowsTheLastStatusTwice)
{
    Transfer t = Upload(64000);
    // The third text comes from the empty closing block: it adds nothing to the count, so the
    // second text and its 100 percent are repeated.
    std::vector<std::string> expected = {"32000 of 64000 bytes transferred", "64000 of 64000 bytes transferred",
                                         "64000 of 64000 bytes transferred"};
    EXPECT_EQ(t.statuses, expected);
    EXPECT_EQ(t.tips.back(), "Uploading: 100% Complete");
    EXPECT_EQ(t.positions, (std::vector<int>{50, 100, 100}));
}

TEST(TransferBlocks, EmptyArchiveIsOnePassAtOneHundredPercent)
{
    Transfer t = Upload(22);
    EXPECT_EQ(t.statuses, std::vector<std::string>{"22 of 22 bytes transferred"});
    EXPECT_EQ(t.positions, std::vector<int>{100});
}

TEST(TransferBlocks, AWriteFailureStopsTheTransfer)
{
    UploadCallbacks io;
    int reads = 0;
    // Each read claims a full block, so no short block can end the loop; only the exception from
    // the write does. One read in total means nothing was fetched after the failure.
    io.read = [&](void *, unsigned size) { ++reads; return size; };
    io.write = [](const void *, unsigned) { throw std::runtime_error("connection reset"); };
    // A block that was not written must not be reported as sent.
    io.report = [](const std::string &, const std::string &, int) { FAIL(); };
    EXPECT_THROW(TransferBlocks(1000000, io), std::runtime_error);
    EXPECT_EQ(reads, 1);
}

// The percentage is rounded down and capped at 100, and a total of 0 counts as complete.
// 4294967295 of 4294967296 is 99.99..., which gives 99, so 100 appears only when nothing is left
// to send.
TEST(UploadPercent, LargeArchivesCountExactly)
{
    struct Case {
        unsigned long long sent, total;
        int percent;
    } cases[] = {
        {0, 0, 100},
        {0, 22, 0},
        {1500000000ULL, 3000000000ULL, 50},        // past 2^31: both numbers positive
        {4294967295ULL, 4294967296ULL, 99},        // just under 4 GiB
        {6000000000ULL, 12000000000ULL, 50},       // past 4 GiB
        {~0ULL / 2, ~0ULL, 49},                    // sent * 100 would overflow 64 bits
        {~0ULL - 1, ~0ULL, 99},                    // one byte short is never 100
        {(1ULL << 62), (1ULL << 62) + 1, 99},
        {391115448087577888ULL, 782230896175155777ULL, 49}, // 49.99...: rounds down, not up
        {~0ULL / 4 * 3, ~0ULL, 74},                // 74.99...
        {12000000001ULL, 12000000000ULL, 100},     // the file grew while it was sent
    };
    for (const Case &c : cases)
        EXPECT_EQ(UploadPercent(c.sent, c.total), c.percent) << c.sent << " of " << c.total;
    EXPECT_EQ(TransferStatusText(1500000000ULL, 3000000000ULL), "1500000000 of 3000000000 bytes transferred");
}

// An empty value selects the default; otherwise only digits are accepted, for 1 to 86400. A
// leading zero does not mean octal: "0600" is 600, not 384. The long row of nines is too big for
// 64 bits and must be refused, not wrapped into the range.
TEST(ParseUploadTimeout, WholeSecondsFromOneToADay)
{
    struct Case {
        const char *value;
        bool valid;
        unsigned seconds;
    } cases[] = {
        {"", true, kDefaultUploadTimeoutSeconds},
        {"1", true, 1},
        {"30", true, 30},
        {"0600", true, 600},
        {"86400", true, 86400},
        {"86401", false, 0},
        {"99999999999999999999999", false, 0},
        {"0", false, 0},
        {"-5", false, 0},
        {"5s", false, 0},
        {" 5", false, 0},
        {"1.5", false, 0},
    };
    for (const Case &c : cases) {
        // A value none of the cases expects, so that a refused text can be seen to leave the
        // caller's variable untouched.
        unsigned seconds = 12345;
        EXPECT_EQ(c.valid, ParseUploadTimeout(c.value, seconds)) << c.value;
        EXPECT_EQ(c.valid ? c.seconds : 12345u, seconds) << c.value;
    }
}

} // namespace
