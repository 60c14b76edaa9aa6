#include "frame.h"

#include <string.h>

CallFrameRecord CallFrame;

namespace {

LVITEMA MakeDetailItem()
{
    LVITEMA item;
    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_TEXT;
    item.iItem = 9999; // past the end of any list the installer shows
    item.cchTextMax = 1024;
    return item;
}

} // namespace

LVITEMA DetailItem = MakeDetailItem();

namespace {

const int kVariableSlots = 25;

// Cuts a single-byte string to at most maxBytes bytes without splitting a double-byte character.
size_t FitLength(const char *text, size_t length, size_t maxBytes)
{
    if (length <= maxBytes)
        return length;
    size_t fit = 0;
    while (fit < maxBytes) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[fit])) ? 2 : 1;
        if (fit + step > maxBytes)
            break;
        fit += step;
    }
    return fit;
}

void CopyCut(char *target, size_t targetSize, const char *text)
{
    size_t n = FitLength(text, strlen(text), targetSize - 1);
    memcpy(target, text, n);
    target[n] = '\0';
}

#if VEXSETUP_WIDE_FRAME
// The UTF-16 frame converts with the system's ANSI code page here and nowhere else.
void Narrow(char *target, size_t targetSize, const WCHAR *text)
{
    int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        target[0] = '\0';
        return;
    }
    char *whole = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, needed));
    if (whole == nullptr) {
        target[0] = '\0';
        return;
    }
    WideCharToMultiByte(CP_ACP, 0, text, -1, whole, needed, nullptr, nullptr);
    CopyCut(target, targetSize, whole);
    HeapFree(GetProcessHeap(), 0, whole);
}

void Widen(WCHAR *target, size_t targetChars, const char *text)
{
    int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
        target[0] = L'\0';
        return;
    }
    WCHAR *whole = static_cast<WCHAR *>(HeapAlloc(GetProcessHeap(), 0, needed * sizeof(WCHAR)));
    if (whole == nullptr) {
        target[0] = L'\0';
        return;
    }
    MultiByteToWideChar(CP_ACP, 0, text, -1, whole, needed);
    size_t n = wcslen(whole);
    if (n > targetChars - 1) {
        n = targetChars - 1;
        if (n > 0 && IS_HIGH_SURROGATE(whole[n - 1]))
            --n; // never leave half a surrogate pair
    }
    memcpy(target, whole, n * sizeof(WCHAR));
    target[n] = L'\0';
    HeapFree(GetProcessHeap(), 0, whole);
}
#endif

} // namespace

void RecordFrame(int stringSize, void *variables, StackNode **stackTop)
{
    CallFrame.stringSize = stringSize;
    CallFrame.variables = variables;
    CallFrame.stackTop = stackTop;
}

int PopString(char *buffer)
{
    if (CallFrame.stackTop == nullptr)
        return 1;
    StackNode *node = *CallFrame.stackTop;
    if (node == nullptr)
        return 1;
#if VEXSETUP_WIDE_FRAME
    Narrow(buffer, kStringBuffer, reinterpret_cast<const WCHAR *>(node->text));
#else
    CopyCut(buffer, kStringBuffer, node->text);
#endif
    *CallFrame.stackTop = node->next;
    GlobalFree(node);
    return 0;
}

void SetResult(int index, const char *text)
{
    if (text == nullptr || index < 0 || index >= kVariableSlots)
        return;
    if (CallFrame.variables == nullptr || CallFrame.stringSize <= 0)
        return;
    size_t slotChars = static_cast<size_t>(CallFrame.stringSize);
#if VEXSETUP_WIDE_FRAME
    WCHAR *slot = static_cast<WCHAR *>(CallFrame.variables) + index * slotChars;
    Widen(slot, slotChars, text);
#else
    char *slot = static_cast<char *>(CallFrame.variables) + index * slotChars;
    CopyCut(slot, slotChars, text);
#endif
}

HWND FindPageControl(HWND hwndParent, const char *className)
{
    // Without a main window (a silent installer passes none) there is no page. FindWindowEx
    // with no parent would search the desktop, that is, other programs' windows.
    if (hwndParent == nullptr || !IsWindow(hwndParent))
        return nullptr;
    HWND page = FindWindowExA(hwndParent, nullptr, "#32770", nullptr);
    if (page == nullptr)
        return nullptr;
    HWND control = FindWindowExA(page, nullptr, className, nullptr);
    if (control == nullptr)
        return nullptr;
    DWORD owner = 0;
    GetWindowThreadProcessId(control, &owner);
    return owner == GetCurrentProcessId() ? control : nullptr;
}

void InsertDetailItem(HWND listView, const char *text)
{
    if (listView == nullptr)
        return;
    DetailItem.pszText = const_cast<char *>(text);
    SendMessageA(listView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&DetailItem));
}

void AddDetailLines(HWND listView, char *text)
{
    char *line = text;
    char previous = '\0';
    for (char *p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\r') {
            *p = '\0';
            InsertDetailItem(listView, line);
            line = p + 1;
        } else if (c == '\n') {
            if (previous != '\r') {
                *p = '\0';
                InsertDetailItem(listView, line);
            }
            line = p + 1;
        }
        previous = c;
    }
    InsertDetailItem(listView, line);
}
