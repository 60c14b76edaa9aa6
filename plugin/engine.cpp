// startOI, runCommand and shutdownOI: the engine connection through ZEZIRO32.DLL.
#include "engine.h"

#include "frame.h"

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

void ShowInfoRequestedBox(HWND hwndParent)
{
    // The engine asks for information the plug-in does not supply; the request is not answered.
    MessageBoxA(hwndParent, "UNHANDLED: Info Requested from OEngine!", "Unexpected Engine Reply",
                MB_OK | MB_ICONERROR);
}

} // namespace

VEXSETUP_EXPORT(startOI)
{
    RecordFrame(stringSize, variables, stackTop);
    if (EngineConnection.library == nullptr) {
        EngineConnection.library = LoadLibraryA(kLibraryFile);
        if (EngineConnection.library == nullptr) {
            SetResult(0, "Could not find ZEZIRO32.DLL");
            return;
        }
        if (RevInitializeApi() != 0) {
            SetResult(0, "Could not initialize API");
            FreeLibrary(EngineConnection.library);
            EngineConnection.library = nullptr;
            return;
        }
    }
    char application[kStringBuffer] = "";
    char user[kStringBuffer] = "";
    char password[kStringBuffer] = "";
    PopString(application);
    PopString(user);
    PopString(password);

    if (RevCreateEngine(kEngineName, application, kEngineMode, kEngineFlags, &EngineConnection.engine) != 0 ||
        EngineConnection.engine == 0) {
        SetResult(0, "Invalid application");
        return;
    }
    if (RevCreateQueue(EngineConnection.engine, kQueueName, application, user, password,
                       &EngineConnection.queue) == 0 &&
        EngineConnection.queue != 0) {
        SetResult(0, "1");
        return;
    }
    SetResult(0, "Invalid username or password");
    if (EngineConnection.engine != 0) {
        RevCloseEngine(EngineConnection.engine);
        EngineConnection.engine = 0;
    }
}

VEXSETUP_EXPORT(shutdownOI)
{
    RecordFrame(stringSize, variables, stackTop);
    if (EngineConnection.library != nullptr) {
        if (EngineConnection.queue != 0) {
            RevCloseQueue(EngineConnection.queue);
            EngineConnection.queue = 0;
        }
        if (EngineConnection.engine != 0) {
            RevCloseEngine(EngineConnection.engine);
            EngineConnection.engine = 0;
        }
        if (RevTerminateApi() != 0) {
            SetResult(0, "Could not terminate API");
            return;
        }
        FreeLibrary(EngineConnection.library);
        EngineConnection.library = nullptr;
    }
    SetResult(0, "1");
}

VEXSETUP_EXPORT(runCommand)
{
    RecordFrame(stringSize, variables, stackTop);
    if (EngineConnection.library == nullptr || EngineConnection.queue == 0) {
        SetResult(0, "1"); // no connection: nothing to run, the arguments stay on the stack
        return;
    }
    char command[kStringBuffer] = "";
    char resetFlag[kStringBuffer] = "";
    char unused[kStringBuffer] = "";
    PopString(command);
    PopString(resetFlag);
    PopString(unused);
    PopString(unused);

    HWND progressBar = FindPageControl(hwndParent, "msctls_progress32");
    HWND listView = FindPageControl(hwndParent, "SysListView32");
    if (progressBar != nullptr && IsResetFlagSet(resetFlag)) {
        SendMessageA(progressBar, PBM_SETRANGE32, 0, 100);
        SendMessageA(progressBar, PBM_SETPOS, 0, 0);
    }

    int status = 0;
    if (RevSendImm(EngineConnection.queue, command, 0, 0, &EngineConnection.request, &status) != 0 ||
        EngineConnection.request == 0) {
        EngineConnection.request = 0;
        SetResult(0, "Could not run command");
        return;
    }
    while (status != kStatusFinished && status != kStatusDone) {
        if (RevWait(EngineConnection.request, &status) != 0) {
            // A wait that fails leaves the status as it was: waiting again would never end.
            RevEndRequest(EngineConnection.request);
            EngineConnection.request = 0;
            SetResult(0, "Could not run command");
            return;
        }
        if (status == kStatusRow || status == kStatusRowToo)
            ShowReplyRow(progressBar, listView);
        else if (status == kStatusInfoRequested)
            ShowInfoRequestedBox(hwndParent);
    }
    ShowReplyRow(progressBar, listView);
    RevEndRequest(EngineConnection.request);
    EngineConnection.request = 0;
    SetResult(0, "1");
}
