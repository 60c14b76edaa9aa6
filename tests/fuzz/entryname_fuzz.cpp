// Entry-name forming: TrimTrailingSeparators, ZipEntryName and ZipExternalAttributes on any
// path and root, in a single-byte and a double-byte code page.
//
// Input: a code-page byte, 4 bytes of file attributes, the root, a line feed, the path.
#include "check.h"
#include "entryname.h"
#include "native_win32.h"

#include <algorithm>

namespace {

std::vector<size_t> CharacterStarts(const std::string &text)
{
    std::vector<size_t> starts;
    for (const char *p = text.c_str(); *p != '\0'; p = CharNextA(p))
        starts.push_back(static_cast<size_t>(p - text.c_str()));
    return starts;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A root as the system gives one: no dangling lead byte at its end.
bool WellFormed(const std::string &text)
{
    for (size_t at : CharacterStarts(text)) {
        if (at == text.size() - 1 && IsDBCSLeadByte(static_cast<BYTE>(text[at])))
            return false;
    }
    return true;
}

// What trimming keeps is a start of the path at a character start; what it drops is
// separators only; nothing it keeps ends with a single-byte separator.
std::string CheckTrim(const std::string &path)
{
    std::string kept = TrimTrailingSeparators(path);
    FUZZ_CHECK(kept.size() <= path.size() && path.compare(0, kept.size(), kept) == 0);
    for (size_t i = kept.size(); i < path.size(); ++i)
        FUZZ_CHECK(IsSeparator(path[i]));
    std::vector<size_t> starts = CharacterStarts(path);
    FUZZ_CHECK(kept.empty() || kept.size() == path.size() ||
               std::find(starts.begin(), starts.end(), kept.size()) != starts.end());
    if (!kept.empty()) {
        size_t last = CharacterStarts(kept).back();
        FUZZ_CHECK(!(last == kept.size() - 1 && IsSeparator(kept[last])));
    }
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
    for (size_t at : CharacterStarts(name))
        FUZZ_CHECK(name[at] != '\\');
    // Below the root: the rest of the path, "/" between its parts.
    if (WellFormed(root) && !root.empty() && path.size() > root.size() + 1 &&
        path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\' &&
        !IsSeparator(path[root.size() + 1])) {
        std::string rest = path.substr(root.size() + 1);
        for (size_t at : CharacterStarts(rest)) {
            if (rest[at] == '\\')
                rest[at] = '/';
        }
        FUZZ_CHECK(name == rest);
    }

    DWORD external = ZipExternalAttributes(attributes);
    FUZZ_CHECK((external & 0xFFFF) == (attributes & 0xFFFF));
    DWORD mode = external >> 16;
    FUZZ_CHECK((mode & 0170000) == 0100000);
    FUZZ_CHECK(((mode & 0444) == 0444) == !(attributes & FILE_ATTRIBUTE_HIDDEN));
    FUZZ_CHECK(((mode & 0222) != 0) == !(attributes & FILE_ATTRIBUTE_READONLY));
    return 0;
}
