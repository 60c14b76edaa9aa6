// The binding to the engine library ZEZIRO32.DLL: one wrapper per library function, under the
// function's own name, looking the function up in EngineConnection.library on every call.
#pragma once

#include <windows.h>

// Engine, queue and request handles are 32-bit values; 0 is no handle.
typedef DWORD RevHandle;

// The library's address of name, or NULL after writing
// Function "name" does not exist in ZEZIRO32.DLL into $0.
FARPROC GetRevFunction(const char *name);

// Result 0 is success. A missing function calls nothing and gives 2001 (0 for the three column
// functions).
const int kRevMissing = 2001;

int RevInitializeApi();
int RevTerminateApi();
int RevCreateEngine(const char *engineName, const char *application, int mode, int flags, RevHandle *engine);
int RevCloseEngine(RevHandle engine);
int RevCreateQueue(RevHandle engine, const char *queueName, const char *application, const char *user,
                   const char *password, RevHandle *queue);
int RevCloseQueue(RevHandle queue);
int RevSendImm(RevHandle queue, const char *command, int first, int second, RevHandle *request, int *status);
int RevWait(RevHandle request, int *status);
int RevEndRequest(RevHandle request);
DWORD RevGetNumberOfColumns(RevHandle request);
DWORD RevGetSizeOfColumn(RevHandle request, DWORD column);
int RevGetValueOfColumn(RevHandle request, DWORD column, char *buffer, DWORD size);
