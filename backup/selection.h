// File selection: the application directory and the list of files to back up.
#pragma once

#include "text.h"

#include <stdint.h>

#include <vector>

// The directory of the running executable, without trailing backslash: the working
// directory of the run and the root of every file pattern.
extern CString g_strAppDir;
// Absolute paths of the files to back up, in the order found, each file once.
extern CStringArray g_fileList;
// The size of each file of g_fileList as its listing gave it, in the same order: the weights of
// the progress bar.
extern std::vector<uint64_t> g_fileSizes;
// List lines that name one file (no wildcard) that is not there: each is logged as left out
// ("not found") and makes the run incomplete.
extern int g_filesNotFound;

// Appends the files that match `pattern` to g_fileList, taking every matching directory
// whole, and leaving out the archive at the ZIP path and its temporary files (by full path)
// and files listed already. Returns false, with the path in `tooLong`, when a path does not fit
// the platform's path limit (MAX_PATH): the selection is then incomplete and must not be used.
// `found` counts the entries the pattern itself matched (files and directories).
bool AddMatchingFiles(const char *pattern, CString &tooLong);
bool AddMatchingFiles(const char *pattern, CString &tooLong, int &found);

// Builds g_fileList from the plan: the whole application directory (APP) or the lines of
// the list file (FILES, read when the plan was made), each a pattern relative to the
// application directory. A line that
// matches nothing is logged: as a file left out ("not found", counted in g_filesNotFound) when
// it holds no wildcard, else as matching nothing; an empty line is passed over. Returns an
// empty text when the selection is complete, else the message that ends the run.
CString SelectFiles();
