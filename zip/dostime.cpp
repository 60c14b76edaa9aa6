/*
 * Packs a calendar time into two 16-bit words by shifts and masks; a file time is first converted
 * from UTC to local time and then packed the same way.
 */
#include "dostime.h"

DosDateTime DosDateTimeFromLocal(const SYSTEMTIME &local)
{
    unsigned year = 0;
    if (local.wYear > 1980)
        year = local.wYear - 1980 > 127 ? 127 : local.wYear - 1980;
    DosDateTime dos;
    // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    dos.date = static_cast<WORD>((year << 9) | ((local.wMonth & 0x0F) << 5) | (local.wDay & 0x1F));
    dos.time = static_cast<WORD>(((local.wHour & 0x1F) << 11) | ((local.wMinute & 0x3F) << 5) |
                                 ((local.wSecond / 2) & 0x1F));
    return dos;
}

DosDateTime DosDateTimeFromFileTime(const FILETIME &utc)
{
    FILETIME localFileTime;
    SYSTEMTIME local;
    if (!FileTimeToLocalFileTime(&utc, &localFileTime) || !FileTimeToSystemTime(&localFileTime, &local)) {
        DosDateTime first = {(1 << 5) | 1, 0};
        return first;
    }
    return DosDateTimeFromLocal(local);
}
