#include "shutdown.h"

#include "runlog.h"
#include "winapp.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const DWORD kEndWaitMs = 10000;
const UINT kCloseRequestMs = 5000;

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// NotRunning when no process matches; Failed when the processes cannot be listed.
ShutdownResult FindApplicationProcess(DWORD &pid, std::string &name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        LogEvent("The running processes could not be listed (error " + std::to_string(GetLastError()) + ")");
        return ShutdownResult::Failed;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found;
         more = Process32Next(snapshot, &entry)) {
        if (IsApplicationProcessName(entry.szExeFile)) {
            pid = entry.th32ProcessID;
            name = entry.szExeFile;
            found = true;
        }
    }
    CloseHandle(snapshot);
    return found ? ShutdownResult::Done : ShutdownResult::NotRunning;
}

bool WasAsked(HWND w, const std::vector<HWND> &asked)
{
    return std::find(asked.begin(), asked.end(), w) != asked.end();
}

// Whether w is owned, directly or through other owned windows, by a window already asked to
// close: a "save changes?" box its close request raised, which is the user's to answer.
bool IsOwnedByAsked(HWND w, const std::vector<HWND> &asked)
{
    for (HWND owner = GetWindow(w, GW_OWNER); owner != nullptr; owner = GetWindow(owner, GW_OWNER)) {
        if (WasAsked(owner, asked))
            return true;
    }
    return false;
}

// The next top-level window of `pid`, from the top of the z-order, that is to be asked.
HWND NextWindowToAsk(DWORD pid, const std::vector<HWND> &asked)
{
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && !WasAsked(w, asked) && !IsOwnedByAsked(w, asked))
            return w;
    }
    return nullptr;
}

void AskWindowsToClose(DWORD pid)
{
    std::vector<HWND> asked;
    for (HWND w; (w = NextWindowToAsk(pid, asked)) != nullptr;) {
        asked.push_back(w);
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(w, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, kCloseRequestMs,
                            &answer);
    }
}

} // namespace

bool IsApplicationProcessName(const char *exeName)
{
    static const char prefix[] = "oinsight";
    for (int i = 0; prefix[i] != '\0'; ++i) {
        if (AsciiLower(exeName[i]) != prefix[i])
            return false; // also ends at a name shorter than the prefix
    }
    return true;
}

ShutdownResult ShutDownApplication()
{
    DWORD pid = 0;
    std::string name;
    ShutdownResult found = FindApplicationProcess(pid, name);
    if (found != ShutdownResult::Done)
        return found;
    LogEvent("Application found: " + name + " (process " + std::to_string(pid) + ")");
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) {
        LogEvent("The application's process could not be opened: " + name);
        return ShutdownResult::Failed;
    }
    AskWindowsToClose(pid);
    // The closing application may send to every window (a broadcast): ours answer meanwhile.
    if (AfxWaitHandlingSentMessages(process, kEndWaitMs) == WAIT_TIMEOUT) {
        TerminateProcess(process, 1);
        LogEvent("Application terminated: " + name);
    } else {
        LogEvent("Application closed: " + name);
    }
    CloseHandle(process);
    return ShutdownResult::Done;
}
