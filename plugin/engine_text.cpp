/*
 * Parses narrow and wide decimal text through one shared template, and compares ASCII text,
 * without consulting the locale.
 */
#include "engine.h"

#include <limits.h>

namespace {

template <typename Char> bool IsSpace(Char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Char> int Decimal(const Char *text)
{
    while (IsSpace(*text))
        ++text;
    bool negative = *text == '-';
    // Takes one sign at most, so "+-5" has no digits here and gives 0.
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // The cap is one above INT_MAX, so "-2147483648" still negates to exactly INT_MIN; a
        // positive value at the cap is lowered to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // keep the digits from overflowing
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace

int DecimalValue(const char *text)
{
    return Decimal(text);
}

int DecimalValue(const wchar_t *text)
{
    return Decimal(text);
}

bool IsResetFlagSet(const TCHAR *flag)
{
    return flag[0] != 0 && DecimalValue(flag) != 0;
}

bool EqualsIgnoringAsciiCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    // Equal only if both ended together: "ab" against "abc" compares the terminator with 'c'.
    return *a == *b;
}
