// The points of the archive half where a build of the tests' own injects faults: a byte of the
// finished archive changed before it is read back (a write that reached the disk wrong), and
// time passing as each file begins, while its data is written and while the archive is read
// back (so that a test sees the bar move). The program
// as shipped links faultseams_none.cpp, where both do nothing; only the test suites' build
// (tests/fixtures/faults) links another.
#pragma once

#include <windows.h>
#include <stdint.h>

// The archive is written and about to be read back; `archive` is its open handle.
void ArchiveWrittenSeam(HANDLE archive);
// `done` bytes of the current file's data are in the archive.
void ArchiveDataSeam(uint64_t done);
// The next listed file is about to be added.
void ArchiveFileSeam();
// `done` bytes of the archive have been read back.
void ArchiveVerifySeam(uint64_t done);
