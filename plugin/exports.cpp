#include <windows.h>

// Placeholder exports: the call frame and the work behind each one land with their features.
#define VEXSETUP_EXPORT(name) \
    extern "C" void __cdecl name(HWND, int, char *, void **) {}

VEXSETUP_EXPORT(startOI)
VEXSETUP_EXPORT(shutdownOI)
VEXSETUP_EXPORT(runCommand)
VEXSETUP_EXPORT(exec)
VEXSETUP_EXPORT(strReplace)
VEXSETUP_EXPORT(addFirewallException)

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
