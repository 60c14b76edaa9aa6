// List-file line reading: CStdioFile::ReadString over a file whose reads arrive in arbitrary
// pieces gives the same lines as splitting the whole text at once.
//
// Input: a count byte k (0-15), k piece sizes (one byte each), then the file's bytes.
#include "check.h"
#include "file.h"
#include "native_win32.h"

#include <vector>

namespace {

// The lines of a whole text: cut at every LF, one CR before it dropped; a last line without
// LF counts when it is not empty.
std::vector<std::string> SplitWhole(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = stop + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::vector<size_t> pieces(in.Byte() % 16);
    for (size_t &piece : pieces)
        piece = in.Byte();
    std::string text = in.Rest();

    CStdioFile file;
    file.Attach(NativeOpenStream(text, pieces), "backup.lst");
    std::vector<std::string> lines;
    CString line;
    while (file.ReadString(line)) {
        lines.push_back(line.Str());
        FUZZ_CHECK(lines.size() <= text.size());
    }
    FUZZ_CHECK(!file.ReadString(line)); // the end stays the end
    FUZZ_CHECK(lines == SplitWhole(text));
    return 0;
}
