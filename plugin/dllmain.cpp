#include <windows.h>

// The C runtime's start-up code calls its thread-local storage callback through this pointer
// when it is set; defined here as none, the runtime's TLS support (and the TLS directory it
// brings, with its callbacks run at every thread's start and end) stays out of the DLL. The
// plug-in keeps no per-thread data: the installer calls one export at a time.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

// The entry point sets nothing up: every export records its own frame.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
