// Message boxes of a backup run: titled with the program's name, owned by the progress window.
// Every box's text also goes to the run log; in a quiet run it goes there only, and the run
// goes on as if the box had been answered.
#pragma once

#include <stddef.h>

#include <string>

// Whether a person can see this process's boxes: false when its window station is not
// interactive (no WSF_VISIBLE), as for a task run whether or not a user is logged on.
bool WindowStationIsVisible();
// Makes the run quiet (Q switch, or nobody can see it): no box is shown from then on.
void SetQuietRun(bool quiet);
bool IsQuietRun();

// The usage text (? and HELP): OK button, information icon; in a quiet run, the log only.
void ShowUsage(const char *text);

// A start-up failure: OK button, warning icon. Returns when the user has closed the box.
void ShowStartupMessage(const char *text);

// A failure inside the worker: OK and Cancel buttons, warning icon, the UTF-8 text (file names
// in any script) cut to at most `maxLength` characters. Which button closed it is not reported.
// The log line is the text, after "`what`: " when `what` is given.
void ShowWorkerError(const std::string &utf8Text, size_t maxLength, const char *what = nullptr);
