// startOI, runCommand and shutdownOI: the engine connection through ZEZIRO32.DLL.
#include "engine.h"

#include "frame.h"
#include "text.h"

EngineConnectionRecord EngineConnection;

namespace {

const char kLibraryFile[] = "ZEZIRO32.dll";
const char kEngineName[] = "\\\\.\\VEXINSTALL";
const char kQueueName[] = "VexInstaller";
const int kEngineMode = 65;
const int kEngineFlags = 1;

// Request statuses written by RevSendImm and RevWait.
const int kStatusRow = 2;
const int kStatusFinished = 3;
const int kStatusDone = 4;
const int kStatusRowToo = 5;
const int kStatusInfoRequested = 10;

// The longest a request may report itself in progress (any status but a row, an information
// request or its end) without a row or an information request in between: past it runCommand
// ends the request and fails, rather than hold the installer for good on a request that never
// finishes.
const DWORD kMostInProgressMilliseconds = 30000;

void ShowInfoRequestedBox(HWND hwndParent)
{
    // The engine asks for information the plug-in does not supply; the request is not answered.
    // An installer without a window (a silent one) has nobody to read the box: the wait goes on
    // as if it had been closed.
    if (hwndParent == nullptr)
        return;
    MessageBox(hwndParent, TEXT("UNHANDLED: Info Requested from OEngine!"), TEXT("Unexpected Engine Reply"),
               MB_OK | MB_ICONERROR);
}

// Closes whatever is open and unloads the library; false when the interface would not shut
// down (the library then stays loaded).
bool CloseConnection()
{
    if (EngineConnection.library == nullptr)
        return true;
    if (EngineConnection.queue != 0) {
        RevCloseQueue(EngineConnection.queue);
        EngineConnection.queue = 0;
    }
    if (EngineConnection.engine != 0) {
        RevCloseEngine(EngineConnection.engine);
        EngineConnection.engine = 0;
    }
    if (RevTerminateApi() != 0)
        return false;
    FreeLibrary(EngineConnection.library);
    EngineConnection.library = nullptr;
    return true;
}

// The installer's end: a connection the script left open is closed cleanly.
UINT_PTR __cdecl OnInstallerMessage(PluginMessage message)
{
    if (message == kPluginUnload)
        CloseConnection();
    return 0;
}

HMODULE ThisModule()
{
    HMODULE self = nullptr;
    GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                      reinterpret_cast<LPCTSTR>(&OnInstallerMessage), &self);
    return self;
}

} // namespace

VEXSETUP_EXPORT(startOI)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    if (EngineConnection.library == nullptr) {
        // The connection lives in this DLL: it has to stay loaded until shutdownOI or the
        // installer's end, whatever the script says about unloading.
        KeepLoadedUntilInstallerEnds(ThisModule(), OnInstallerMessage);
        EngineConnection.library = LoadLibraryA(kLibraryFile);
        if (EngineConnection.library == nullptr) {
            SetResult(0, TEXT("Could not find ZEZIRO32.DLL"));
            return;
        }
        if (RevInitializeApi() != 0) {
            SetResult(0, TEXT("Could not initialize API"));
            FreeLibrary(EngineConnection.library);
            EngineConnection.library = nullptr;
            return;
        }
    }
    TCHAR applicationText[kStringBuffer] = TEXT("");
    TCHAR userText[kStringBuffer] = TEXT("");
    TCHAR passwordText[kStringBuffer] = TEXT("");
    PopString(applicationText);
    PopString(userText);
    PopString(passwordText);
    char application[kStringBuffer];
    char user[kStringBuffer];
    char password[kStringBuffer];
    AnsiFromText(applicationText, application);
    AnsiFromText(userText, user);
    AnsiFromText(passwordText, password);

    if (RevCreateEngine(kEngineName, application, kEngineMode, kEngineFlags, &EngineConnection.engine) != 0 ||
        EngineConnection.engine == 0) {
        SetResult(0, TEXT("Invalid application"));
        return;
    }
    if (RevCreateQueue(EngineConnection.engine, kQueueName, application, user, password,
                       &EngineConnection.queue) == 0 &&
        EngineConnection.queue != 0) {
        SetResult(0, TEXT("1"));
        return;
    }
    SetResult(0, TEXT("Invalid username or password"));
    if (EngineConnection.engine != 0) {
        RevCloseEngine(EngineConnection.engine);
        EngineConnection.engine = 0;
    }
}

VEXSETUP_EXPORT(shutdownOI)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    SetResult(0, CloseConnection() ? TEXT("1") : TEXT("Could not terminate API"));
}

VEXSETUP_EXPORT(runCommand)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    if (EngineConnection.library == nullptr || EngineConnection.queue == 0) {
        // Nothing to run it on: the arguments stay on the stack, and "1" would claim a command
        // that never reached the engine.
        SetResult(0, TEXT("No engine connection"));
        return;
    }
    TCHAR commandText[kStringBuffer] = TEXT("");
    TCHAR resetFlag[kStringBuffer] = TEXT("");
    TCHAR unused[kStringBuffer] = TEXT("");
    bool commandCut = false;
    PopString(commandText, &commandCut);
    PopString(resetFlag);
    PopString(unused);
    PopString(unused);
    if (commandCut) {
        // Cut, it would be another command: nothing is sent.
        SetResult(0, TEXT("Command longer than 1023 characters"));
        return;
    }
    char command[kStringBuffer];
    AnsiFromText(commandText, command);

    HWND progressBar = FindPageControl(hwndParent, TEXT("msctls_progress32"));
    HWND listView = FindPageControl(hwndParent, TEXT("SysListView32"));
    if (progressBar != nullptr && IsResetFlagSet(resetFlag)) {
        SendMessage(progressBar, PBM_SETRANGE32, 0, 100);
        SendMessage(progressBar, PBM_SETPOS, 0, 0);
    }

    int status = 0;
    if (RevSendImm(EngineConnection.queue, command, 0, 0, &EngineConnection.request, &status) != 0 ||
        EngineConnection.request == 0) {
        EngineConnection.request = 0;
        SetResult(0, TEXT("Could not run command"));
        return;
    }
    DWORD lastNews = GetTickCount(); // the send, or the last row or information request
    while (status != kStatusFinished && status != kStatusDone) {
        if (GetTickCount() - lastNews > kMostInProgressMilliseconds) {
            RevEndRequest(EngineConnection.request);
            EngineConnection.request = 0;
            SetResult(0, TEXT("Could not run command"));
            return;
        }
        if (RevWait(EngineConnection.request, &status) != 0) {
            // A wait that fails leaves the status as it was: waiting again would never end.
            RevEndRequest(EngineConnection.request);
            EngineConnection.request = 0;
            SetResult(0, TEXT("Could not run command"));
            return;
        }
        if (status == kStatusRow || status == kStatusRowToo) {
            ShowReplyRow(progressBar, listView);
            lastNews = GetTickCount();
        } else if (status == kStatusInfoRequested) {
            ShowInfoRequestedBox(hwndParent);
            lastNews = GetTickCount();
        }
    }
    ShowReplyRow(progressBar, listView);
    RevEndRequest(EngineConnection.request);
    EngineConnection.request = 0;
    SetResult(0, TEXT("1"));
}
