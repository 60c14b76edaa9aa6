#include "processors.h"

#include "zipwriter.h"

#include <windows.h>

namespace {

// Flags of a job's CPU rate control (winnt.h has the first three; the last is Windows 10's).
const DWORD kRateControlEnable = 0x1;
const DWORD kRateControlHardCap = 0x4;
const DWORD kRateControlMinMax = 0x10;
// GetActiveProcessorCount's group number for all groups (hidden by the headers for older systems).
const WORD kAllProcessorGroups = 0xFFFF;

unsigned BitsSet(uint64_t mask)
{
    unsigned count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

// The processors of every group the process spans, through the calls of Windows 7 and later
// (looked up, as the program runs on older systems too); 0 when they are not there or fail.
unsigned SpannedGroupProcessors()
{
    typedef BOOL(WINAPI * GroupAffinityCall)(HANDLE, PUSHORT, PUSHORT);
    typedef DWORD(WINAPI * ActiveCountCall)(WORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr)
        return 0;
    GroupAffinityCall groupAffinity =
        reinterpret_cast<GroupAffinityCall>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetProcessGroupAffinity")));
    ActiveCountCall activeCount =
        reinterpret_cast<ActiveCountCall>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetActiveProcessorCount")));
    if (groupAffinity == nullptr || activeCount == nullptr)
        return 0;
    USHORT groups[64];
    USHORT count = 64;
    if (!groupAffinity(GetCurrentProcess(), &count, groups))
        return 0;
    unsigned processors = 0;
    for (USHORT i = 0; i < count; ++i)
        processors += activeCount(groups[i]);
    return processors;
}

unsigned MachineProcessors()
{
    typedef DWORD(WINAPI * ActiveCountCall)(WORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ActiveCountCall activeCount = kernel == nullptr ? nullptr :
        reinterpret_cast<ActiveCountCall>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetActiveProcessorCount")));
    if (activeCount != nullptr) {
        DWORD count = activeCount(kAllProcessorGroups);
        if (count > 0)
            return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// The hard cap of the job the process is in, or 0. Before Windows 8 there is no such limit, and
// the query fails.
unsigned JobRateCap()
{
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate = {};
    if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr))
        return 0;
    if (!(rate.ControlFlags & kRateControlEnable))
        return 0;
    if (rate.ControlFlags & kRateControlHardCap)
        return rate.CpuRate;
    // The most of a minimum and maximum rate is the high half of the same field.
    if (rate.ControlFlags & kRateControlMinMax)
        return rate.CpuRate >> 16;
    return 0; // weights share the machine out, they cap nothing
}

} // namespace

unsigned UsableProcessors(const ProcessorLimits &limits)
{
    unsigned usable = limits.affinityMask != 0 ? BitsSet(limits.affinityMask) : limits.groupProcessors;
    if (usable == 0)
        usable = limits.machineProcessors;
    if (limits.jobRateCap > 0 && limits.jobRateCap < 10000 && limits.machineProcessors > 0) {
        // A cap of a share of the machine is worth that many processors, rounded up: a thread
        // more than that only waits for the job's next slice.
        uint64_t worth = (static_cast<uint64_t>(limits.jobRateCap) * limits.machineProcessors + 9999) / 10000;
        if (worth < usable)
            usable = static_cast<unsigned>(worth);
    }
    return usable > 0 ? usable : 1;
}

ProcessorLimits CurrentProcessorLimits()
{
    ProcessorLimits limits;
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        limits.affinityMask = processMask;
    if (limits.affinityMask == 0)
        limits.groupProcessors = SpannedGroupProcessors();
    limits.machineProcessors = MachineProcessors();
    limits.jobRateCap = JobRateCap();
    return limits;
}

unsigned CZipWriter::ProcessorCount()
{
    return UsableProcessors(CurrentProcessorLimits());
}
