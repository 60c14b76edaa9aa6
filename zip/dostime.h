// MS-DOS date and time, as ZIP headers store the last-write time of an entry.
#pragma once

#include <windows.h>

struct DosDateTime {
    WORD date; // bits 15-9 year - 1980, 8-5 month, 4-0 day
    WORD time; // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
};

// A local time in MS-DOS form. Years before 1980 keep their month, day and time with year 0;
// years after 2107 (the last the field can hold) keep theirs with year 127. Odd seconds are
// stored as the even second below them.
DosDateTime DosDateTimeFromLocal(const SYSTEMTIME &local);

// A file time (UTC) converted to local time and then to MS-DOS form; 1 January 1980, 00:00:00
// when the conversion fails.
DosDateTime DosDateTimeFromFileTime(const FILETIME &utc);
