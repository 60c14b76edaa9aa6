// What an entry of the archive is called and which attributes it carries, from the listed path.
// Listed paths and roots are UTF-8 (the file layer lists and opens files by their UTF-16 names).
#pragma once

#include <windows.h>

#include <string>

// The path without trailing backslashes and slashes.
std::string TrimTrailingSeparators(const std::string &path);

// The entry name of a path (both without trailing separators), before it is stored: the part
// below the root when the path lies below it (letter case ignored), else the bare file name;
// "/" separators; UTF-8.
std::string ZipEntryNameUtf8(const std::string &path, const std::string &root);

// An entry name as the archive holds it: in the OEM code page when every character of the name
// has its own there (so an archive of such names is what the readers of that code page always
// read), else in UTF-8 with the language-encoding flag (general-purpose bit 11) set.
struct StoredName {
    std::string bytes;
    bool utf8 = false;
};
// False when the UTF-8 name is not valid UTF-8 (no file the listing gives is named so).
bool StoredEntryName(const std::string &utf8Name, StoredName &stored);
// ZipEntryNameUtf8 as stored (StoredEntryName's bytes; the UTF-8 bytes of a name that is not
// valid UTF-8).
std::string ZipEntryName(const std::string &path, const std::string &root);

// The UTF-8 name in the OEM code page, when every character of it has its own there: false when
// the conversion would put a look-alike (S for Š, ? for €) or a control character in its place,
// and the name would then be another file's, or no file's, on restore.
bool ToOemExactly(const std::string &utf8Name, std::string &oemName);
// What two entry names are compared by, as Windows compares file names: letter case ignored
// over the whole of Unicode. Empty when the UTF-8 name does not convert.
std::wstring EntryNameKey(const std::string &utf8Name);

// UTF-8 and UTF-16 forms of a name; empty when the text does not convert.
std::wstring WidenUtf8(const std::string &text);
std::string NarrowToUtf8(const std::wstring &text);
// The ANSI text in UTF-8.
std::string AnsiToUtf8(const std::string &ansi);
// The UTF-8 text in the ANSI code page when that code page holds every character of it as
// itself; false otherwise.
bool Utf8ToAnsiExactly(const std::string &utf8, std::string &ansi);

// The Windows attributes in the low half, a Unix mode made from them in the high half:
// 0o100000 | 0o444 unless hidden | 0o220 unless read-only; a directory's is 0o040000 | 0o755.
DWORD ZipExternalAttributes(DWORD fileAttributes);
