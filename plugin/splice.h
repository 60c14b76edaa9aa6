// The string splice behind strReplace: pure functions on the build's characters (bytes in the
// ANSI build, UTF-16 units in the Unicode builds, as the script's own string functions count).
#pragma once

#include <windows.h>

// True when, after spaces, tabs, carriage returns and line feeds and at most one sign, the
// next character is a decimal digit.
bool IsNumeric(const TCHAR *text);

// Reads a decimal number: white space, one optional sign, digits up to the first non-digit.
// No digits read as 0; values beyond the signed 32-bit range stop at its ends.
int ReadNumber(const TCHAR *text);

// Replaces one stretch of source with replacement and writes the outcome into result, a
// zero-filled kStringBuffer-character buffer; an outcome longer than 1023 characters is cut there.
// start counts from 1 (0 too means the first character, negatives count from the end);
// third is a length, or a delimiter searched forwards ("f" + c, or c) or backwards ("b" + c).
// The delimiter c is one whole character: a surrogate pair (Unicode builds) or a double-byte
// character (single-byte builds) is compared as the pair it is, never by its first unit.
void SpliceString(const TCHAR *source, const TCHAR *start, const TCHAR *third,
                  const TCHAR *replacement, TCHAR *result);
