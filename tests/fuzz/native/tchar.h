// The one <tchar.h> name the plug-in uses (see windows.h beside this file).
#pragma once

#include <windows.h>

#ifdef UNICODE
#define _tcslen wcslen
#else
#define _tcslen strlen
#endif
