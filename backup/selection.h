// File selection: the application directory and the list of files to back up.
#pragma once

#include "text.h"

// The directory of the running executable, without trailing backslash: the working
// directory of the run and the root of every file pattern.
extern CString g_strAppDir;
// Absolute paths of the files to back up, in the order found; a path may appear twice.
extern CStringArray g_fileList;

// Appends the files that match `pattern` to g_fileList, taking every matching directory
// whole, and leaving out files whose bare name equals the ZIP option. Returns false, with
// the path in `tooLong`, when a path does not fit the platform's path limit (MAX_PATH): the
// selection is then incomplete and must not be used.
bool AddMatchingFiles(const char *pattern, CString &tooLong);

// Builds g_fileList from the options: the whole application directory (APP) or the lines of
// the list file (FILES), each a pattern relative to the application directory. Returns an
// empty text when the selection is complete, else the message that ends the run.
CString SelectFiles();
