// What vaultkeep's writer counts as the processors it may use, and what the system reports
// beside it, one `name=value` a line: the bench checks the count under `taskset` and in a view
// of two processors.
#include "processors.h"
#include "zipwriter.h"

#include <windows.h>

#include <stdio.h>

int main()
{
    ProcessorLimits limits = CurrentProcessorLimits();
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("threads=%u\n", CZipWriter::ProcessorCount());
    printf("affinity=%#llx\n", static_cast<unsigned long long>(limits.affinityMask));
    printf("machine=%u\n", limits.machineProcessors);
    printf("system_info=%lu\n", static_cast<unsigned long>(info.dwNumberOfProcessors));
    printf("job_rate_cap=%u\n", limits.jobRateCap);
    return 0;
}
