/*
 * Zero-extends bytes to UTF-16 units; the unsigned step keeps 0xE9 from becoming 0xFFE9.
 */
#include "widen.h"

#include "frame.h"

void WidenBytes(const char *text, WCHAR *wide)
{
    int i = 0;
    for (; i < kStringBuffer - 1 && text[i] != '\0'; ++i)
        wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    wide[i] = L'\0';
}
