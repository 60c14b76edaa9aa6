// Entry-name forming: TrimTrailingSeparators, ZipEntryName and ZipExternalAttributes on any
// path and root (UTF-8, or bytes that are not), with a single-byte and a double-byte OEM code
// page.
//
// Input: a code-page byte, 4 bytes of file attributes, the root, a line feed, the path.
#include "check.h"
#include "entryname.h"
#include "native_win32.h"

#include <algorithm>

namespace {

// Where UTF-8 characters start: every byte that is not a continuation byte (a byte below 0x80,
// a separator among them, is always a character of its own).
std::vector<size_t> CharacterStarts(const std::string &text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    return starts;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A root as the listing gives one: UTF-8.
bool WellFormed(const std::string &text)
{
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// What trimming keeps is a start of the path at a character start; what it drops is
// separators only; nothing it keeps ends with a single-byte separator.
std::string CheckTrim(const std::string &path)
{
    std::string kept = TrimTrailingSeparators(path);
    FUZZ_CHECK(kept.size() <= path.size() && path.compare(0, kept.size(), kept) == 0);
    for (size_t i = kept.size(); i < path.size(); ++i)
        FUZZ_CHECK(IsSeparator(path[i]));
    FUZZ_CHECK(kept.empty() || !IsSeparator(kept.back()));
    FUZZ_CHECK(TrimTrailingSeparators(kept) == kept);
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    NativeSetCodePageFrom(in.Byte());
    DWORD attributes = static_cast<DWORD>(in.Number(4));
    std::string root = in.Until('\n');
    std::string path = in.Rest();
    // Paths reach the writer as C strings.
    root = root.substr(0, root.find('\0'));
    path = path.substr(0, path.find('\0'));

    root = CheckTrim(root);
    path = CheckTrim(path);

    std::string name = ZipEntryName(path, root);
    FUZZ_CHECK(name.size() <= path.size());
    StoredName stored;
    if (StoredEntryName(ZipEntryNameUtf8(path, root), stored)) {
        FUZZ_CHECK(stored.bytes == name);
        // UTF-8 names are the listed name itself: no backslash in them.
        if (stored.utf8) {
            for (size_t at : CharacterStarts(name))
                FUZZ_CHECK(name[at] != '\\');
        }
    }
    // Below the root: the rest of the path, "/" between its parts.
    if (WellFormed(root) && !root.empty() && path.size() > root.size() + 1 &&
        path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\' &&
        !IsSeparator(path[root.size() + 1])) {
        std::string rest = path.substr(root.size() + 1);
        for (char &c : rest) {
            if (c == '\\')
                c = '/';
        }
        FUZZ_CHECK(ZipEntryNameUtf8(path, root) == rest);
    }

    DWORD external = ZipExternalAttributes(attributes);
    FUZZ_CHECK((external & 0xFFFF) == (attributes & 0xFFFF));
    DWORD mode = external >> 16;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        FUZZ_CHECK(mode == 040755);
        return 0;
    }
    FUZZ_CHECK((mode & 0170000) == 0100000);
    FUZZ_CHECK(((mode & 0444) == 0444) == !(attributes & FILE_ATTRIBUTE_HIDDEN));
    FUZZ_CHECK(((mode & 0222) != 0) == !(attributes & FILE_ATTRIBUTE_READONLY));
    return 0;
}
