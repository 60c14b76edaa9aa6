/*
 * Turns a listed path into an entry name: the root or the directories are cut off, backslashes
 * become slashes, and the OEM conversion comes last. Separators to trim or replace are looked for
 * at character starts only, since a trail byte can equal a backslash. The exactness check and the
 * comparison key both start from the ANSI name and go through UTF-16. No state is kept between
 * calls.
 */
#include "entryname.h"

#include <vector>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Offsets of the characters of a multibyte string, in order.
std::vector<size_t> CharacterStarts(const std::string &text)
{
    std::vector<size_t> starts;
    const char *begin = text.c_str();
    for (const char *p = begin; *p != '\0'; p = CharNextA(p))
        starts.push_back(static_cast<size_t>(p - begin));
    return starts;
}

bool SameTextIgnoringCase(const char *a, const char *b, size_t length)
{
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, static_cast<int>(length), b,
                          static_cast<int>(length)) == CSTR_EQUAL;
}

std::string BareFileName(const std::string &path)
{
    size_t start = 0;
    for (size_t at : CharacterStarts(path)) {
        char c = path[at];
        if (IsSeparator(c) || c == ':')
            start = at + 1;
    }
    return path.substr(start);
}

std::string RelativeToRoot(const std::string &path, const std::string &root)
{
    // The size test must come first: it keeps the index and the compared prefix inside the path.
    // The separator test keeps root C:\data from matching C:\database\a.txt.
    if (path.size() <= root.size() || !IsSeparator(path[root.size()]) ||
        !SameTextIgnoringCase(path.c_str(), root.c_str(), root.size()))
        return std::string();
    size_t start = root.size() + 1;
    while (start < path.size() && IsSeparator(path[start]))
        ++start;
    return path.substr(start);
}

// The text in UTF-16, read in `codePage`; empty when it holds a byte sequence that the code
// page does not define.
std::wstring Widened(UINT codePage, const std::string &text)
{
    if (text.empty())
        return std::wstring();
    // This call only measures. The explicit length leaves the terminator out of the count, and the
    // flag makes an undefined sequence return 0.
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

} // namespace

std::string TrimTrailingSeparators(const std::string &path)
{
    size_t end = 0;
    const char *begin = path.c_str();
    for (const char *p = begin; *p != '\0';) {
        const char *next = CharNextA(p);
        if (!IsSeparator(*p) || next - p != 1)
            end = static_cast<size_t>(next - begin);
        p = next;
    }
    return path.substr(0, end);
}

std::string ZipEntryNameAnsi(const std::string &path, const std::string &root)
{
    std::string name = RelativeToRoot(path, root);
    // Empty means that the path is not below the root.
    if (name.empty())
        name = BareFileName(path);
    for (size_t at : CharacterStarts(name)) {
        if (name[at] == '\\')
            name[at] = '/';
    }
    return name;
}

std::string ZipEntryName(const std::string &path, const std::string &root)
{
    std::string name = ZipEntryNameAnsi(path, root);
    // Converted in place, byte for byte, so the length stays.
    if (!name.empty())
        CharToOemBuffA(name.c_str(), &name[0], static_cast<DWORD>(name.size()));
    return name;
}

bool ToOemExactly(const std::string &ansiName, std::string &oemName)
{
    oemName = ansiName;
    if (ansiName.empty())
        return true;
    CharToOemBuffA(ansiName.c_str(), &oemName[0], static_cast<DWORD>(oemName.size()));
    // Exact when the OEM bytes read back as the characters the ANSI bytes stand for.
    std::wstring characters = Widened(CP_ACP, ansiName);
    // Without the empty test, two failed conversions would compare as equal.
    return !characters.empty() && characters == Widened(CP_OEMCP, oemName);
}

std::wstring EntryNameKey(const std::string &ansiName)
{
    std::wstring wide = Widened(CP_ACP, ansiName);
    if (wide.empty())
        return wide;
    std::wstring upper(wide.size(), L'\0');
    // The invariant locale keeps the key independent of the user's language settings.
    int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()), &upper[0],
                         static_cast<int>(upper.size()));
    // If the mapping fails, the key keeps its letter case.
    if (n <= 0)
        return wide;
    upper.resize(static_cast<size_t>(n));
    return upper;
}

DWORD ZipExternalAttributes(DWORD fileAttributes)
{
    // A file with only the archive bit (0x20) gets mode 0100664, so the result is 0x81B40020.
    DWORD mode = 0100000;
    if (!(fileAttributes & FILE_ATTRIBUTE_HIDDEN))
        mode |= 0444;
    if (!(fileAttributes & FILE_ATTRIBUTE_READONLY))
        mode |= 0220;
    // Only the low half holds Windows attributes; newer systems have flags above it that would
    // otherwise land in the Unix mode.
    return (fileAttributes & 0xFFFF) | (mode << 16);
}
