// exec's output into the detail list: DrainPipe and ConsoleOutput over a pipe whose reads
// arrive in any pieces, through the list view's insertions. Properties: the items are each
// read's text (up to its first zero byte) split at CR, LF and CR LF, with the text after the
// last break as one more item (the design of exec: a line that two reads cut is two items); the
// text shown, items joined, is the whole output's text whatever the reads, a double-byte
// character that two reads cut in half included (the UTF-16 build decodes it whole).
//
// Input: a code-page byte, a count byte k (0-15), k read sizes (one byte each), the output.
#include "exec_drain.h"
#include "native_win32.h"
#include "plugin_text.h"

#include <vector>

namespace {

using Items = std::vector<std::u16string>;

// AddDetailLines' split of one text.
void SplitLines(const std::u16string &text, Items &items)
{
    std::u16string line;
    char16_t previous = 0;
    for (char16_t c : text) {
        if (c == '\r' || (c == '\n' && previous != '\r')) {
            items.push_back(line);
            line.clear();
        } else if (c != '\n') {
            line += c;
        }
        previous = c;
    }
    items.push_back(line);
}

std::u16string Decode(UINT codePage, const std::string &bytes)
{
#ifdef UNICODE
    std::vector<WCHAR> wide(bytes.size() + 1);
    int n = bytes.empty() ? 0 : MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                    wide.data(), static_cast<int>(bytes.size()));
    return std::u16string(reinterpret_cast<const char16_t *>(wide.data()), n);
#else
    (void)codePage;
    std::u16string text;
    for (char c : bytes)
        text += static_cast<char16_t>(static_cast<unsigned char>(c));
    return text;
#endif
}

// The length of the start of bytes made of whole characters: a lead byte at the end waits for
// the byte that completes it (the UTF-16 build; the byte build shows bytes as they come).
size_t WholeCharacters(UINT codePage, const std::string &bytes)
{
#ifdef UNICODE
    size_t i = 0;
    while (i < bytes.size()) {
        if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i]))) {
            if (i + 1 == bytes.size())
                return i;
            i += 2;
        } else {
            ++i;
        }
    }
    return i;
#else
    (void)codePage;
    return bytes.size();
#endif
}

std::u16string WithoutBreaks(const std::u16string &text)
{
    std::u16string kept;
    for (char16_t c : text) {
        if (c != '\r' && c != '\n')
            kept += c;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    NativeSetCodePageFrom(in.Byte());
    std::vector<size_t> reads(in.Byte() % 16);
    for (size_t &r : reads)
        r = in.Byte();
    std::string output = in.Rest();
    const UINT codePage = GetOEMCP();

    NativeListItems().clear();
    ConsoleOutput console(NativeListView(), codePage);
    HANDLE pipe = NativeOpenStream(output, reads);
    FUZZ_CHECK(!DrainPipe(pipe, console)); // the pipe breaks at the end: no failure
    CloseHandle(pipe);
    FUZZ_CHECK(console.Received() == output.size());
    const Items &items = NativeListItems();

    // The model, read by read: the text up to its first zero byte, after a lead byte kept from
    // the read before; whole characters shown, a lead byte at the end kept.
    Items expected;
    std::string kept;
    std::string shownBytes;
    size_t at = 0;
    for (size_t r = 0; at < output.size(); ++r) {
        size_t n = output.size() - at;
        if (r < reads.size())
            n = std::min(n, std::max<size_t>(reads[r], 1));
        std::string read = output.substr(at, n);
        at += n;
        std::string text = kept + read.substr(0, read.find('\0'));
        size_t whole = WholeCharacters(codePage, text);
        kept = text.substr(whole);
        if (whole > 0 || kept.empty())
            SplitLines(Decode(codePage, text.substr(0, whole)), expected);
        shownBytes += text.substr(0, whole);
    }
    FUZZ_CHECK(items == expected);

    // Whatever the reads, the text shown is the output's: decoded whole, breaks aside.
    if (output.find('\0') == std::string::npos) {
        std::u16string joined;
        for (const std::u16string &item : items)
            joined += item;
        std::string whole = output.substr(0, WholeCharacters(codePage, output));
        FUZZ_CHECK(joined == WithoutBreaks(Decode(codePage, whole)));
    }
    // Free the items here rather than at the next start: an execution that ends with more
    // allocations than frees makes libFuzzer run it again to look for a leak.
    Items().swap(NativeListItems());
    return 0;
}
