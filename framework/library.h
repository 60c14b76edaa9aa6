// Functions of a system library loaded at run time, for what only some runs need.
#pragma once

#include <windows.h>

// Loads a library from the system's directory only, never from beside the program or the
// current directory. Null (with the last error set) when it cannot be loaded.
HMODULE LoadSystemLibrary(const char *name);

// Looks `name` up in `library`; the function's type comes from the platform's declaration.
template <typename T>
bool ResolveFunction(HMODULE library, const char *name, T &function)
{
    function = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    return function != nullptr;
}
