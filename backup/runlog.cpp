#include "runlog.h"

#include "entryname.h"
#include "filefind.h"
#include "text.h"
#include "zipwriter.h"

#include <atomic>
#include <stdio.h>

namespace {

// The log file as an absolute path: empty when the run keeps no log.
CString logPath;
std::atomic<bool> logFailed{false};

// A reader or another run may hold the file for a moment without sharing it for writing.
const int kOpenAttempts = 20;
const DWORD kOpenRetryMs = 50;

bool IsSecretKey(const std::string &key)
{
    CString trimmed(key);
    trimmed.TrimRight(" \t");
    return trimmed.CompareNoCase("PW") == 0 || trimmed.CompareNoCase("ZIPPW") == 0;
}

HANDLE OpenForAppending(const char *path)
{
    for (int attempt = 1;; ++attempt) {
        // Append access, and no other writer while the line goes in: a write lands at the end
        // of the file as it is then, and another run appending at the same moment waits for
        // its turn here rather than writing at the same end (under Wine two appends at the same
        // moment could land at one offset, and one of the two lines was lost). Readers may
        // hold the file meanwhile.
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || attempt == kOpenAttempts)
            return file;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            return file;
        Sleep(kOpenRetryMs);
    }
}

} // namespace

std::string RunLogLine(const SYSTEMTIME &t, const std::string &text)
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    std::string line = stamp;
    bool inBreak = false;
    for (char c : text) {
        bool isBreak = c == '\r' || c == '\n';
        if (isBreak && !inBreak)
            line += ' ';
        else if (!isBreak)
            line += c;
        inBreak = isBreak;
    }
    return line + "\r\n";
}

std::string MaskedArgument(const std::string &argument)
{
    size_t keyStart = !argument.empty() && (argument[0] == '/' || argument[0] == '-') ? 1 : 0;
    size_t equals = argument.find('=', keyStart);
    if (equals != std::string::npos && IsSecretKey(argument.substr(keyStart, equals - keyStart)))
        return argument.substr(0, equals + 1) + "***";
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos)
        return "\"" + argument + "\"";
    return argument;
}

std::string MaskedArguments(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += MaskedArgument(argv[i]);
    }
    return line;
}

const char *LeftOutReason(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "in use";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "not found";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_NO_UNICODE_TRANSLATION:
        return "name not storable";
    case kErrorNameTaken:
        return "name taken";
    case kErrorChangedWhileRead:
        return "changed while it was read";
    default:
        return "unreadable";
    }
}

void OpenRunLog(const char *path)
{
    logPath = path != nullptr && path[0] != '\0' ? FullPathName(path) : CString();
}

void LogEvent(const std::string &text)
{
    LogEventUtf8(AnsiToUtf8(text));
}

void LogEventUtf8(const std::string &text)
{
    if (logPath.IsEmpty())
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string line = RunLogLine(now, text);
    HANDLE file = OpenForAppending(logPath);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE;
    // A new log starts with the byte order mark, so that editors read its names as UTF-8.
    LARGE_INTEGER size = {};
    if (ok && GetFileSizeEx(file, &size) && size.QuadPart == 0)
        line = "\xEF\xBB\xBF" + line;
    ok = ok && WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!ok)
        logFailed = true;
}

bool RunLogFailed()
{
    return logFailed;
}
