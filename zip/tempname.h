// The temporary file an archive is written to before it takes the ZIP path's place. It lies
// beside the ZIP path and is named "<zip name>.~vk<8 hex digits>.tmp", a name made for each
// run and created only where no file is: a user's file is never taken for it.
//
// Its path is handled in the extended-length form ("\\?\C:\..."), so a ZIP path near the
// platform's path limit still has room for the longer temporary name beside it.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>

// A temporary file older than this, of our name pattern, was left by a run that was killed: a
// live run keeps writing to its own and holds it open without sharing.
const ULONGLONG kStaleTemporaryAge100ns = 60ULL * 60 * 10000000; // one hour

// "<zipName>.~vk<tag as 8 upper-case hex digits>.tmp"; the same pattern names the temporary
// file of an upload on the FTP server.
std::string TemporaryArchiveName(const std::string &zipName, uint32_t tag);
std::wstring TemporaryArchiveName(const std::wstring &zipName, uint32_t tag);
// A new random tag for a temporary name.
uint32_t NewTemporaryTag();
// Whether fileName is a temporary name of zipName (the pattern above, letter case ignored).
bool IsTemporaryArchiveName(const std::wstring &fileName, const std::wstring &zipName);

// The ANSI text in UTF-16 (the system's ANSI code page).
std::wstring WidenAnsi(const std::string &text);
// The full, extended-length form of a path ("\\?\C:\dir\x", "\\?\UNC\server\share\x");
// empty when the path cannot be made absolute.
std::wstring ExtendedLengthPath(const std::string &path);
// The extended-length form of a path that is full already ("C:\dir\x", "\\server\share\x"):
// the prefix alone, so that no name is changed on the way (a trailing dot or space stays).
std::wstring ExtendedLengthForm(const std::wstring &fullPath);

// Whether `path` is the archive at zipPath itself or a temporary file of it: a file of the
// archive's own, never one of the files to back up.
bool IsArchiveOwnFile(const std::string &path, const std::string &zipPath);

// Creates a new temporary file beside the archive (extended-length zipLongPath), read and
// write, no sharing, retrying another name on a collision. Sets tempLongPath; returns the
// handle, or INVALID_HANDLE_VALUE with the system's error left in GetLastError().
HANDLE CreateTemporaryArchive(const std::wstring &zipLongPath, std::wstring &tempLongPath);
// Deletes the temporary files beside the archive that a killed run left: our name pattern and
// last written more than kStaleTemporaryAge100ns before `now`.
void RemoveStaleTemporaries(const std::wstring &zipLongPath, const FILETIME &now);
