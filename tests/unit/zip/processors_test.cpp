// The compressing threads: as many as the processors the process may use, whatever the machine
// has beyond them.
#include "processors.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the limits handed to UsableProcessors and the count it must give back; the
// name only labels a failure.
struct LimitsCase {
    const char *name;
    ProcessorLimits limits;
    unsigned usable;
};

// The cap counts hundredths of a percent, so 10000 is the whole machine and 0 means no cap.
ProcessorLimits Limits(uint64_t mask, unsigned groups, unsigned machine, unsigned cap)
{
    ProcessorLimits limits;
    limits.affinityMask = mask;
    limits.groupProcessors = groups;
    limits.machineProcessors = machine;
    limits.jobRateCap = cap;
    return limits;
}

// A cap is a share of the machine, not of the mask: 2600 of 16 processors is 4.16, rounded up to
// 5. It can only lower the count: 5000 of 16 allows 8, but a mask of two bits still gives 2.
const LimitsCase kCases[] = {
    {"whole machine", Limits(0x7FFF, 0, 15, 0), 15},
    {"two of fifteen (taskset -c 13,14)", Limits(0x6000, 0, 15, 0), 2},
    {"one processor", Limits(0x1, 0, 8, 0), 1},
    {"scattered mask", Limits(0x8000000000000101ull, 0, 64, 0), 3},
    {"all 64 of a full group", Limits(~0ull, 0, 128, 0), 64},
    {"threads in several groups: the groups' processors", Limits(0, 96, 128, 0), 96},
    {"nothing known: the machine's", Limits(0, 0, 6, 0), 6},
    {"nothing known at all", Limits(0, 0, 0, 0), 1},
    {"job capped at a quarter of 16", Limits(0xFFFF, 0, 16, 2500), 4},
    {"a cap is rounded up", Limits(0xFFFF, 0, 16, 2600), 5},
    {"a tiny cap leaves one", Limits(0xFF, 0, 8, 1), 1},
    {"a cap above the mask changes nothing", Limits(0x3, 0, 16, 5000), 2},
    {"a cap of the whole machine", Limits(0xF, 0, 4, 10000), 4},
    {"a cap beside several groups", Limits(0, 96, 128, 5000), 64},
};

TEST(UsableProcessors, CountsWhatTheProcessMayUseNeverTheMachinesTotal)
{
    for (const LimitsCase &c : kCases)
        EXPECT_EQ(c.usable, UsableProcessors(c.limits)) << c.name;
}

// The system's own limits for this process: the same count as its affinity mask holds, when
// it has one.
TEST(UsableProcessors, TheWritersCountIsTheProcessAffinity)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned bits = 0;
    // Each round clears the lowest set bit, so the rounds count the bits: 0x6000 becomes 0x4000,
    // then 0, which makes two.
    for (DWORD_PTR m = process; m != 0; m &= m - 1)
        ++bits;
    ProcessorLimits limits = CurrentProcessorLimits();
    EXPECT_EQ(static_cast<uint64_t>(process), limits.affinityMask);
    // A job's cap may push the count below the mask's bits, and an empty mask says nothing of it,
    // so equality is asked only without either.
    if (limits.jobRateCap == 0 && bits > 0) {
        EXPECT_EQ(bits, CZipWriter::ProcessorCount());
    }
    EXPECT_GE(CZipWriter::ProcessorCount(), 1u);
}

} // namespace
