// The shipped program's fault seams: nothing is injected.
#include "faultseams.h"

void ArchiveWrittenSeam(HANDLE)
{
}

void ArchiveDataSeam(uint64_t)
{
}

void ArchiveFileSeam()
{
}

void ArchiveVerifySeam(uint64_t)
{
}
