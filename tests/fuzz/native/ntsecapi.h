// The one <ntsecapi.h> name the archive core uses (see windows.h beside this file).
#pragma once

#include <windows.h>

// Random bytes from the system's generator (getrandom).
BOOLEAN RtlGenRandom(PVOID buffer, ULONG length);
