#include "detail_hook.h"
#include "exec_drain.h"
#include "first_token.h"
#include "frame.h"

#include <string.h>

#if !defined(_WIN64)
// The records as the system reads them in the shipped 32-bit build.
static_assert(sizeof(STARTUPINFO) == 68, "start-up record is 68 bytes");
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12, "security attributes are 12 bytes");
#endif

namespace {

// The longest wait between two looks at the pipe. After a look that found output the next comes
// soon (kBusyPollMilliseconds: long enough for a fast writer to fill a block of many lines, short
// enough that it never sits on a full pipe for long), and the wait grows again while the pipe
// stays empty, so a quiet child costs next to nothing.
const DWORD kPollMilliseconds = 250;
const DWORD kBusyPollMilliseconds = 10;

// What the output pipe holds before the child's writes wait for the runner. The system's default
// (4 KB) let a fast writer fill the pipe within each busy poll and then wait out the rest of it.
const DWORD kOutputPipeBytes = 64 * 1024;

// The pipe handles of one run. Every member is closed by CloseAll, whatever was made.
struct ExecPipes {
    HANDLE outputRead = nullptr;   // inheritable; closed once the runner's copy exists
    HANDLE outputWrite = nullptr;  // the child's standard output
    HANDLE errorWrite = nullptr;   // the child's standard error: same pipe as the output
    HANDLE inputRead = nullptr;    // the child's standard input
    HANDLE inputWrite = nullptr;   // inheritable; closed once the runner's copy exists
    HANDLE runnerReader = nullptr; // not inheritable: read by DrainPipe
    HANDLE runnerWriter = nullptr; // not inheritable: nothing is ever written

    void CloseChildSide()
    {
        Close(&outputWrite);
        Close(&inputRead);
        Close(&errorWrite);
    }

    void CloseAll()
    {
        Close(&runnerWriter);
        Close(&runnerReader);
        Close(&outputRead);
        Close(&inputWrite);
        CloseChildSide();
    }

    static void Close(HANDLE *handle)
    {
        if (*handle != nullptr) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
};

bool Duplicate(HANDLE source, HANDLE *copy, BOOL inheritable)
{
    HANDLE self = GetCurrentProcess();
    return DuplicateHandle(self, source, self, copy, 0, inheritable, DUPLICATE_SAME_ACCESS) != FALSE;
}

// Makes both pipes as the child and the runner need them; on failure closes what was made.
bool MakePipes(ExecPipes *pipes)
{
    SECURITY_ATTRIBUTES inherit;
    ZeroMemory(&inherit, sizeof inherit);
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;

    bool made = CreatePipe(&pipes->outputRead, &pipes->outputWrite, &inherit, kOutputPipeBytes) &&
                Duplicate(pipes->outputWrite, &pipes->errorWrite, TRUE) &&
                CreatePipe(&pipes->inputRead, &pipes->inputWrite, &inherit, 0) &&
                Duplicate(pipes->outputRead, &pipes->runnerReader, FALSE) &&
                Duplicate(pipes->inputWrite, &pipes->runnerWriter, FALSE);
    if (!made) {
        pipes->CloseAll();
        return false;
    }
    ExecPipes::Close(&pipes->outputRead);
    ExecPipes::Close(&pipes->inputWrite);
    return true;
}

bool StartChild(TCHAR *commandLine, const TCHAR *directory, const ExecPipes &pipes,
                PROCESS_INFORMATION *child)
{
    STARTUPINFO startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = pipes.inputRead;
    startup.hStdOutput = pipes.outputWrite;
    startup.hStdError = pipes.errorWrite;
    ZeroMemory(child, sizeof *child);
    return CreateProcess(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                         nullptr, directory[0] != 0 ? directory : nullptr, &startup, child) != FALSE;
}

// Runs the command line in a hidden console and shows its output until it has ended.
void RunCaptured(TCHAR *commandLine, TCHAR *directory, HWND listView)
{
    ExecPipes pipes;
    if (!MakePipes(&pipes))
        return;

    if (directory[0] == 0) {
        DWORD length = GetCurrentDirectory(kStringBuffer, directory);
        if (length == 0 || length >= static_cast<DWORD>(kStringBuffer))
            directory[0] = 0; // did not fit: the child inherits the directory all the same
    }

    PROCESS_INFORMATION child;
    if (!StartChild(commandLine, directory, pipes, &child)) {
        pipes.CloseAll();
        return;
    }
    CloseHandle(child.hThread);
    // Without a write end of the output pipe left here, the pipe breaks once the child and
    // everything that inherited its handles have ended. The input writer goes too: nothing is
    // ever written, and a command that reads its input (PAUSE, set /p) then sees the end of it
    // instead of waiting for ever.
    pipes.CloseChildSide();
    ExecPipes::Close(&pipes.runnerWriter);

    // Each drained block then reaches the list as one message, not one per line.
    DetailListHook hook(listView);
    ConsoleOutput output(listView);
    DWORD wait = 1;
    bool done;
    do {
        unsigned long long before = output.Received();
        done = DrainPipe(pipes.runnerReader, output);
        wait = output.Received() != before ? kBusyPollMilliseconds : wait * 2;
        if (wait > kPollMilliseconds)
            wait = kPollMilliseconds;
        if (WaitForSingleObject(child.hProcess, wait) == WAIT_OBJECT_0) {
            DrainPipe(pipes.runnerReader, output);
            done = true;
        }
    } while (!done);

    CloseHandle(child.hProcess);
    pipes.CloseAll();
}

} // namespace

// exec(command line, working directory): runs a console program, or wraps a command of the
// command interpreter in "cmd.exe /C", and shows what it writes in the detail list. Reports
// nothing: $0 is never written.
VEXSETUP_EXPORT(exec)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    TCHAR commandLine[kStringBuffer] = TEXT("");
    TCHAR directory[kStringBuffer] = TEXT("");
    PopString(commandLine);
    PopString(directory);

    HWND listView = FindPageControl(hwndParent, TEXT("SysListView32"));

    TCHAR token[kStringBuffer];
    ZeroMemory(token, sizeof token);
    FirstToken(commandLine, token);
    if (IsShellBuiltin(token))
        WrapForShell(commandLine);

    RunCaptured(commandLine, directory, listView);
}
