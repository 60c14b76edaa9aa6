// What the plug-in's fuzz targets share: the build's characters (bytes, or UTF-16 units when
// UNICODE is defined) read from the fuzzer's bytes, and the cut every plug-in buffer makes.
#pragma once

#include "check.h"

#include <windows.h>

#include <string>

// The build's strings. UTF-16 ones are char16_t strings: std::wstring would call the C
// library's wide functions, which count 32-bit units.
#ifdef UNICODE
using Unit = char16_t;
#else
using Unit = char;
#endif
static_assert(sizeof(Unit) == sizeof(TCHAR), "one unit per character of the build");
using Text = std::basic_string<Unit>;

inline const TCHAR *T(const Text &text)
{
    return reinterpret_cast<const TCHAR *>(text.c_str());
}

inline Text FromT(const TCHAR *text, size_t length)
{
    return Text(reinterpret_cast<const Unit *>(text), length);
}

inline Text FromT(const TCHAR *text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return FromT(text, n);
}

// One character of the build from the input: a byte is a character; in the UTF-16 build the
// bytes 0xF0-0xFF escape a unit given by the next two bytes (little-endian), so the same seeds
// serve both builds and surrogates can be had.
inline Unit ReadUnit(FuzzInput &in)
{
    uint8_t b = in.Byte();
#ifdef UNICODE
    if (b >= 0xF0)
        return static_cast<Unit>(in.Number(2));
#endif
    return static_cast<Unit>(b);
}

// Characters up to `stop` or a NUL (consumed) or the end of the input.
inline Text ReadText(FuzzInput &in, Unit stop)
{
    Text text;
    text.reserve(in.Remaining()); // one allocation, not one per doubling
    while (!in.Empty()) {
        Unit c = ReadUnit(in);
        if (c == stop || c == 0)
            break;
        text += c;
    }
    return text;
}

// The longest start of text that holds at most maxChars characters and does not end inside a
// character: a double-byte character in the byte build (a lead byte takes the next byte with
// it), a surrogate pair in the UTF-16 build.
inline Text CutText(const Text &text, size_t maxChars)
{
    if (text.size() <= maxChars)
        return text;
#ifdef UNICODE
    size_t n = maxChars;
    if (n > 0 && IS_HIGH_SURROGATE(text[n - 1]))
        --n;
    return text.substr(0, n);
#else
    size_t n = 0;
    while (n < text.size()) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + step > maxChars)
            break;
        n += step;
    }
    return text.substr(0, n);
#endif
}
