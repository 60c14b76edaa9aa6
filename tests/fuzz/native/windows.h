// A native stand-in for the few parts of <windows.h> that the pure pieces and the archive core
// (zip/) use, so that they build with clang on Linux for fuzzing and the native tests. Written from what those pieces call, no more: the
// types, the constants, and the code-page functions, which model a single-byte code page
// (1252) or a double-byte one (932) as chosen by NativeSetCodePage (native_win32.h). Files
// and pipes are in-memory streams whose reads arrive in chunks the fuzzer chooses; the one
// list view records the lines inserted into it. The fuzz build compiles with -fshort-wchar,
// so WCHAR is a UTF-16 unit as on Windows.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

// The native build is 64-bit, laid out as the amd64 plug-in is.
#if defined(__x86_64__) && !defined(_WIN64)
#define _WIN64 1
#endif

#define __cdecl
#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef unsigned char BOOLEAN;
typedef unsigned long ULONG;
typedef void *PVOID;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef struct NativeWindow *HWND;
typedef struct NativeModule *HMODULE;
typedef struct NativeLocal *HLOCAL;
typedef void *HGLOBAL;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef DWORD LCID;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;

#ifdef UNICODE
typedef WCHAR TCHAR;
#define TEXT(text) L##text
#else
typedef char TCHAR;
#define TEXT(text) text
#endif

#define TRUE 1
#define FALSE 0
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
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

typedef enum { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;

// The slim lock and condition variable: one pointer each, as on Windows.
typedef struct {
    void *Ptr;
} SRWLOCK, *PSRWLOCK;
typedef struct {
    void *Ptr;
} CONDITION_VARIABLE, *PCONDITION_VARIABLE;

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
#define ERROR_DIRECTORY 267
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
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_READ_FAULT 30
#define ERROR_NO_UNICODE_TRANSLATION 1113

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_HIDDEN 0x02
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_BEGIN 0
#define MOVEFILE_REPLACE_EXISTING 1
#define MOVEFILE_WRITE_THROUGH 8
#define INFINITE 0xFFFFFFFFu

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

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x08
#define LOCALE_INVARIANT 0x007F
#define LCMAP_UPPERCASE 0x200
#define WC_NO_BEST_FIT_CHARS 0x400
#define HEAP_ZERO_MEMORY 8
#define WM_SETREDRAW 0x000B
#define GWLP_WNDPROC (-4)
#define QS_ALLINPUT 0x04FF
#define HIWORD(value) (static_cast<WORD>((static_cast<uintptr_t>(value) >> 16) & 0xFFFF))
#define CALLBACK
typedef intptr_t LONG_PTR;
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
#define IS_HIGH_SURROGATE(c) ((c) >= 0xD800 && (c) <= 0xDBFF)
#define IS_LOW_SURROGATE(c) ((c) >= 0xDC00 && (c) <= 0xDFFF)
#define ZeroMemory(target, size) memset((target), 0, (size))

#ifdef UNICODE
#define lstrcpyn lstrcpynW
#define SendMessage SendMessageW
#define GetWindowLongPtr GetWindowLongPtrW
#define CallWindowProc CallWindowProcW
#define FindWindowEx FindWindowExW
#define RegisterWindowMessage RegisterWindowMessageW
#else
#define lstrcpyn lstrcpynA
#define SendMessage SendMessageA
#define GetWindowLongPtr GetWindowLongPtrA
#define CallWindowProc CallWindowProcA
#define FindWindowEx FindWindowExA
#define RegisterWindowMessage RegisterWindowMessageA
#endif

// Code pages.
BOOL IsDBCSLeadByte(BYTE c);
LPSTR CharNextA(LPCSTR p);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
int CompareStringA(LCID locale, DWORD flags, LPCSTR a, int aLength, LPCSTR b, int bLength);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int aLength, LPCWSTR b, int bLength);
BOOL CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length);
LPSTR lstrcpynA(LPSTR target, LPCSTR source, int size);
LPWSTR lstrcpynW(LPWSTR target, LPCWSTR source, int size);
UINT GetACP();
UINT GetOEMCP();
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c);
// Decoding in the model: a byte below 0x80 is itself, any other single byte U+0100 + byte, a
// double-byte character U+4E00 + (its two bytes mod 0x5000), a lead byte at the end U+30FB.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int length, LPWSTR wide, int wideLength);
// Encoding in the model: units below 0x80 are themselves, any other "?".
int LCMapStringW(LCID locale, DWORD flags, LPCWSTR source, int sourceLength, LPWSTR target, int targetLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR bytes, int length,
                        LPCSTR defaultChar, BOOL *usedDefault);

// Memory.
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, size_t size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HGLOBAL GlobalFree(HGLOBAL memory);

// Windows: one list view (NativeListView in native_win32.h); no other window exists.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
// The list's procedure is the message model itself.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetQueueStatus(UINT flags); // nothing ever waits
HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title);
HWND FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR title);
DWORD GetWindowThreadProcessId(HWND window, DWORD *process);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId(); // the list's thread: the list is always the caller's own
UINT RegisterWindowMessageA(LPCSTR name);
UINT RegisterWindowMessageW(LPCWSTR name);

// Errors.
DWORD GetLastError();
void SetLastError(DWORD error);
DWORD FormatMessageA(DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer,
                     DWORD size, void *arguments);
HLOCAL LocalFree(void *memory);

// Files: in-memory streams only (see native_win32.h). No path names a file: look-ups and opens
// by path fail with ERROR_FILE_NOT_FOUND (the archive core reads files through zip/zipio.h,
// held in memory here), and the calls only a file opened by path can get fail the same way.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void *security, DWORD creation,
                   DWORD attributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void *security, DWORD creation,
                   DWORD attributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *got, void *overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *done, void *overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL CloseHandle(HANDLE handle);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void *data);
DWORD GetFileAttributesA(LPCSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *data);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileTime(HANDLE file, FILETIME *creation, FILETIME *access, FILETIME *lastWrite);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER to, LARGE_INTEGER *now, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);
// The path itself: every path counts as full already.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR *filePart);
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *filePart);

// The threads: a lock and condition on futexes.
void AcquireSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD milliseconds, ULONG flags);
void WakeAllConditionVariable(PCONDITION_VARIABLE condition);
// A pipe is a stream too: what is available is the next piece.
BOOL PeekNamedPipe(HANDLE pipe, void *buffer, DWORD size, DWORD *read, DWORD *available, DWORD *left);

// Time: UTC with a bias the fuzzer may set; a tick count that stands still.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local);
BOOL FileTimeToSystemTime(const FILETIME *time, SYSTEMTIME *system);
void GetSystemTimeAsFileTime(FILETIME *now);
LONG CompareFileTime(const FILETIME *a, const FILETIME *b);
