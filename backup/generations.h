// Generations of the archive (KEEP=N): each run writes its archive under the ZIP name with the
// run's local date and time before the extension ("app.zip" gives "app-20261217-020000.zip"),
// and a successful run deletes the oldest generations beyond N. Only names of exactly that
// pattern are ever taken for generations.
#pragma once

#include "text.h"

#include <windows.h>

#include <string>
#include <vector>

// The generation name of the bare archive name `zipName` for local time `t`: "-YYYYMMDD-HHMMSS"
// before the extension (the part from the name's last dot), or at the end of a name without one.
std::string GenerationName(const std::string &zipName, const SYSTEMTIME &t);
// Whether `fileName` (a bare name) is a generation name of `zipName`: the same stem and
// extension (letter case ignored), with "-YYYYMMDD-HHMMSS" between them for a time this
// program could have written (a real calendar day from 1601 on, hours to 23, minutes and
// seconds to 59). A name of that shape with month 13 or day 00 is a user's file.
bool IsGenerationName(const std::string &fileName, const std::string &zipName);
// Whether `fileName` (a bare name) is the temporary file of a generation of `zipName`: a
// generation name followed by ".~vk", 8 hex digits and ".tmp". A run killed while it wrote
// leaves one, under a name no later run writes again.
bool IsGenerationTemporaryName(const std::string &fileName, const std::string &zipName);
// Whether `path` is a generation of the archive at `zipPath`, or a temporary file of one, in the
// same directory: never a file to back up.
bool IsGenerationFile(const std::string &path, const std::string &zipPath);

// Of the bare names in `names`, the generations of `zipName` to delete so that `keep` remain
// with `newest`, the run's own, which always remains: the others older than it by their time
// stamps, newest first; those after the first keep - 1 go. The result is oldest first. A
// generation dated after `newest` (a clock set back, a file copied in) is never deleted and
// never counts among the `keep`: it is put in `later`, when given, for the log.
std::vector<std::string> GenerationsToDelete(const std::vector<std::string> &names, const std::string &zipName,
                                             const std::string &newest, unsigned keep,
                                             std::vector<std::string> *later = nullptr);

// Reserves the run's generation of `zipPath` (its bare name replaced by the generation name of
// time `t`) and returns its path. A name is the run's when no file of it exists and no other
// live run holds it: each run holds a system-wide lock per name it reserves until the process
// ends, so two runs started within one second take two names (the second the next free
// second). Empty when no name within an hour of `t` is free.
CString ReserveGenerationPath(const CString &zipPath, SYSTEMTIME t);
