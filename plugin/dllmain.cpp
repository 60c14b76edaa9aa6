#include <windows.h>

// The entry point sets nothing up: every export records its own frame.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
