// strReplace through the call frame: any strings on the installer's stack (longer than a
// buffer too, fewer than four too), any slot size. Properties: every argument is popped cut to
// 1023 characters, never inside a character; the splice equals a plain model of its rules
// whenever that fits 1023 characters and is otherwise the model's start, cut; $0 holds it cut
// to the slot; nothing after it changes (checked in the rest of $0, the start of $1 and the
// block's end).
//
// Input: a code-page byte, the slot size (2 bytes), then up to six stack strings, top first,
// each ended by a NUL character.
#include "frame.h"
#include "native_win32.h"
#include "plugin_text.h"
#include "splice.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" void __cdecl strReplace(HWND, int, void *, StackNode **, ExtraParameters *);

namespace {

bool Digit(Unit c)
{
    return c >= '0' && c <= '9';
}

bool ModelIsNumeric(const Text &t)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n'))
        ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    return i < t.size() && Digit(t[i]);
}

long long ModelNumber(const Text &t)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    long long v = 0;
    for (; i < t.size() && Digit(t[i]); ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > 1LL << 40)
            v = 1LL << 40; // far outside every position and length: saturated
    }
    v = negative ? -v : v;
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v;
}

long long ModelWidth(const Text &t)
{
#ifdef UNICODE
    return t.size() > 1 && t[0] >= 0xD800 && t[0] < 0xDC00 && t[1] >= 0xDC00 && t[1] < 0xE000 ? 2 : 1;
#else
    return t.size() > 1 && IsDBCSLeadByte(static_cast<BYTE>(t[0])) ? 2 : 1;
#endif
}

// The splice as its rules read, on strings of any length.
Text ModelSplice(const Text &source, const Text &start, const Text &third, const Text &replacement)
{
    long long n = static_cast<long long>(source.size());
    if (n == 0 || third.empty())
        return source;
    long long p = ModelNumber(start);
    long long i = p < 0 ? n + p : p - 1;
    i = i < 0 ? 0 : i >= n ? n - 1 : i;
    long long s = i, k;
    if (ModelIsNumeric(third)) {
        k = ModelNumber(third);
        k = k < 0 ? 0 : i + k >= n ? n - i : k;
    } else {
        // The delimiter is one whole character: two units for a surrogate pair or a
        // double-byte character, which match only as a pair.
        bool backwards = (third[0] == 'b' || third[0] == 'B') && third.size() > 1;
        bool named = backwards || ((third[0] == 'f' || third[0] == 'F') && third.size() > 1);
        Text d = third.substr(named ? 1 : 0);
        long long w = ModelWidth(d);
        d = d.substr(0, w);
        auto at = [&](long long j) { return j >= 0 && j + w <= n && source.compare(j, w, d) == 0; };
        if (backwards) {
            long long j = i;
            while (j >= 0 && !at(j))
                --j;
            if (j >= 0 && j + w > i + 1) {
                k = 0;
            } else {
                s = j < 0 ? 0 : j + w;
                k = i + 1 - s;
            }
        } else {
            long long j = w == 2 && at(i - 1) ? i - 1 : i;
            while (j < n && !at(j))
                ++j;
            k = j < i ? 0 : j - i;
        }
    }
    if (k <= 0)
        return source;
    return source.substr(0, s) + replacement + source.substr(s + k);
}

StackNode *NewNode(const Text &text, StackNode *next)
{
    size_t bytes = offsetof(StackNode, text) + (text.size() + 1) * sizeof(TCHAR);
    StackNode *node = static_cast<StackNode *>(malloc(bytes));
    node->next = next;
    memcpy(node->text, T(text), (text.size() + 1) * sizeof(TCHAR));
    return node;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    NativeSetCodePageFrom(in.Byte());
    int stringSize = static_cast<int>(in.Number(2) % 2100) + 1;
    std::vector<Text> pushed;
    while (!in.Empty() && pushed.size() < 6)
        pushed.push_back(ReadText(in, 0));

    StackNode *top = nullptr;
    for (size_t i = pushed.size(); i-- > 0;)
        top = NewNode(pushed[i], top);
    // The variable block, exactly as large as the installer's (a write past it is an ASan
    // finding). $0 and what follows it up to kGuard characters into $1, and the block's last
    // kGuard characters, hold 'Z' before the call: a write beyond $0 lands there first. (Filling
    // and comparing the whole block, up to 25 x 2100 characters, cost more than the rest of an
    // execution.)
    const size_t kGuard = 64;
    static const std::vector<TCHAR> kUntouched(2100 + kGuard, 'Z');
    const size_t blockChars = 25 * static_cast<size_t>(stringSize);
    const size_t headChars = std::min(blockChars, static_cast<size_t>(stringSize) + kGuard);
    const size_t tailChars = std::min(blockChars, kGuard);
    const size_t tailStart = blockChars - tailChars;
    std::unique_ptr<TCHAR[]> block(new TCHAR[blockChars]);
    TCHAR *variables = block.get();
    memcpy(variables, kUntouched.data(), headChars * sizeof(TCHAR));
    memcpy(variables + tailStart, kUntouched.data(), tailChars * sizeof(TCHAR));

    strReplace(nullptr, stringSize, variables, &top, nullptr);

    // The four arguments as popped: cut to 1023, "" for each the stack did not hold.
    Text args[4];
    for (size_t i = 0; i < 4 && i < pushed.size(); ++i)
        args[i] = CutText(pushed[i], kStringBuffer - 1);
    // What was not popped is still there, in order.
    size_t left = 0;
    for (StackNode *node = top; node != nullptr; ++left) {
        FUZZ_CHECK(4 + left < pushed.size() && FromT(node->text) == pushed[4 + left]);
        StackNode *next = node->next;
        free(node);
        node = next;
    }
    FUZZ_CHECK(4 + left >= pushed.size());

    Text model = ModelSplice(args[0], args[1], args[2], args[3]);
    TCHAR result[kStringBuffer] = {};
    SpliceString(T(args[0]), T(args[1]), T(args[2]), T(args[3]), result);
    Text spliced = FromT(result);
    if (getenv("FUZZ_VERBOSE") != nullptr) {
        const Text shown[] = {args[0], args[1], args[2], args[3], model, spliced};
        for (const Text &t : shown) {
            fprintf(stderr, "[%zu]", t.size());
            for (size_t i = 0; i < t.size() && i < 80; ++i)
                fprintf(stderr, " %x", static_cast<unsigned>(t[i]) & (sizeof(TCHAR) == 1 ? 0xFF : 0xFFFF));
            fprintf(stderr, "\n");
        }
    }
    FUZZ_CHECK(spliced.size() <= static_cast<size_t>(kStringBuffer - 1));
    if (model.size() <= static_cast<size_t>(kStringBuffer - 1)) {
        FUZZ_CHECK(spliced == model);
    } else if (sizeof(TCHAR) == 2 || GetACP() != 932) {
        FUZZ_CHECK(spliced == CutText(model, kStringBuffer - 1));
    } else {
        // Positions count bytes, so a splice may leave a double-byte character split in two;
        // where the cut falls then depends on which part it walks. It still cuts the model's
        // start, losing at most the one byte of a character that does not fit.
        FUZZ_CHECK(model.compare(0, spliced.size(), spliced) == 0);
        FUZZ_CHECK(spliced.size() >= static_cast<size_t>(kStringBuffer - 2));
    }

    // $0: the result cut to the slot, terminated; the rest of the block as it was.
    Text slot0 = CutText(spliced, static_cast<size_t>(stringSize) - 1);
    FUZZ_CHECK(FromT(variables, slot0.size()) == slot0 && variables[slot0.size()] == 0);
    size_t rest = slot0.size() + 1;
    FUZZ_CHECK(memcmp(variables + rest, kUntouched.data(), (headChars - rest) * sizeof(TCHAR)) == 0);
    FUZZ_CHECK(memcmp(variables + std::max(tailStart, rest), kUntouched.data(),
                      (blockChars - std::max(tailStart, rest)) * sizeof(TCHAR)) == 0);
    return 0;
}
