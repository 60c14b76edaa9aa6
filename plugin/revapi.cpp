/*
 * Forwards calls to the engine library, finding each function by name at the moment of the call.
 * Every wrapper goes through Lookup and GetRevFunction, which read the module from
 * EngineConnection and report a missing function in $0 by way of SetResult. RecordFrame must have
 * run first, since without a recorded variable block that message is dropped. A wrapper whose
 * function is missing returns a fallback value without entering the library.
 */
#include "revapi.h"

#include "engine.h"
#include "frame.h"


// The library's functions are stdcall (WINAPI; the 64-bit build has one convention only).
typedef int(WINAPI *RevNoArgsFn)();
typedef int(WINAPI *RevCreateEngineFn)(const char *, const char *, int, int, RevHandle *);
typedef int(WINAPI *RevHandleFn)(RevHandle);
typedef int(WINAPI *RevCreateQueueFn)(RevHandle, const char *, const char *, const char *, const char *, RevHandle *);
typedef int(WINAPI *RevSendImmFn)(RevHandle, const char *, int, int, RevHandle *, int *);
typedef int(WINAPI *RevWaitFn)(RevHandle, int *);
typedef DWORD(WINAPI *RevCountFn)(RevHandle);
typedef DWORD(WINAPI *RevSizeFn)(RevHandle, DWORD);
typedef int(WINAPI *RevValueFn)(RevHandle, DWORD, char *, DWORD);

#ifndef _WIN64
// What the library's stdcall functions take off the stack: 32-bit arguments only.
static_assert(sizeof(RevHandle) == 4 && sizeof(RevHandle *) == 4 && sizeof(const char *) == 4,
              "library arguments are 32 bits wide");
#endif

FARPROC GetRevFunction(const char *name)
{
    FARPROC function = nullptr;
    if (EngineConnection.library != nullptr) // no module: never the executable's own exports
        function = GetProcAddress(EngineConnection.library, name);
    if (function != nullptr)
        return function;
    TCHAR message[kStringBuffer];
    // %hs reads the name as single-byte text in both builds, which matches the char pointer that
    // GetProcAddress takes.
    wsprintf(message, TEXT("Function \"%hs\" does not exist in ZEZIRO32.DLL"), name);
    // Each failed lookup overwrites $0, so after several failures the last missing name is the one
    // left there.
    SetResult(0, message);
    return nullptr;
}

namespace {

// The typed address of a library function, looked up afresh.
template <typename Fn> Fn Lookup(const char *name)
{
    // Nothing checks Fn against the real export. With 32-bit stdcall the callee removes its
    // arguments, so a wrong parameter list would unbalance the stack.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetRevFunction(name)));
}

} // namespace

int RevInitializeApi()
{
    RevNoArgsFn fn = Lookup<RevNoArgsFn>("RevInitializeApi");
    return fn ? fn() : kRevMissing;
}

int RevTerminateApi()
{
    RevNoArgsFn fn = Lookup<RevNoArgsFn>("RevTerminateApi");
    return fn ? fn() : kRevMissing;
}

// When the function is missing, *engine is not written, so the caller must not rely on it after
// kRevMissing; the other wrappers with output pointers behave alike.
int RevCreateEngine(const char *engineName, const char *application, int mode, int flags, RevHandle *engine)
{
    RevCreateEngineFn fn = Lookup<RevCreateEngineFn>("RevCreateEngine");
    return fn ? fn(engineName, application, mode, flags, engine) : kRevMissing;
}

int RevCloseEngine(RevHandle engine)
{
    RevHandleFn fn = Lookup<RevHandleFn>("RevCloseEngine");
    return fn ? fn(engine) : kRevMissing;
}

int RevCreateQueue(RevHandle engine, const char *queueName, const char *application, const char *user,
                   const char *password, RevHandle *queue)
{
    RevCreateQueueFn fn = Lookup<RevCreateQueueFn>("RevCreateQueue");
    return fn ? fn(engine, queueName, application, user, password, queue) : kRevMissing;
}

int RevCloseQueue(RevHandle queue)
{
    RevHandleFn fn = Lookup<RevHandleFn>("RevCloseQueue");
    return fn ? fn(queue) : kRevMissing;
}

int RevSendImm(RevHandle queue, const char *command, int first, int second, RevHandle *request, int *status)
{
    RevSendImmFn fn = Lookup<RevSendImmFn>("RevSendImm");
    return fn ? fn(queue, command, first, second, request, status) : kRevMissing;
}

int RevWait(RevHandle request, int *status)
{
    RevWaitFn fn = Lookup<RevWaitFn>("RevWait");
    return fn ? fn(request, status) : kRevMissing;
}

int RevEndRequest(RevHandle request)
{
    RevHandleFn fn = Lookup<RevHandleFn>("RevEndRequest");
    return fn ? fn(request) : kRevMissing;
}

DWORD RevGetNumberOfColumns(RevHandle request)
{
    RevCountFn fn = Lookup<RevCountFn>("RevGetNumberOfColumns");
    // Zero stands both for a missing function and for a count of zero from the library; a loop
    // over the columns simply does not run.
    return fn ? fn(request) : 0;
}

DWORD RevGetSizeOfColumn(RevHandle request, DWORD column)
{
    RevSizeFn fn = Lookup<RevSizeFn>("RevGetSizeOfColumn");
    return fn ? fn(request, column) : 0;
}

int RevGetValueOfColumn(RevHandle request, DWORD column, char *buffer, DWORD size)
{
    RevValueFn fn = Lookup<RevValueFn>("RevGetValueOfColumn");
    // On the fallback path buffer keeps its earlier contents, not even a terminator is written.
    return fn ? fn(request, column, buffer, size) : 0;
}
