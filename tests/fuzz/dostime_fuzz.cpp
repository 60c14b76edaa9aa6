// MS-DOS time: DosDateTimeFromLocal on any SYSTEMTIME keeps every field that fits (years
// clamped to 1980-2107, seconds to the even second below) and DosDateTimeFromFileTime takes
// any file time.
//
// Input: the 8 WORDs of a SYSTEMTIME, a FILETIME (8 bytes), a zone bias in minutes (2 bytes).
#include "check.h"
#include "dostime.h"
#include "native_win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    SYSTEMTIME local;
    WORD *fields[] = {&local.wYear, &local.wMonth, &local.wDayOfWeek, &local.wDay,
                      &local.wHour, &local.wMinute, &local.wSecond, &local.wMilliseconds};
    for (WORD *field : fields)
        *field = static_cast<WORD>(in.Number(2));
    uint64_t fileTime = in.Number(8);
    NativeSetLocalBias(static_cast<int16_t>(in.Number(2)) % (14 * 60));

    DosDateTime dos = DosDateTimeFromLocal(local);
    bool valid = local.wMonth >= 1 && local.wMonth <= 12 && local.wDay >= 1 && local.wDay <= 31 &&
                 local.wHour < 24 && local.wMinute < 60 && local.wSecond < 60;
    if (valid) {
        unsigned year = local.wYear < 1980 ? 1980 : local.wYear > 2107 ? 2107 : local.wYear;
        FUZZ_CHECK(1980u + (dos.date >> 9) == year);
        FUZZ_CHECK((dos.date >> 5 & 0x0F) == local.wMonth);
        FUZZ_CHECK((dos.date & 0x1F) == local.wDay);
        FUZZ_CHECK((dos.time >> 11) == local.wHour);
        FUZZ_CHECK((dos.time >> 5 & 0x3F) == local.wMinute);
        FUZZ_CHECK((dos.time & 0x1F) * 2u == (local.wSecond & ~1u));
    }

    FILETIME utc = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    DosDateTime fromFile = DosDateTimeFromFileTime(utc);
    FILETIME shifted;
    SYSTEMTIME converted;
    if (FileTimeToLocalFileTime(&utc, &shifted) && FileTimeToSystemTime(&shifted, &converted)) {
        DosDateTime expected = DosDateTimeFromLocal(converted);
        FUZZ_CHECK(fromFile.date == expected.date && fromFile.time == expected.time);
        FUZZ_CHECK((fromFile.date >> 5 & 0x0F) >= 1 && (fromFile.date & 0x1F) >= 1);
    } else {
        FUZZ_CHECK(fromFile.date == ((1 << 5) | 1) && fromFile.time == 0);
    }
    return 0;
}
