// The string splice behind strReplace: pure functions on single-byte strings.
#pragma once

// True when, after spaces, tabs, carriage returns and line feeds and at most one sign, the
// next character is a decimal digit.
bool IsNumeric(const char *text);

// Reads a decimal number: white space, one optional sign, digits up to the first non-digit.
// No digits read as 0; values beyond the signed 32-bit range stop at its ends.
int ReadNumber(const char *text);

// Replaces one stretch of source with replacement and writes the outcome into result, a
// zero-filled kStringBuffer-byte buffer; an outcome longer than 1023 characters is cut there.
// start counts from 1 (0 too means the first character, negatives count from the end);
// third is a length, or a delimiter searched forwards ("f" + c, or c) or backwards ("b" + c).
void SpliceString(const char *source, const char *start, const char *third,
                  const char *replacement, char *result);
