// Whether this process has a working display device for GDI. Wine's experimental WoW64 mode,
// which runs the 32-bit builds here, has none: device capabilities read 0 and no icon or
// bitmap can be made, for any program. Checks that need one run where it exists (the 64-bit
// build here, and any real Windows).
#pragma once

#include <windows.h>

inline bool GdiDeviceWorks()
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi != 0 && LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION)) != nullptr;
}

#define SKIP_WITHOUT_GDI_DEVICE()                                                                  \
    do {                                                                                           \
        if (!GdiDeviceWorks())                                                                     \
            GTEST_SKIP() << "this process has no GDI display device (Wine's WoW64 mode)";          \
    } while (0)
