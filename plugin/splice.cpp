#include "splice.h"

#include "frame.h"

#include <limits.h>
#include <string.h>

namespace {

bool IsDigit(TCHAR c)
{
    return c >= '0' && c <= '9';
}

// The outcome as it is put together, at most 1023 characters. Once a piece had to be cut it is
// full: the character that did not fit may leave room for a narrower one of a later piece, which
// would then follow a gap. So a cut outcome is always the start of the whole splice.
struct Outcome {
    TCHAR *text;
    size_t used;
    bool full;
};

// Appends up to length characters of text, never past 1023 characters (nor into the middle of a
// double-byte character or a surrogate pair).
void AppendCut(Outcome &outcome, const TCHAR *text, size_t length)
{
    if (outcome.full)
        return;
    size_t fit = FitLength(text, length, kStringBuffer - 1 - outcome.used);
    memcpy(outcome.text + outcome.used, text, fit * sizeof(TCHAR));
    outcome.used += fit;
    outcome.text[outcome.used] = 0;
    outcome.full = fit < length;
}

} // namespace

bool IsNumeric(const TCHAR *text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    return IsDigit(*text);
}

int ReadNumber(const TCHAR *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulated as a negative number, whose range reaches INT_MIN.
    long long value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 - (*text - '0');
        if (value < INT_MIN) {
            value = INT_MIN;
            break;
        }
    }
    if (negative)
        return static_cast<int>(value);
    return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

void SpliceString(const TCHAR *source, const TCHAR *start, const TCHAR *third,
                  const TCHAR *replacement, TCHAR *result)
{
    const int n = static_cast<int>(_tcslen(source));
    Outcome outcome = {result, 0, false};
    if (n == 0 || third[0] == 0) {
        AppendCut(outcome, source, n);
        return;
    }

    int p = ReadNumber(start);
    int i = p < 0 ? n + p : p - 1; // n + p cannot overflow: n is at most 1023
    if (i < 0)
        i = 0;
    else if (i >= n)
        i = n - 1;

    int s = i;
    int k = 0;
    if (IsNumeric(third)) {
        k = ReadNumber(third);
        if (k < 0)
            k = 0;
        if (k >= n - i)
            k = n - i;
    } else if ((third[0] == 'b' || third[0] == 'B') && third[1] != 0) {
        int j = i;
        while (j >= 0 && source[j] != third[1])
            --j;
        s = j + 1;
        k = i - j;
    } else {
        TCHAR d = (third[0] == 'f' || third[0] == 'F') && third[1] != 0 ? third[1] : third[0];
        int j = i;
        while (j < n && source[j] != d)
            ++j;
        k = j - i;
    }

    if (k <= 0) {
        AppendCut(outcome, source, n);
        return;
    }
    AppendCut(outcome, source, s);
    AppendCut(outcome, replacement, _tcslen(replacement));
    AppendCut(outcome, source + s + k, n - s - k);
}
