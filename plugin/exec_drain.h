// Reading a child's output pipe into the detail list.
#pragma once

#include <windows.h>

// Reads everything the pipe holds now and appends it to the detail list (each read's text
// through AddDetailLines; listView may be NULL, then the text is dropped). Returns true only
// after an unexpected failure: a closed child side (ERROR_BROKEN_PIPE, ERROR_NO_DATA) is the
// normal end of output and gives false, and so does an empty pipe. A read buffer that cannot
// be had from heap counts as a failure.
bool DrainPipe(HANDLE reader, HWND listView, HANDLE heap = GetProcessHeap());
