/*
 * Loads a library by its full path in the system directory.
 */
#include "library.h"

#include <string>

HMODULE LoadSystemLibrary(const char *name)
{
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) {
        // Only a too-long path needs a code; a zero length already set one.
        if (length != 0)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::string path(directory, length);
    if (path.back() != '\\')
        path += '\\';
    return LoadLibraryA((path + name).c_str());
}
