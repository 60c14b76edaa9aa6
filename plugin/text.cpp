/*
 * Converts between the build's characters, the ANSI code page and UTF-16. UNICODE decides which
 * directions need a real conversion and which are a bounded copy.
 */
#include "text.h"

#include <string.h>

int DecodeBytes(UINT codePage, const char *bytes, int length, WCHAR *wide)
{
    // The output limit can equal length because a byte decodes to at most one unit; a failed
    // conversion returns 0 and leaves an empty string.
    int n = length > 0 ? MultiByteToWideChar(codePage, 0, bytes, length, wide, length) : 0;
    if (n < 0)
        n = 0;
    wide[n] = L'\0';
    return n;
}

namespace {

// Copies at most kStringBuffer - 1 units of a decoded text, never half a surrogate pair.
void CutWide(const WCHAR *whole, WCHAR *wide)
{
    size_t n = wcslen(whole);
    if (n > kStringBuffer - 1) {
        n = kStringBuffer - 1;
        if (IS_HIGH_SURROGATE(whole[n - 1]))
            --n;
    }
    memcpy(wide, whole, n * sizeof(WCHAR));
    wide[n] = L'\0';
}

void WideFromAnsi(const char *ansi, WCHAR *wide)
{
    // Holds one unit per byte plus the terminator, so ansi may have at most kStringBuffer - 1
    // bytes.
    WCHAR whole[kStringBuffer];
    DecodeBytes(CP_ACP, ansi, static_cast<int>(strlen(ansi)), whole);
    CutWide(whole, wide);
}

} // namespace

#ifdef UNICODE

void AnsiFromText(const TCHAR *text, char *ansi)
{
    // Each UTF-16 unit gives at most two bytes of a double-byte code page.
    char whole[2 * kStringBuffer + 1];
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, whole, sizeof whole, nullptr, nullptr);
    if (n <= 0)
        whole[0] = '\0';
    size_t length = strlen(whole);
    size_t fit = 0;
    // Walks whole characters: with 1022 bytes kept, a double-byte character would reach 1024, past
    // the 1023 limit, so the loop stops at 1022.
    while (fit < length) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(whole[fit])) ? 2 : 1;
        if (fit + step > static_cast<size_t>(kStringBuffer - 1))
            break;
        fit += step;
    }
    memcpy(ansi, whole, fit);
    ansi[fit] = '\0';
}

void TextFromAnsi(const char *ansi, TCHAR *text)
{
    WideFromAnsi(ansi, text);
}

void WideFromText(const TCHAR *text, WCHAR *wide)
{
    lstrcpynW(wide, text, kStringBuffer);
}

#else

void AnsiFromText(const TCHAR *text, char *ansi)
{
    lstrcpynA(ansi, text, kStringBuffer);
}

void TextFromAnsi(const char *ansi, TCHAR *text)
{
    lstrcpynA(text, ansi, kStringBuffer);
}

void WideFromText(const TCHAR *text, WCHAR *wide)
{
    WideFromAnsi(text, wide);
}

#endif
