// Conversions at the plug-in's edges: the engine library speaks the ANSI code page, a console
// child writes its OEM code page, the firewall interfaces take UTF-16.
#pragma once

#include "frame.h"

// The script's text as the engine library takes it: the ANSI code page, into a
// kStringBuffer-byte buffer (cut to 1023 bytes, never inside a double-byte character).
// Characters the code page lacks become "?", never a look-alike. A copy in the ANSI build.
void AnsiFromText(const TCHAR *text, char *ansi);

// An engine reply in the ANSI code page as the script's text, into a kStringBuffer-character
// buffer. A copy in the ANSI build.
void TextFromAnsi(const char *ansi, TCHAR *text);

// The script's text as the firewall interfaces take it, into kStringBuffer UTF-16 units: the
// ANSI build reads its bytes in the ANSI code page; a copy in the Unicode builds.
void WideFromText(const TCHAR *text, WCHAR *wide);

// Decodes length bytes of codePage into wide, which holds at least length + 1 units; the
// result is NUL-terminated. Returns the units written, 0 for nothing decoded.
int DecodeBytes(UINT codePage, const char *bytes, int length, WCHAR *wide);
