#include "messages.h"

#include "exception.h"
#include "progresswnd.h"
#include "runlog.h"
#include "winapp.h"

#include <atomic>
#include <string>

namespace {

std::atomic<bool> quietRun{false};

} // namespace

bool WindowStationIsVisible()
{
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed))
        return true; // nothing known against it: behave as always
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void SetQuietRun(bool quiet)
{
    quietRun = quiet;
}

bool IsQuietRun()
{
    return quietRun;
}

void ShowUsage(const char *text)
{
    LogEvent(text);
    if (!IsQuietRun())
        AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

void ShowStartupMessage(const char *text)
{
    LogEvent(text);
    if (!IsQuietRun())
        AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

void ShowWorkerError(const std::string &utf8Text, size_t maxLength, const char *what)
{
    std::wstring wide = WideText(CP_UTF8, utf8Text);
    if (wide.size() > maxLength) {
        size_t keep = maxLength;
        // Never half of a character written as a surrogate pair.
        if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF)
            --keep;
        wide.resize(keep);
    }
    std::string cut = NarrowText(CP_UTF8, wide);
    // The status line under the box tells where the run stopped.
    g_progressWnd.ShowLatestNow();
    LogEventUtf8(what != nullptr ? RecodedText(what, CP_ACP, CP_UTF8) + ": " + cut : cut);
    if (!IsQuietRun())
        AfxMessageBoxUtf8(cut, MB_OKCANCEL | MB_ICONEXCLAMATION);
}
