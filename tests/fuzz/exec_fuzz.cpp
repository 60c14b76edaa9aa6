// exec's output into the detail list: DrainPipe and ConsoleOutput over a pipe whose reads
// arrive in any pieces, through the list view's insertions. Properties: the items are the whole
// output's lines, whatever the reads (a line that two reads cut stays one item, a double-byte
// character or a surrogate pair that two reads cut is decoded whole); zero bytes are dropped,
// never the end of the text; output that starts with a UTF-16 byte order mark, or whose first
// read looks like UTF-16 (no zero unit, no CR LF byte pair, a quarter of its units or more with
// a zero high byte), is read as UTF-16; code-page output is shown in the ANSI code page in the
// single-byte build; lines split at CR, LF and CR LF, and the line break that ends the output
// adds no item after its line.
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

// How the output is read: UTF-16 from where the first read that brings 4 bytes or more (or the
// end, with fewer) decides it, else the code page.
bool ReadsAsUtf16(const std::string &output, const std::vector<size_t> &reads, size_t *skip)
{
    size_t seen = 0;
    for (size_t r = 0; seen < output.size(); ++r) {
        size_t n = output.size() - seen;
        if (r < reads.size())
            n = std::min(n, std::max<size_t>(reads[r], 1));
        seen += n;
        if (seen >= 4)
            break;
    }
    *skip = 0;
    if (seen >= 2 && static_cast<unsigned char>(output[0]) == 0xFF && static_cast<unsigned char>(output[1]) == 0xFE) {
        *skip = 2;
        return true;
    }
    size_t units = seen / 2;
    if (units < 2)
        return false;
    size_t latin = 0;
    for (size_t u = 0; u < units; ++u) {
        bool lowZero = output[2 * u] == '\0';
        bool highZero = output[2 * u + 1] == '\0';
        if (lowZero && highZero)
            return false;
        latin += highZero ? 1 : 0;
    }
    if (output.substr(0, seen).find("\r\n") != std::string::npos)
        return false;
    return latin > 0 && 4 * latin >= units;
}

#ifndef UNICODE
// Bytes of codePage as the single-byte build shows them: in the ANSI code page.
std::string InAnsiCodePage(UINT codePage, const std::string &bytes)
{
    if (codePage == GetACP() || bytes.empty())
        return bytes;
    std::vector<WCHAR> wide(bytes.size() + 1);
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                static_cast<int>(bytes.size()));
    std::string ansi(2 * static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    int m = n > 0 ? WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &ansi[0], 2 * n, nullptr, nullptr) : 0;
    return ansi.substr(0, m > 0 ? m : 0);
}
#endif

std::u16string ModelText(UINT codePage, const std::string &output, const std::vector<size_t> &reads)
{
    size_t skip = 0;
    if (ReadsAsUtf16(output, reads, &skip)) {
        std::u16string units;
        size_t i = skip;
        for (; i + 1 < output.size(); i += 2) {
            char16_t c = static_cast<char16_t>(static_cast<unsigned char>(output[i]) |
                                               static_cast<unsigned char>(output[i + 1]) << 8);
            if (c != 0)
                units += c;
        }
        if (i < output.size() && output[i] != '\0')
            units += static_cast<char16_t>(static_cast<unsigned char>(output[i]));
#ifdef UNICODE
        return units;
#else
        std::string ansi(2 * units.size() + 1, '\0');
        int m = units.empty() ? 0 : WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR *>(units.data()),
                                                        static_cast<int>(units.size()), &ansi[0],
                                                        static_cast<int>(2 * units.size()), nullptr, nullptr);
        return Decode(codePage, ansi.substr(0, m > 0 ? m : 0));
#endif
    }
    std::string bytes;
    for (char c : output) {
        if (c != '\0')
            bytes += c;
    }
#ifdef UNICODE
    return Decode(codePage, bytes);
#else
    return Decode(codePage, InAnsiCodePage(codePage, bytes));
#endif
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
    console.EndLine(true);
    FUZZ_CHECK(console.Received() == output.size());
    FUZZ_CHECK(!console.Holding());
    const Items &items = NativeListItems();

    Items expected;
    SplitLines(ModelText(codePage, output, reads), expected);
    if (expected.back().empty())
        expected.pop_back(); // the end of the output, or the break that ends its last line
    FUZZ_CHECK(items == expected);

    // Free the items here rather than at the next start: an execution that ends with more
    // allocations than frees makes libFuzzer run it again to look for a leak.
    Items().swap(NativeListItems());
    return 0;
}
