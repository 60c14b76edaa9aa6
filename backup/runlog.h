// The run log (LOG switch): one line per event of a run, appended to a text file that several
// runs and a reader may hold at once. Without a log file every call here does nothing.
#pragma once

#include <windows.h>

#include <string>

// --- pure formatting, for tests -------------------------------------------------------------

// "YYYY-MM-DD HH:MM:SS text\r\n" in the given local time. Line breaks inside the text (a box's
// "\r\n\r\n") become one blank each run of them, so that an event stays one line.
std::string RunLogLine(const SYSTEMTIME &localTime, const std::string &text);

// One command-line argument as the log shows it: the value of a PW or ZIPPW switch (key
// compared case-insensitively, with or without its switch character) becomes "***", and an
// argument with blanks, or an empty one, is quoted.
std::string MaskedArgument(const std::string &argument);
// The arguments after the program name, masked, separated by one blank.
std::string MaskedArguments(int argc, char **argv);

// Why a listed file was left out, from the system's error code of the failed open.
const char *LeftOutReason(DWORD error);

// --- the log file ---------------------------------------------------------------------------

// Names the log file (relative to the current directory, the application directory); an
// empty path means no log.
void OpenRunLog(const char *path);
// Appends one line stamped with the local time now; the log is UTF-8, a new one starts with
// the byte order mark. A line that cannot be written is lost, the run goes on, and
// RunLogFailed() tells so from then on. LogEvent takes text in the ANSI code page (the
// program's messages, the command line's paths), LogEventUtf8 text in UTF-8 (listed files).
void LogEvent(const std::string &text);
void LogEventUtf8(const std::string &text);
// Whether a log was asked for and some line of it could not be written.
bool RunLogFailed();
