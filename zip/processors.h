// How many processors this process may run its threads on: the processors of its affinity (or
// of every processor group it spans), at most what a job's hard cap on its CPU rate leaves it.
// Never the machine's total: in a container, a VM's slice, a job or under `start /affinity` that
// is more threads than processors, and the threads only take turns.
#pragma once

#include <stdint.h>

struct ProcessorLimits {
    // The process's affinity mask in its group; 0 when the system gives none, as for a process
    // whose threads are in several processor groups.
    uint64_t affinityMask = 0;
    // With no mask: the active processors of the groups the process spans (0: not known).
    unsigned groupProcessors = 0;
    // The machine's active processors, all groups: what a job's CPU rate is a share of.
    unsigned machineProcessors = 0;
    // A job's hard cap on the CPU rate of its processes, in hundredths of a percent of the
    // machine (10000 is all of it); 0 when none applies.
    unsigned jobRateCap = 0;
};

// The processors the limits leave, at least 1.
unsigned UsableProcessors(const ProcessorLimits &limits);

// The limits of the calling process, from the system.
ProcessorLimits CurrentProcessorLimits();

// The processor that compressing thread `index` (0 .. threads - 1) of `threads` keeps to, as an
// affinity mask of one bit, or 0 for none. Only when there is one thread for each processor of
// the process's affinity mask does each thread get one of them, in the mask's order: two threads
// that share a processor would gain nothing by it, and with fewer threads than processors none
// is bound.
inline uint64_t ThreadProcessor(const ProcessorLimits &limits, unsigned threads, unsigned index)
{
    uint64_t mask = limits.affinityMask;
    unsigned processors = 0;
    for (uint64_t rest = mask; rest != 0; rest &= rest - 1)
        ++processors;
    if (threads < 2 || index >= threads || processors != threads)
        return 0;
    for (unsigned i = 0; i < index; ++i)
        mask &= mask - 1;
    return mask & (~mask + 1);
}

// Binds the calling thread to `processor` (a mask from ThreadProcessor); 0 leaves it free. A
// processor the process may no longer use (its affinity changed since) leaves it free too.
void KeepToProcessor(uint64_t processor);
