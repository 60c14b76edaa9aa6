// The firewall interfaces take UTF-16 strings; the plug-in's strings are bytes.
#pragma once

#include <windows.h>

// Widens a NUL-terminated byte string into wide (kStringBuffer units): every byte becomes the
// UTF-16 unit of the same value (0x80..0xFF become U+0080..U+00FF, no code page involved).
// The terminator is widened too; a longer text is cut to 1023 units.
void WidenBytes(const char *text, WCHAR *wide);
