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

// The units of the character text begins with: a surrogate pair (Unicode builds) or a
// double-byte character (single-byte builds) is one character of two units.
int CharacterWidth(const TCHAR *text)
{
#ifdef UNICODE
    return IS_HIGH_SURROGATE(text[0]) && IS_LOW_SURROGATE(text[1]) ? 2 : 1;
#else
    return IsDBCSLeadByte(static_cast<BYTE>(text[0])) && text[1] != 0 ? 2 : 1;
#endif
}

// True when the whole delimiter (width units) stands in source at index j.
bool DelimiterAt(const TCHAR *source, int n, int j, const TCHAR *delimiter, int width)
{
    if (j < 0 || j + width > n)
        return false;
    for (int u = 0; u < width; ++u) {
        if (source[j + u] != delimiter[u])
            return false;
    }
    return true;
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
    } else {
        bool backwards = (third[0] == 'b' || third[0] == 'B') && third[1] != 0;
        bool named = backwards || ((third[0] == 'f' || third[0] == 'F') && third[1] != 0);
        const TCHAR *delimiter = named ? third + 1 : third;
        int width = CharacterWidth(delimiter);
        if (backwards) {
            // The nearest delimiter that begins at or before the start index.
            int j = i;
            while (j >= 0 && !DelimiterAt(source, n, j, delimiter, width))
                --j;
            if (j >= 0 && j + width > i + 1) {
                s = i; // the start index lies inside the delimiter itself
                k = 0;
            } else {
                s = j < 0 ? 0 : j + width;
                k = i + 1 - s;
            }
        } else {
            // The nearest delimiter at or after the start index; one that the start index lies
            // inside counts as at it.
            int j = i;
            for (int back = 1; back < width && i - back >= 0; ++back) {
                if (DelimiterAt(source, n, i - back, delimiter, width))
                    j = i - back;
            }
            while (j < n && !DelimiterAt(source, n, j, delimiter, width))
                ++j;
            k = j < i ? 0 : j - i;
        }
    }

    if (k <= 0) {
        AppendCut(outcome, source, n);
        return;
    }
    AppendCut(outcome, source, s);
    AppendCut(outcome, replacement, _tcslen(replacement));
    AppendCut(outcome, source + s + k, n - s - k);
}
