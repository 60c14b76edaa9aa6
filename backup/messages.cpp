#include "messages.h"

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

void ShowWorkerError(const char *text, size_t maxLength, const char *what)
{
    std::string cut(text, MultibyteCutLength(text, maxLength));
    // The status line under the box tells where the run stopped.
    g_progressWnd.ShowLatestNow();
    LogEvent(what != nullptr ? std::string(what) + ": " + cut : cut);
    if (!IsQuietRun())
        AfxMessageBox(cut.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION);
}
