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
