// The native <windows.h> stand-in's functions (see windows.h beside this file).
#include "native_win32.h"

#include <commctrl.h>
#include <ntsecapi.h>

#include <linux/futex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Answers Windows API calls from process memory and a few Linux calls. The Native controls set the
// code page, the time bias and the list items, which the text, time and window functions read from
// globals without a lock. File and pipe calls cast the handle to a heap Stream made by
// NativeOpenStream, which lives until CloseHandle. List insertions arrive by SendMessage or
// through the window procedure and end in ListViewMessage. The lock and condition functions keep
// their whole state in the caller's own structure and call the kernel only to sleep or to wake
// sleepers.
unsigned g_codePage = 1252;
thread_local DWORD g_lastError = 0; // per thread, as on Windows
int g_biasMinutes = 0;

std::vector<std::u16string> g_listItems;

// What a stream HANDLE points to. pos never passes data.size(), so the subtraction in ReadFile and
// PeekNamedPipe cannot wrap. nextChunk counts the sizes used up and stops at chunks.size().
struct Stream {
    std::string data;
    std::vector<size_t> chunks;
    size_t pos = 0;
    size_t nextChunk = 0;
};

bool IsLead(BYTE c)
{
    return g_codePage == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// ASCII letters in both code pages; in 1252 also the Latin-1 small letters.
BYTE Upper(BYTE c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<BYTE>(c - 'a' + 'A');
    // Small letters lie 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the division
    // sign, not a letter, and 0xFF stays because its capital is not 0x20 below it. In 932 the
    // bytes 0xE0 to 0xFC are lead bytes and must not change.
    if (g_codePage == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<BYTE>(c - 0x20);
    return c;
}

// Works on a copy, so the caller's text stays as it was. The length never changes, and an embedded
// NUL is kept.
std::string UpperCased(const char *text, size_t length)
{
    std::string s(text, length);
    CharUpperBuffA(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

} // namespace

void NativeSetCodePage(unsigned codePage)
{
    g_codePage = codePage;
}

void NativeSetLocalBias(int minutes)
{
    g_biasMinutes = minutes;
}

HANDLE NativeOpenStream(const std::string &data, const std::vector<size_t> &chunks)
{
    Stream *stream = new Stream;
    stream->data = data;
    stream->chunks = chunks;
    return stream;
}

BOOL IsDBCSLeadByte(BYTE c)
{
    return IsLead(c);
}

UINT GetACP()
{
    return g_codePage;
}

UINT GetOEMCP()
{
    return g_codePage == 932 ? 932 : 850;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c)
{
    // An explicit 932 is double-byte whatever page is chosen; only CP_ACP and CP_OEMCP follow
    // g_codePage. Any other number is single-byte.
    return (codePage == 932 || ((codePage == CP_ACP || codePage == CP_OEMCP) && g_codePage == 932)) &&
           ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

namespace {

// UTF-8 as the system reads it: false for a byte sequence that is no UTF-8. (UTF-16 units in a
// vector: the C++ library's std::wstring is built for 32-bit wchar_t.)
bool DecodeUtf8(const char *bytes, size_t n, std::vector<uint16_t> &units)
{
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9 || i + more >= n)
            return false;
        uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (size_t k = 1; k <= more; ++k) {
            unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            code = code << 6 | (t & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(code));
        }
        i += more + 1;
    }
    return true;
}

std::string EncodeUtf8(const wchar_t *wide, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t code = static_cast<uint16_t>(wide[i]);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && (wide[i + 1] & 0xFC00) == 0xDC00) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR bytes, int length, LPWSTR wide, int wideLength)
{
    size_t n = length < 0 ? strlen(bytes) + 1 : static_cast<size_t>(length);
    if (codePage == CP_UTF8) {
        std::vector<uint16_t> units;
        if (!DecodeUtf8(bytes, n, units)) {
            SetLastError(1113); // ERROR_NO_UNICODE_TRANSLATION
            return 0;
        }
        if (wideLength > 0) {
            if (units.size() > static_cast<size_t>(wideLength)) {
                SetLastError(122);
                return 0;
            }
            memcpy(wide, units.data(), units.size() * sizeof(uint16_t));
        }
        return static_cast<int>(units.size());
    }
    int units = 0;
    for (size_t i = 0; i < n; ++i) {
        BYTE c = static_cast<BYTE>(bytes[i]);
        WCHAR unit;
        if (IsDBCSLeadByteEx(codePage, c)) {
            if (i + 1 < n) {
                unit = static_cast<WCHAR>(0x4E00 + ((c << 8 | static_cast<BYTE>(bytes[i + 1])) % 0x5000));
                ++i;
            } else {
                unit = 0x30FB;
            }
        } else {
            unit = static_cast<WCHAR>(c < 0x80 ? c : 0x100 + c);
        }
        if (wideLength > 0) {
            if (units >= wideLength) {
                SetLastError(122); // ERROR_INSUFFICIENT_BUFFER
                return 0;
            }
            wide[units] = unit;
        }
        ++units;
    }
    return units;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR bytes, int length, LPCSTR,
                        BOOL *usedDefault)
{
    size_t n = wideLength < 0 ? wcslen(wide) + 1 : static_cast<size_t>(wideLength);
    if (codePage == CP_UTF8) {
        std::string out = EncodeUtf8(wide, n);
        if (length > 0) {
            if (out.size() > static_cast<size_t>(length)) {
                SetLastError(122);
                return 0;
            }
            memcpy(bytes, out.data(), out.size());
        }
        return static_cast<int>(out.size());
    }
    if (usedDefault != nullptr)
        *usedDefault = FALSE;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        if (wide[i] >= 0x80 && usedDefault != nullptr)
            *usedDefault = TRUE;
        if (length > 0) {
            if (count >= length) {
                SetLastError(122);
                return 0;
            }
            bytes[count] = c;
        }
        ++count;
    }
    return count;
}

int LCMapStringW(LCID, DWORD flags, LPCWSTR source, int sourceLength, LPWSTR target, int targetLength)
{
    size_t n = sourceLength < 0 ? wcslen(source) + 1 : static_cast<size_t>(sourceLength);
    // A targetLength of 0 asks for the size needed, which counts the terminator when sourceLength
    // is negative.
    if (targetLength == 0)
        return static_cast<int>(n);
    if (static_cast<size_t>(targetLength) < n) {
        SetLastError(122);
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        WCHAR c = source[i];
        // Only a to z change, and only with LCMAP_UPPERCASE; everything else is copied, so the
        // length stays the same.
        target[i] = (flags & LCMAP_UPPERCASE) && c >= L'a' && c <= L'z' ? static_cast<WCHAR>(c - 32) : c;
    }
    return static_cast<int>(n);
}

LPSTR CharNextA(LPCSTR p)
{
    if (*p == '\0')
        return const_cast<LPSTR>(p);
    // A lead byte right before the terminator counts as one character. Stepping by two there would
    // carry the caller past the end of the string.
    if (IsLead(static_cast<BYTE>(*p)) && p[1] != '\0')
        return const_cast<LPSTR>(p + 2);
    return const_cast<LPSTR>(p + 1);
}

DWORD CharUpperBuffA(LPSTR text, DWORD length)
{
    for (DWORD i = 0; i < length; ++i) {
        BYTE c = static_cast<BYTE>(text[i]);
        // The trail byte must be skipped because it can have the value of an ASCII letter: in 932,
        // 0x83 0x61 would turn into 0x83 0x41, another character.
        if (IsLead(c) && i + 1 < length) {
            ++i; // a double-byte character has no case here
            continue;
        }
        text[i] = static_cast<char>(Upper(c));
    }
    return length;
}

int CompareStringA(LCID, DWORD flags, LPCSTR a, int aLength, LPCSTR b, int bLength)
{
    size_t na = aLength < 0 ? strlen(a) : static_cast<size_t>(aLength);
    size_t nb = bLength < 0 ? strlen(b) : static_cast<size_t>(bLength);
    std::string x = flags & NORM_IGNORECASE ? UpperCased(a, na) : std::string(a, na);
    std::string y = flags & NORM_IGNORECASE ? UpperCased(b, nb) : std::string(b, nb);
    // Compares by unsigned byte value, not by language order, and a prefix sorts before the longer
    // text. With NORM_IGNORECASE "abc" against "ABD" gives CSTR_LESS_THAN. The result is never 0,
    // the value that means failure on Windows.
    int c = x.compare(y);
    return c < 0 ? CSTR_LESS_THAN : c == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

int lstrcmpiA(LPCSTR a, LPCSTR b)
{
    int c = CompareStringA(0, NORM_IGNORECASE, a, -1, b, -1);
    return c == CSTR_LESS_THAN ? -1 : c == CSTR_EQUAL ? 0 : 1;
}

int CompareStringW(LCID, DWORD flags, LPCWSTR a, int aLength, LPCWSTR b, int bLength)
{
    size_t na = aLength < 0 ? wcslen(a) : static_cast<size_t>(aLength);
    size_t nb = bLength < 0 ? wcslen(b) : static_cast<size_t>(bLength);
    auto fold = [flags](wchar_t c) {
        return (flags & NORM_IGNORECASE) && c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    };
    for (size_t i = 0; i < na && i < nb; ++i) {
        wchar_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return na < nb ? CSTR_LESS_THAN : na == nb ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

BOOL CharToOemBuffA(LPCSTR source, LPSTR target, DWORD length)
{
    // 932's OEM code page is itself; 1252's (850) differs only above 0x7F, which the pieces
    // pass through without looking at: the model keeps every byte.
    memmove(target, source, length);
    return TRUE;
}

LPSTR lstrcpynA(LPSTR target, LPCSTR source, int size)
{
    if (size <= 0)
        return target;
    int i = 0;
    // Stops one short of size to leave room for the terminator: size 4 turns "abcdef" into "abc".
    // With a size of 0 or less the target is not touched at all.
    for (; i < size - 1 && source[i] != '\0'; ++i)
        target[i] = source[i];
    target[i] = '\0';
    return target;
}

LPWSTR lstrcpynW(LPWSTR target, LPCWSTR source, int size)
{
    if (size <= 0)
        return target;
    int i = 0;
    for (; i < size - 1 && source[i] != 0; ++i)
        target[i] = source[i];
    target[i] = 0;
    return target;
}

// WCHAR is 16 bits in this build (-fshort-wchar); the C library's wcslen counts 32-bit units.
extern "C" size_t wcslen(const wchar_t *text) noexcept
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

DWORD GetLastError()
{
    return g_lastError;
}

void SetLastError(DWORD error)
{
    g_lastError = error;
}

// A result of 0 means that nothing was formatted: the buffer argument is left unwritten, so a
// caller needs its own text for the error.
DWORD FormatMessageA(DWORD, const void *, DWORD, DWORD, LPSTR, DWORD, void *)
{
    return 0; // no message tables here
}

HLOCAL LocalFree(void *memory)
{
    free(memory);
    return nullptr;
}

HANDLE CreateFileA(LPCSTR, DWORD, DWORD, void *, DWORD, DWORD, HANDLE)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void *, DWORD, DWORD, HANDLE)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// The end of the data is a successful read of 0 bytes, not an error; only PeekNamedPipe reports a
// broken pipe. The got pointer must not be null.
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *got, void *)
{
    Stream *stream = static_cast<Stream *>(file);
    size_t n = std::min<size_t>(count, stream->data.size() - stream->pos);
    // Each call uses up one size, even if count is smaller; the unused part of that size is not
    // carried over. With 10 bytes, sizes {3, 0} and a count of 8, the reads give 3, 1, 6 and then
    // 0 bytes.
    if (stream->nextChunk < stream->chunks.size())
        n = std::min(n, std::max<size_t>(stream->chunks[stream->nextChunk++], 1));
    memcpy(buffer, stream->data.data() + stream->pos, n);
    stream->pos += n;
    *got = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WriteFile(HANDLE, const void *, DWORD, DWORD *, void *)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    size->QuadPart = static_cast<int64_t>(static_cast<Stream *>(file)->data.size());
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    // The handle must come from NativeOpenStream and be closed once. The INVALID_HANDLE_VALUE that
    // CreateFileA returns is not a Stream and must not get here.
    delete static_cast<Stream *>(handle);
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, void *, DWORD, DWORD *, DWORD *available, DWORD *)
{
    Stream *stream = static_cast<Stream *>(pipe);
    size_t n = stream->data.size() - stream->pos;
    // Looks at the next size without using it up, so repeated peeks agree and the next ReadFile
    // with a large enough count gets exactly this many bytes. Taking 0 as 1 means that n is 0 only
    // at the end of the data.
    if (stream->nextChunk < stream->chunks.size())
        n = std::min(n, std::max<size_t>(stream->chunks[stream->nextChunk], 1));
    if (n == 0 && stream->pos == stream->data.size()) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    *available = static_cast<DWORD>(n);
    return TRUE;
}

HANDLE GetProcessHeap()
{
    // Only a non-null marker: HeapAlloc and HeapFree ignore it, and it must not be dereferenced.
    return reinterpret_cast<HANDLE>(1);
}

LPVOID HeapAlloc(HANDLE, DWORD flags, size_t size)
{
    // A size of 0 still allocates one byte, so a null result always means failure. The block comes
    // from the C heap, which is why HeapFree can hand it to free.
    return flags & HEAP_ZERO_MEMORY ? calloc(size ? size : 1, 1) : malloc(size ? size : 1);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID memory)
{
    free(memory);
    return TRUE;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    free(memory);
    return nullptr;
}

HWND NativeListView()
{
    // A made-up value that is only compared, never dereferenced.
    return reinterpret_cast<HWND>(0x1000);
}

std::vector<std::u16string> &NativeListItems()
{
    // Gives out the list itself, not a copy. Items stay from one call to the next until the caller
    // clears them.
    return g_listItems;
}

namespace {

LRESULT ListViewMessage(UINT message, WPARAM, LPARAM lParam)
{
    switch (message) {
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(g_listItems.size());
    case LVM_INSERTITEMA:
    case LVM_INSERTITEMW: {
        // The message decides which of the two views of lParam is valid; only that one is read.
        // Its pszText must point to a terminated string.
        const LVITEMA *a = reinterpret_cast<const LVITEMA *>(lParam);
        const LVITEMW *w = reinterpret_cast<const LVITEMW *>(lParam);
        int index = message == LVM_INSERTITEMA ? a->iItem : w->iItem;
        std::u16string text;
        if (message == LVM_INSERTITEMA) {
            // The cast through BYTE stops sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
            for (const char *p = a->pszText; *p != '\0'; ++p)
                text += static_cast<char16_t>(static_cast<BYTE>(*p));
        } else {
            for (const WCHAR *p = w->pszText; *p != 0; ++p)
                text += static_cast<char16_t>(*p);
        }
        // A negative index or one past the end appends. With 3 items, index 7 inserts at 3, and 3
        // is returned as the real position.
        size_t at = index < 0 || static_cast<size_t>(index) > g_listItems.size() ? g_listItems.size()
                                                                                   : static_cast<size_t>(index);
        g_listItems.insert(g_listItems.begin() + at, text);
        return static_cast<LRESULT>(at);
    }
    default:
        return 0;
    }
}

} // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return window == NativeListView() ? ListViewMessage(message, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return window == NativeListView() ? ListViewMessage(message, wParam, lParam) : 0;
}

namespace {

LRESULT CALLBACK ListViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message number, not the function called, tells ANSI from wide text, so one procedure
    // serves both forms of GetWindowLongPtr and CallWindowProc.
    return SendMessageW(window, message, wParam, lParam);
}

} // namespace

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    return GetWindowLongPtrW(window, index);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    return window == NativeListView() && index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(&ListViewProcedure) : 0;
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

DWORD GetQueueStatus(UINT)
{
    return 0;
}

BOOL IsWindow(HWND window)
{
    return window == NativeListView();
}

HWND FindWindowExA(HWND, HWND, LPCSTR, LPCSTR)
{
    return nullptr;
}

HWND FindWindowExW(HWND, HWND, LPCWSTR, LPCWSTR)
{
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND, DWORD *process)
{
    if (process != nullptr)
        *process = 1;
    // Must match GetCurrentThreadId, as the 1 above must match GetCurrentProcessId, so that the
    // list appears to belong to the calling thread.
    return 1;
}

DWORD GetCurrentProcessId()
{
    return 1;
}

DWORD GetCurrentThreadId()
{
    return 1;
}

UINT RegisterWindowMessageA(LPCSTR)
{
    // Every name gets the same number, the first of the range Windows keeps for registered
    // messages. The wide form must return it too.
    return 0xC000;
}

UINT RegisterWindowMessageW(LPCWSTR)
{
    return 0xC000;
}

DWORD GetTickCount()
{
    // The difference between two readings is always 0, so a time limit measured with it never runs
    // out.
    return 0;
}

BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local)
{
    uint64_t t = (static_cast<uint64_t>(utc->dwHighDateTime) << 32) | utc->dwLowDateTime;
    // One minute is 600000000 ticks of 100 ns. A negative bias becomes a large unsigned number,
    // and the wrapping addition then subtracts. Going below tick 0 sets the top bit, which
    // FileTimeToSystemTime refuses.
    t += static_cast<uint64_t>(static_cast<int64_t>(g_biasMinutes) * 600000000LL);
    local->dwLowDateTime = static_cast<DWORD>(t);
    local->dwHighDateTime = static_cast<DWORD>(t >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME *time, SYSTEMTIME *system)
{
    uint64_t t = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    if (t >= 0x8000000000000000ULL)
        return FALSE;
    uint64_t seconds = t / 10000000;
    int64_t days = static_cast<int64_t>(seconds / 86400);
    uint64_t rest = seconds % 86400;
    // Days since 1601-01-01 to a civil date (Howard Hinnant's civil_from_days, whose day 0 is
    // 0000-03-01; 1601-01-01 is day 584694 after it).
    int64_t z = days + 584694;
    // Years are counted from 1 March here, so a leap day falls at the end of its year. For t = 0,
    // z is 584694, era 4, doe 306, yoe 0, y 1600, doy 306 and mp 10, which gives d = 1 and m = 1.
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the previous March-based year, so they add one: 1600
    // becomes 1601 for t = 0.
    system->wYear = static_cast<WORD>(y + (m <= 2));
    system->wMonth = static_cast<WORD>(m);
    system->wDay = static_cast<WORD>(d);
    system->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    system->wHour = static_cast<WORD>(rest / 3600);
    system->wMinute = static_cast<WORD>(rest / 60 % 60);
    system->wSecond = static_cast<WORD>(rest % 60);
    system->wMilliseconds = static_cast<WORD>(t / 10000 % 1000);
    return TRUE;
}

// Only the cross-thread insertion gives way with it, and no list here belongs to another
// thread: nothing to wait for.
void Sleep(DWORD)
{
}

BOOL GetFileAttributesExA(LPCSTR, GET_FILEEX_INFO_LEVELS, void *)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

DWORD GetFileAttributesA(LPCSTR)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR, GET_FILEEX_INFO_LEVELS, void *)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

DWORD GetFileAttributesW(LPCWSTR)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileTime(HANDLE, FILETIME *, FILETIME *, FILETIME *)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Fails for streams too, so they can only be read forward.
BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER *, DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL SetEndOfFile(HANDLE)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL FlushFileBuffers(HANDLE)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL MoveFileExW(LPCWSTR, LPCWSTR, DWORD)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

BOOL DeleteFileW(LPCWSTR)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR *filePart)
{
    size_t n = strlen(path);
    if (filePart != nullptr)
        *filePart = nullptr;
    // When size is too small, the result counts the terminator and nothing is copied; on success
    // it does not. For "a.zip", size 5 returns 6 and size 6 returns 5.
    if (n + 1 > size)
        return static_cast<DWORD>(n + 1);
    memcpy(buffer, path, n + 1);
    return static_cast<DWORD>(n);
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR *filePart)
{
    size_t n = wcslen(path);
    if (filePart != nullptr)
        *filePart = nullptr;
    if (n + 1 > size)
        return static_cast<DWORD>(n + 1);
    memcpy(buffer, path, (n + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(n);
}

void GetSystemTimeAsFileTime(FILETIME *now)
{
    timespec t;
    // This clock counts from 1970-01-01, which is 134774 days, or 11644473600 seconds, after
    // 1601-01-01.
    clock_gettime(CLOCK_REALTIME, &t);
    // 100-ns ticks since 1601-01-01.
    uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL +
                     static_cast<uint64_t>(t.tv_nsec) / 100;
    now->dwLowDateTime = static_cast<DWORD>(ticks);
    now->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

LONG CompareFileTime(const FILETIME *a, const FILETIME *b)
{
    uint64_t x = static_cast<uint64_t>(a->dwHighDateTime) << 32 | a->dwLowDateTime;
    uint64_t y = static_cast<uint64_t>(b->dwHighDateTime) << 32 | b->dwLowDateTime;
    return x < y ? -1 : x > y ? 1 : 0;
}

BOOLEAN RtlGenRandom(PVOID buffer, ULONG length)
{
    // A partial fill counts as failure as well as an error, so the buffer is fully random only
    // when this returns TRUE.
    return getrandom(buffer, length, 0) == static_cast<ssize_t>(length);
}

// The slim lock on a futex in the low half of its pointer: 0 free, 1 held, 2 held with threads
// waiting (Drepper's "Futexes Are Tricky", mutex 2). The condition is a futex counter of wake-ups.
namespace {

// A zeroed structure is a free lock or a fresh counter, so neither needs a call to set it up.
std::atomic<int32_t> &Word(void *&slot)
{
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "a futex word is 32 bits");
    return *reinterpret_cast<std::atomic<int32_t> *>(&slot);
}

void FutexWait(std::atomic<int32_t> &word, int32_t expected)
{
    // The kernel sleeps only if the word still holds expected, checked in one step with going to
    // sleep, so a change just before is not missed. It can also return early, for instance on a
    // signal, so callers must not take a return as proof of a wake-up.
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<int32_t> &word, int count)
{
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace

void AcquireSRWLockExclusive(PSRWLOCK lock)
{
    std::atomic<int32_t> &word = Word(lock->Ptr);
    int32_t state = 0;
    // The uncontended case: 0 becomes 1 with no system call. On failure state receives the value
    // found, 1 or 2. The lock is not recursive: a thread that takes it twice waits for itself.
    if (word.compare_exchange_strong(state, 1, std::memory_order_acquire))
        return;
    // Marks the lock as waited for, so that the holder's release will wake someone. If the holder
    // let go in the meantime the exchange returns 0, and the lock is already ours.
    if (state != 2)
        state = word.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        FutexWait(word, 2);
        // Takes the lock as 2, not 1, because other threads may still be asleep and this one
        // cannot tell. With 1 the next release would wake nobody and they could sleep on; with 2
        // the worst case is one needless wake.
        state = word.exchange(2, std::memory_order_acquire);
    }
}

void ReleaseSRWLockExclusive(PSRWLOCK lock)
{
    std::atomic<int32_t> &word = Word(lock->Ptr);
    // The word becomes 0 before the wake, so the woken thread can take it. Only one is woken,
    // since only one can get the lock.
    if (word.exchange(0, std::memory_order_release) == 2)
        FutexWake(word, 1);
}

BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD, ULONG)
{
    std::atomic<int32_t> &wakeUps = Word(condition->Ptr);
    // Must be read before the lock is released. If seen is 4 and a wake-up raises the counter to 5
    // before the wait begins, FutexWait finds 5 instead of 4 and returns at once; read later, that
    // wake-up would be lost.
    int32_t seen = wakeUps.load(std::memory_order_relaxed);
    ReleaseSRWLockExclusive(lock);
    FutexWait(wakeUps, seen);
    AcquireSRWLockExclusive(lock);
    // The time limit is ignored and the result is always TRUE. It can return without a wake-up, so
    // the caller must test its condition again in a loop; the lock is held again by then.
    return TRUE;
}

void WakeAllConditionVariable(PCONDITION_VARIABLE condition)
{
    std::atomic<int32_t> &wakeUps = Word(condition->Ptr);
    // The counter must change before the wake: a thread about to sleep then sees a new value and
    // does not. Relaxed order is enough because the caller's data is passed on under the lock.
    wakeUps.fetch_add(1, std::memory_order_relaxed);
    FutexWake(wakeUps, INT_MAX);
}
