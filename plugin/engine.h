// The engine connection that startOI opens, runCommand uses and shutdownOI closes.
#pragma once

#include <windows.h>

#include "revapi.h"

struct EngineConnectionRecord {
    HMODULE library;   // ZEZIRO32.DLL while loaded
    RevHandle engine;  // from RevCreateEngine; 0 when none
    RevHandle queue;   // from RevCreateQueue; 0 when none
    RevHandle request; // the request runCommand is running; 0 outside runCommand
};

// The only state that lasts from one export call to the next; zero when the DLL is loaded.
extern EngineConnectionRecord EngineConnection;

// Shows the current reply row of EngineConnection.request: column 1 and, unless it is a progress
// row ("Installing" with at least three columns, whose column 3 moves the bar), every further
// column, each as one item of the list. Either window may be NULL.
void ShowReplyRow(HWND progressBar, HWND listView);

// Reply rows claiming more columns than this (an error may report 0xFFFFFFFF) show nothing.
const DWORD kMostReplyColumns = 256;

// A decimal value as the engine's texts and the script's flags carry it: leading white space,
// an optional sign, the digits up to the first non-digit; 0 without digits. Saturates at the int
// range.
int DecimalValue(const char *text);
int DecimalValue(const wchar_t *text);

// The progress reset flag of runCommand: set when not empty and its decimal value is not 0.
bool IsResetFlagSet(const TCHAR *flag);

// Equality without regard to the case of ASCII letters (and only those).
bool EqualsIgnoringAsciiCase(const char *a, const char *b);
