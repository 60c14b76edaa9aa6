/*
 * Works out, from a listed path and the root, the name of an archive entry, the bytes stored for
 * it, and its external attributes. A path becomes a UTF-8 name with "/" separators, then OEM bytes
 * if every character survives the trip there and back, else the UTF-8 bytes with a flag. Code page
 * conversions pass through UTF-16 in two helpers, which report failure by an empty text or false
 * and do not throw for it. The functions share no state, so they need no order of calls.
 */
#include "entryname.h"

#include <vector>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The text in UTF-16, read in `codePage`; empty when it holds a byte sequence that the code
// page does not define.
std::wstring Widened(UINT codePage, const std::string &text)
{
    // An empty result thus means empty or undecodable input; callers that must tell the two apart
    // test the input as well.
    if (text.empty())
        return std::wstring();
    // Lengths are passed explicitly, so no terminating zero is counted or written.
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// The UTF-16 text in `codePage`; false when a character has no form of its own there (a
// look-alike or the default character would stand for it).
bool NarrowedExactly(UINT codePage, const std::wstring &wide, std::string &narrow)
{
    narrow.clear();
    if (wide.empty())
        return true;
    BOOL lossy = FALSE;
    // Windows rejects the used-default flag and WC_NO_BEST_FIT_CHARS for CP_UTF8. There an
    // unpaired surrogate becomes U+FFFD, and only the comparison after reading back catches it.
    BOOL *lossyFlag = codePage == CP_UTF8 ? nullptr : &lossy;
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                lossyFlag);
    if (n <= 0)
        return false;
    narrow.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, lossyFlag);
    // Exact when the bytes read back as the very characters.
    return !lossy && Widened(codePage, narrow) == wide;
}

bool SameTextIgnoringCase(const std::string &a, const std::string &b)
{
    std::wstring wa = Widened(CP_UTF8, a), wb = Widened(CP_UTF8, b);
    // Text that does not decode is compared byte for byte, so that two undecodable names do not
    // count as equal.
    if (wa.empty() || wb.empty())
        return a == b;
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                          static_cast<int>(wb.size())) == CSTR_EQUAL;
}

std::string BareFileName(const std::string &path)
{
    // UTF-8 bytes below 0x80 are always characters of their own.
    size_t start = 0;
    for (size_t at = 0; at < path.size(); ++at) {
        // The colon counts too: "C:a.txt" gives "a.txt".
        if (IsSeparator(path[at]) || path[at] == ':')
            start = at + 1;
    }
    return path.substr(start);
}

std::string RelativeToRoot(const std::string &path, const std::string &root)
{
    // The length test comes first, as it guards path[root.size()]. The separator test keeps root
    // "C:\data" from claiming "C:\database\a.txt"; for "C:\data\sub\a.txt" index 7 is a separator
    // and the result is "sub\a.txt".
    if (path.size() <= root.size() || !IsSeparator(path[root.size()]) ||
        !SameTextIgnoringCase(path.substr(0, root.size()), root))
        return std::string();
    size_t start = root.size() + 1;
    // Doubled separators are passed over, so the name never starts with one.
    while (start < path.size() && IsSeparator(path[start]))
        ++start;
    return path.substr(start);
}

} // namespace

std::wstring WidenUtf8(const std::string &text)
{
    return Widened(CP_UTF8, text);
}

std::string NarrowToUtf8(const std::wstring &text)
{
    std::string narrow;
    return NarrowedExactly(CP_UTF8, text, narrow) ? narrow : std::string();
}

std::string AnsiToUtf8(const std::string &ansi)
{
    return NarrowToUtf8(Widened(CP_ACP, ansi));
}

bool Utf8ToAnsiExactly(const std::string &utf8, std::string &ansi)
{
    std::wstring wide = Widened(CP_UTF8, utf8);
    if (wide.empty() && !utf8.empty())
        return false;
    return NarrowedExactly(CP_ACP, wide, ansi);
}

std::string TrimTrailingSeparators(const std::string &path)
{
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

std::string ZipEntryNameUtf8(const std::string &path, const std::string &root)
{
    std::string name = RelativeToRoot(path, root);
    if (name.empty())
        name = BareFileName(path);
    for (char &c : name) {
        if (c == '\\')
            c = '/';
    }
    return name;
}

bool StoredEntryName(const std::string &utf8Name, StoredName &stored)
{
    stored.utf8 = false;
    if (ToOemExactly(utf8Name, stored.bytes))
        return true;
    // The OEM conversion fails both for a missing character and for invalid UTF-8; only the first
    // may be stored as UTF-8.
    if (Widened(CP_UTF8, utf8Name).empty())
        return false;
    stored.bytes = utf8Name;
    stored.utf8 = true;
    return true;
}

std::string ZipEntryName(const std::string &path, const std::string &root)
{
    std::string name = ZipEntryNameUtf8(path, root);
    StoredName stored;
    return StoredEntryName(name, stored) ? stored.bytes : name;
}

bool ToOemExactly(const std::string &utf8Name, std::string &oemName)
{
    oemName.clear();
    if (utf8Name.empty())
        return true;
    std::wstring characters = Widened(CP_UTF8, utf8Name);
    return !characters.empty() && NarrowedExactly(CP_OEMCP, characters, oemName);
}

std::wstring EntryNameKey(const std::string &utf8Name)
{
    std::wstring wide = Widened(CP_UTF8, utf8Name);
    // All names that do not convert share this empty key.
    if (wide.empty())
        return wide;
    std::wstring upper(wide.size(), L'\0');
    int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), &upper[0],
                         static_cast<int>(upper.size()));
    if (n <= 0)
        return wide;
    upper.resize(static_cast<size_t>(n));
    return upper;
}

DWORD ZipExternalAttributes(DWORD fileAttributes)
{
    // A directory's mode ignores the hidden and read-only bits: 0x10 gives 0x41ED0010.
    if (fileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return (fileAttributes & 0xFFFF) | (0040755u << 16);
    DWORD mode = 0100000;
    if (!(fileAttributes & FILE_ATTRIBUTE_HIDDEN))
        mode |= 0444;
    // A plain file with attributes 0x20 gets mode 0100664, in all 0x81B40020; read-only (0x21)
    // gives 0x81240021.
    if (!(fileAttributes & FILE_ATTRIBUTE_READONLY))
        mode |= 0220;
    // Only the low half holds Windows attributes; newer systems have flags above it that would
    // otherwise land in the Unix mode.
    return (fileAttributes & 0xFFFF) | (mode << 16);
}
