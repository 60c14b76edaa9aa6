#include "splice.h"

#include "frame.h"

#include <limits.h>
#include <string.h>

namespace {

bool IsDigit(TCHAR c)
{
    return c >= '0' && c <= '9';
}

// Appends up to length characters of text at result[*used], never past 1023 characters (nor
// into the middle of a double-byte character or a surrogate pair).
void AppendCut(TCHAR *result, size_t *used, const TCHAR *text, size_t length)
{
    size_t room = kStringBuffer - 1 - *used;
    length = FitLength(text, length, room);
    memcpy(result + *used, text, length * sizeof(TCHAR));
    *used += length;
    result[*used] = 0;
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
    size_t used = 0;
    if (n == 0 || third[0] == 0) {
        AppendCut(result, &used, source, n);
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
        AppendCut(result, &used, source, n);
        return;
    }
    AppendCut(result, &used, source, s);
    AppendCut(result, &used, replacement, _tcslen(replacement));
    AppendCut(result, &used, source + s + k, n - s - k);
}
