// What an entry of the archive is called and which attributes it carries, from the listed path.
#pragma once

#include <windows.h>

#include <string>

// The path without trailing backslashes and slashes (multibyte-aware: a trail byte that looks
// like a backslash stays).
std::string TrimTrailingSeparators(const std::string &path);

// The entry name of a path (both without trailing separators): the part below the root when
// the path lies below it (letter case ignored), else the bare file name; "/" separators; in the
// OEM code page.
std::string ZipEntryName(const std::string &path, const std::string &root);

// ZipEntryName before the conversion: in the system's ANSI code page.
std::string ZipEntryNameAnsi(const std::string &path, const std::string &root);
// The name in the OEM code page, when every character of it has its own there: false when the
// conversion would put a look-alike (S for Š, ? for €) or a control character in its place, and
// the name would then be another file's, or no file's, on restore.
bool ToOemExactly(const std::string &ansiName, std::string &oemName);
// What two entry names are compared by, as Windows compares file names: letter case ignored
// over the whole of Unicode. Empty when the name does not convert.
std::wstring EntryNameKey(const std::string &ansiName);

// The Windows attributes in the low half, a Unix mode made from them in the high half:
// 0o100000 | 0o444 unless hidden | 0o220 unless read-only.
DWORD ZipExternalAttributes(DWORD fileAttributes);
