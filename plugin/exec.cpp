// exec: the console command runner. The child runs in a hidden console of its own, with its
// standard output and standard error on one pipe and an input that is at its end, inside a job
// of the call's own. The runner polls the pipe (DrainPipe) and waits on the child between polls;
// the output goes to the detail list line by line (ConsoleOutput).
//
// How the read ends: once the child has ended, the runner goes on reading until the pipe breaks
// (every process that holds its write end, the child's own children among them, has ended) or
// until no byte has come for kAfterEndQuietMilliseconds; so a line a child's child writes as it
// ends still arrives, and a program left running on purpose (`start app.exe`) does not hold the
// installer. A child's child that keeps writing holds it, as the child itself would; the time
// limit (/TIMEOUT) ends both. The read also ends, with the job's processes, when the installer
// is being ended, and at once after an unexpected read failure.
#include "detail_hook.h"
#include "exec_drain.h"
#include "exec_options.h"
#include "first_token.h"
#include "frame.h"
#include "uniquehandle.h"

#include <string.h>

#include <utility>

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

// After the child's end, how long the runner goes on reading while no byte comes: what the
// child's own children write as they end (they hold the pipe's write end too) still arrives,
// and a program the command left running on purpose (`start app.exe`) holds exec no longer.
const DWORD kAfterEndQuietMilliseconds = 500;

// How long an unfinished line waits for the rest of it: a prompt without a line break still
// shows, and a line that two writes of a busy child cut in two stays whole.
const DWORD kQuietMilliseconds = 200;

// What the output pipe holds before the child's writes wait for the runner. The system's default
// (4 KB) let a fast writer fill the pipe within each busy poll and then wait out the rest of it.
const DWORD kOutputPipeBytes = 64 * 1024;

// The pipe handles of one run; whatever was made is closed when the run's pipes go.
struct ExecPipes {
    UniqueHandle outputRead;   // inheritable; closed once the runner's copy exists
    UniqueHandle outputWrite;  // the child's standard output
    UniqueHandle errorWrite;   // the child's standard error: same pipe as the output
    UniqueHandle inputRead;    // the child's standard input
    UniqueHandle inputWrite;   // inheritable; closed once the runner's copy exists
    UniqueHandle runnerReader; // not inheritable: read by DrainPipe
    UniqueHandle runnerWriter; // not inheritable: nothing is ever written

    void CloseChildSide()
    {
        outputWrite.reset();
        inputRead.reset();
        errorWrite.reset();
    }
};

bool Duplicate(const UniqueHandle &source, UniqueHandle &copy, BOOL inheritable)
{
    HANDLE self = GetCurrentProcess();
    return DuplicateHandle(self, source.get(), self, copy.put(), 0, inheritable, DUPLICATE_SAME_ACCESS) != FALSE;
}

// Makes both pipes as the child and the runner need them; on failure `pipes` holds what was
// made, closed as it goes.
bool MakePipes(ExecPipes &pipes)
{
    SECURITY_ATTRIBUTES inherit;
    ZeroMemory(&inherit, sizeof inherit);
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;

    bool made = CreatePipe(pipes.outputRead.put(), pipes.outputWrite.put(), &inherit, kOutputPipeBytes) &&
                Duplicate(pipes.outputWrite, pipes.errorWrite, TRUE) &&
                CreatePipe(pipes.inputRead.put(), pipes.inputWrite.put(), &inherit, 0) &&
                Duplicate(pipes.outputRead, pipes.runnerReader, FALSE) &&
                Duplicate(pipes.inputWrite, pipes.runnerWriter, FALSE);
    if (!made)
        return false;
    pipes.outputRead.reset();
    pipes.inputWrite.reset();
    return true;
}

// The job of one exec call: the child and whatever it starts run in it while the call waits.
// Its one handle is held by the call alone and the job ends every process in it when that
// handle closes (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), so an installer that is killed or crashes
// mid-exec takes the child's tree with it. At a normal end the flag is cleared before the handle
// is closed (ReleaseExecJob), so a program the command left running on purpose (`start app.exe`,
// a service, the application launched at the end of setup) outlives the installer as it would
// without the plug-in; an abort ends the job's processes instead (TerminateJobObject).
//
// A job per call rather than one per installer: the kill flag belongs to the whole job, so in a
// shared job the programs an earlier call left behind would be killed again by a later call's
// abort, or when the installer ended while the flag was set for that later call; a shared job
// also needs a handle kept open until the installer ends, which the plug-in cannot close once
// the installer unloads it. Holds none when no job can be had (the child then runs outside one).
UniqueHandle ExecJob()
{
    UniqueHandle job(CreateJobObject(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    // A program started to break away (CREATE_BREAKAWAY_FROM_JOB) leaves the job altogether.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        job.reset();
    return job;
}

// Lets go of the call's job. aborted: its processes are ended. Otherwise those still in it (what
// the child left running) are left alone: the kill flag is cleared first. Should clearing fail,
// the handle is kept rather than closed, so they live at least as long as the installer.
void ReleaseExecJob(UniqueHandle job, bool aborted)
{
    if (!job)
        return;
    if (aborted) {
        TerminateJobObject(job.get(), 1);
    } else {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
            job.release(); // kept open on purpose, for the installer's lifetime
    }
}

// True once the installer is being ended: its window is gone (closed or cancelled), or it set
// its abort flag.
bool InstallerAborted(HWND hwndParent, const ExtraParameters *extra)
{
    if (hwndParent != nullptr && !IsWindow(hwndParent))
        return true;
    return extra != nullptr && extra->flags != nullptr && extra->flags->abort != 0;
}

bool StartChild(TCHAR *commandLine, const TCHAR *directory, const ExecPipes &pipes, HANDLE job,
                PROCESS_INFORMATION *child)
{
    STARTUPINFO startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = pipes.inputRead.get();
    startup.hStdOutput = pipes.outputWrite.get();
    startup.hStdError = pipes.errorWrite.get();
    ZeroMemory(child, sizeof *child);
    // Suspended until it is in the job, so that nothing it starts runs outside it.
    if (!CreateProcess(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE | CREATE_SUSPENDED,
                       nullptr, directory[0] != 0 ? directory : nullptr, &startup, child))
        return false;
    if (job != nullptr)
        AssignProcessToJobObject(job, child->hProcess); // refused (a job that allows none inside): runs outside
    ResumeThread(child->hThread);
    return true;
}

// The one line a command that could not start leaves: its program as the command line names it
// and the system's reason.
void ShowStartFailure(HWND listView, const TCHAR *commandLine, DWORD error)
{
    TCHAR program[kStringBuffer];
    ZeroMemory(program, sizeof program);
    FirstToken(commandLine, program);
    TCHAR reason[512] = TEXT("");
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                            sizeof reason / sizeof reason[0], nullptr);
    while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' ' || reason[n - 1] == '.'))
        reason[--n] = 0;
    if (n == 0)
        wsprintf(reason, TEXT("system error %lu"), error);
    TCHAR line[kStringBuffer + 600];
    wsprintf(line, TEXT("Could not start "));
    lstrcat(line, program);
    lstrcat(line, TEXT(": "));
    lstrcat(line, reason);
    InsertDetailItem(listView, line);
}

// The later of two GetTickCount readings taken less than 49 days apart.
DWORD Later(DWORD a, DWORD b)
{
    return static_cast<LONG>(b - a) > 0 ? b : a;
}

// Runs the command line in a hidden console and shows its output until the output has ended
// (see the top of the file), the time limit has passed, or the installer is being ended (the
// child and what it started are then ended too).
void RunCaptured(TCHAR *commandLine, TCHAR *directory, const ExecOptions &options, HWND hwndParent,
                 HWND listView)
{
    ExecPipes pipes;
    if (!MakePipes(pipes))
        return;

    if (directory[0] == 0) {
        DWORD length = GetCurrentDirectory(kStringBuffer, directory);
        if (length == 0 || length >= static_cast<DWORD>(kStringBuffer))
            directory[0] = 0; // did not fit: the child inherits the directory all the same
    }

    UniqueHandle job = ExecJob();
    PROCESS_INFORMATION child;
    if (!StartChild(commandLine, directory, pipes, job.get(), &child)) {
        ShowStartFailure(listView, commandLine, GetLastError());
        return; // the job is empty: closing it ends nothing
    }
    const DWORD started = GetTickCount();
    CloseHandle(child.hThread);
    // Without a write end of the output pipe left here, the pipe breaks once the child and
    // everything that inherited its handles have ended. The input writer goes too: nothing is
    // ever written, and a command that reads its input (PAUSE, set /p) then sees the end of it
    // instead of waiting for ever.
    pipes.CloseChildSide();
    pipes.runnerWriter.reset();

    // Each drained block then reaches the list as one message, not one per line.
    DetailListHook hook(listView);
    ConsoleOutput output(listView, options.ansiOutput ? GetACP() : GetOEMCP());
    const ExtraParameters *extra = CallFrame.extra;
    DWORD wait = 1;
    bool childEnded = false;
    DWORD endedAt = 0;
    bool ended = false; // by the runner: the installer is being ended, or the time limit passed
    bool timedOut = false;
    for (;;) {
        unsigned long long before = output.Received();
        bool closed = false;
        if (DrainPipe(pipes.runnerReader.get(), output, GetProcessHeap(), &closed))
            break; // an unexpected read failure
        if (childEnded && (closed || GetTickCount() - Later(endedAt, output.LastArrival()) >= kAfterEndQuietMilliseconds))
            break;
        wait = output.Received() != before ? kBusyPollMilliseconds : wait * 2;
        if (wait > kPollMilliseconds)
            wait = kPollMilliseconds;
        if (output.Holding()) {
            DWORD quiet = GetTickCount() - output.LastArrival();
            if (quiet >= kQuietMilliseconds)
                output.EndLine(false);
            else if (wait > kQuietMilliseconds - quiet)
                wait = kQuietMilliseconds - quiet;
        }
        if (options.timeoutMilliseconds != 0) {
            DWORD spent = GetTickCount() - started;
            if (spent >= options.timeoutMilliseconds) {
                timedOut = true;
            } else if (wait > options.timeoutMilliseconds - spent) {
                wait = options.timeoutMilliseconds - spent;
            }
        }
        if (timedOut || InstallerAborted(hwndParent, extra)) {
            if (!job || !TerminateJobObject(job.get(), 1))
                TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, kPollMilliseconds);
            DrainPipe(pipes.runnerReader.get(), output); // what they wrote before they were ended
            ended = true;
            break;
        }
        if (childEnded) {
            DWORD quiet = GetTickCount() - Later(endedAt, output.LastArrival());
            if (quiet < kAfterEndQuietMilliseconds && wait > kAfterEndQuietMilliseconds - quiet)
                wait = kAfterEndQuietMilliseconds - quiet;
            Sleep(wait);
        } else if (WaitForSingleObject(child.hProcess, wait) == WAIT_OBJECT_0) {
            childEnded = true;
            endedAt = GetTickCount();
            wait = 1; // its last writes are read at once
        }
    }
    output.EndLine(true);
    if (timedOut) {
        TCHAR line[128];
        wsprintf(line, TEXT("Ended after the time limit of %lu ms"), options.timeoutMilliseconds);
        InsertDetailItem(listView, line);
    }

    CloseHandle(child.hProcess);
    ReleaseExecJob(std::move(job), ended);
}

} // namespace

// exec([options,] command line, working directory): runs a console program, or wraps a command
// of the command interpreter in "cmd.exe /C", and shows what it writes in the detail list.
// Options before the command line, as nsExec takes them: /TIMEOUT=ms ends the child and all it
// started after that long; /ANSI reads the output in the ANSI code page instead of the OEM one
// (/OEM, nsExec's name for the default, is taken too).
// Reports nothing: $0 is never written. A command line or a directory that does not fit its
// buffer whole runs nothing; one line of the list says so, as it names a program that cannot
// start.
VEXSETUP_EXPORT(exec)
{
    RecordFrame(stringSize, variables, stackTop, extra);
    TCHAR commandLine[kStringBuffer] = TEXT("");
    TCHAR directory[kStringBuffer] = TEXT("");
    ExecOptions options;
    bool commandCut = false;
    bool directoryCut = false;
    PopString(commandLine, &commandCut);
    for (int i = 0; i < kMostExecOptions && !commandCut && ReadExecOption(commandLine, &options); ++i) {
        commandLine[0] = 0;
        PopString(commandLine, &commandCut);
    }
    PopString(directory, &directoryCut);

    HWND listView = FindPageControl(hwndParent, TEXT("SysListView32"));
    if (commandLine[0] == 0)
        return; // nothing to run (an empty stack), and no program to name

    TCHAR token[kStringBuffer];
    ZeroMemory(token, sizeof token);
    FirstToken(commandLine, token);
    bool wrap = IsShellBuiltin(token);
    if (commandCut || (wrap && !FitsShellWrap(commandLine))) {
        InsertDetailItem(listView, TEXT("Not run: the command line is longer than 1023 characters"));
        return;
    }
    if (directoryCut) {
        InsertDetailItem(listView, TEXT("Not run: the working directory is longer than 1023 characters"));
        return;
    }
    if (wrap)
        WrapForShell(commandLine);

    RunCaptured(commandLine, directory, options, hwndParent, listView);
}
