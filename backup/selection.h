// File selection: the application directory and the list of files to back up.
#pragma once

#include "filelist.h"
#include "text.h"

#include <stdint.h>

#include <vector>

// The directory of the running executable, without trailing backslash: the working
// directory of the run and the root of every file pattern. In the ANSI code page.
extern CString g_strAppDir;
// Absolute paths of the files to back up (UTF-8), in the order found, each file once, with what
// their listing said of them (attributes, time, size); an empty folder's ends in a backslash.
extern CFileList g_fileList;
// The size of each file of g_fileList as its listing gave it, in the same order: the weights of
// the progress bar.
extern std::vector<uint64_t> g_fileSizes;
// List lines that name one file (no wildcard) that is not there: each is logged as left out
// ("not found") and makes the run incomplete.
extern int g_filesNotFound;

// Appends the files that match `pattern` (UTF-8) to g_fileList, taking every matching
// directory whole (an empty one as itself, "<path>\\"), entering no directory link (each is
// logged once), and leaving out the archive at the ZIP path, its generations and its temporary
// files (by full path) and files listed already. Files are found and listed by their own names,
// in UTF-8, whatever their characters and length. Returns the count of entries the pattern
// itself matched (files, directories and links).
int AddMatchingFiles(const std::string &pattern);

// Builds g_fileList from the plan: the whole application directory (APP) or the lines of
// the list file (FILES, read when the plan was made), each a pattern relative to the
// application directory. A line that
// matches nothing is logged: as a file left out ("not found", counted in g_filesNotFound) when
// it holds no wildcard, else as matching nothing; an empty line is passed over. Returns an
// empty text when the selection is complete, else the message that ends the run.
CString SelectFiles();
