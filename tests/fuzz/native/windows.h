// A native stand-in for the few parts of <windows.h> that the pure pieces use, so that they
// build with clang on Linux for fuzzing. Written from what those pieces call, no more: the
// types, the constants, and the code-page functions, which model a single-byte code page
// (1252) or a double-byte one (932) as chosen by NativeSetCodePage (native_win32.h). Files
// are in-memory streams whose reads arrive in chunks the fuzzer chooses.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uint64_t ULONGLONG;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef struct NativeWindow *HWND;
typedef struct NativeModule *HMODULE;
typedef struct NativeLocal *HLOCAL;
typedef struct NativeGlobal *HGLOBAL;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef intptr_t LRESULT;
typedef DWORD LCID;

#define TRUE 1
#define FALSE 0
#define WINAPI
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

typedef union {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    int64_t QuadPart;
} LARGE_INTEGER;

typedef struct {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_WRITE_PROTECT 19
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_BROKEN_PIPE 109
#define ERROR_BAD_PATHNAME 161
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_NO_DATA 232

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_HIDDEN 0x02
#define FILE_ATTRIBUTE_NORMAL 0x80

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x200
#define FORMAT_MESSAGE_FROM_HMODULE 0x800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x1000

#define LOCALE_USER_DEFAULT 0x400
#define NORM_IGNORECASE 1
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#define MAX_PATH 260

// Code pages.
BOOL IsDBCSLeadByte(BYTE c);
LPSTR CharNextA(LPCSTR p);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
int CompareStringA(LCID locale, DWORD flags, LPCSTR a, int aLength, LPCSTR b, int bLength);
BOOL CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length);
LPSTR lstrcpynA(LPSTR target, LPCSTR source, int size);

// Errors.
DWORD GetLastError();
void SetLastError(DWORD error);
DWORD FormatMessageA(DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer,
                     DWORD size, void *arguments);
HLOCAL LocalFree(void *memory);

// Files: in-memory streams only (see native_win32.h).
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void *security, DWORD creation,
                   DWORD attributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *got, void *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL CloseHandle(HANDLE handle);

// Time: UTC with a bias the fuzzer may set.
BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local);
BOOL FileTimeToSystemTime(const FILETIME *time, SYSTEMTIME *system);
