// Message boxes of a backup run: titled with the program's name, owned by the progress window.
#pragma once

#include <stddef.h>

// A start-up failure: OK button, warning icon. Returns when the user has closed the box.
void ShowStartupMessage(const char *text);

// A failure inside the worker: OK and Cancel buttons, warning icon, the text cut to at most
// `maxLength` bytes (never inside a double-byte character). Which button closed it is not
// reported.
void ShowWorkerError(const char *text, size_t maxLength);
