#include "frame.h"

#include <string.h>

CallFrameRecord CallFrame;

namespace {

LVITEM MakeDetailItem()
{
    LVITEM item;
    ZeroMemory(&item, sizeof item);
    item.mask = LVIF_TEXT;
    item.cchTextMax = 1024;
    return item;
}

const int kVariableSlots = 25;

void CopyCut(TCHAR *target, size_t targetChars, const TCHAR *text)
{
    size_t n = FitLength(text, _tcslen(text), targetChars - 1);
    memcpy(target, text, n * sizeof(TCHAR));
    target[n] = 0;
}

int ItemCount(HWND listView)
{
    return static_cast<int>(SendMessage(listView, LVM_GETITEMCOUNT, 0, 0));
}

// Inserts at index and returns the index of the next line.
int InsertAt(HWND listView, int index, const TCHAR *text)
{
    DetailItem.iItem = index;
    DetailItem.pszText = const_cast<TCHAR *>(text);
    int at = static_cast<int>(SendMessage(listView, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&DetailItem)));
    return at < 0 ? index : at + 1;
}

// Inserts at index as InsertAt does, through the list's own procedure: the message hooks of the
// list's thread are left out.
int InsertThrough(WNDPROC procedure, HWND listView, int index, const TCHAR *text)
{
    DetailItem.iItem = index;
    DetailItem.pszText = const_cast<TCHAR *>(text);
    int at = static_cast<int>(
        CallWindowProc(procedure, listView, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&DetailItem)));
    return at < 0 ? index : at + 1;
}

} // namespace

LVITEM DetailItem = MakeDetailItem();

bool (*ArmDetailListHook)() = nullptr;

size_t FitLength(const TCHAR *text, size_t length, size_t maxChars)
{
    if (length <= maxChars)
        return length;
#ifdef UNICODE
    size_t fit = maxChars;
    if (fit > 0 && IS_HIGH_SURROGATE(text[fit - 1]))
        --fit; // never leave half a surrogate pair
    return fit;
#else
    size_t fit = 0;
    while (fit < maxChars) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[fit])) ? 2 : 1;
        if (fit + step > maxChars)
            break;
        fit += step;
    }
    return fit;
#endif
}

void RecordFrame(int stringSize, void *variables, StackNode **stackTop, ExtraParameters *extra)
{
    CallFrame.stringSize = stringSize;
    CallFrame.variables = variables;
    CallFrame.stackTop = stackTop;
    CallFrame.extra = extra;
}

bool KeepLoadedUntilInstallerEnds(HMODULE plugin, PluginCallback callback)
{
    const ExtraParameters *extra = CallFrame.extra;
    if (extra == nullptr || extra->flags == nullptr || extra->flags->pluginApiVersion < kPluginApiWithCallbacks ||
        extra->registerPluginCallback == nullptr)
        return false;
    return extra->registerPluginCallback(plugin, callback) >= 0;
}

int PopString(TCHAR *buffer, bool *cut)
{
    if (cut != nullptr)
        *cut = false;
    if (CallFrame.stackTop == nullptr)
        return 1;
    StackNode *node = *CallFrame.stackTop;
    if (node == nullptr)
        return 1;
    if (cut != nullptr)
        *cut = _tcslen(node->text) > static_cast<size_t>(kStringBuffer - 1);
    CopyCut(buffer, kStringBuffer, node->text);
    *CallFrame.stackTop = node->next;
    GlobalFree(node);
    return 0;
}

void SetResult(int index, const TCHAR *text)
{
    if (text == nullptr || index < 0 || index >= kVariableSlots)
        return;
    if (CallFrame.variables == nullptr || CallFrame.stringSize <= 0)
        return;
    size_t slotChars = static_cast<size_t>(CallFrame.stringSize);
    CopyCut(static_cast<TCHAR *>(CallFrame.variables) + index * slotChars, slotChars, text);
}

HWND FindPageControl(HWND hwndParent, const TCHAR *className)
{
    // Without a main window (a silent installer passes none) there is no page. FindWindowEx
    // with no parent would search the desktop, that is, other programs' windows.
    if (hwndParent == nullptr || !IsWindow(hwndParent))
        return nullptr;
    HWND page = FindWindowEx(hwndParent, nullptr, TEXT("#32770"), nullptr);
    if (page == nullptr)
        return nullptr;
    HWND control = FindWindowEx(page, nullptr, className, nullptr);
    if (control == nullptr)
        return nullptr;
    DWORD owner = 0;
    GetWindowThreadProcessId(control, &owner);
    return owner == GetCurrentProcessId() ? control : nullptr;
}

void InsertDetailItem(HWND listView, const TCHAR *text)
{
    if (listView == nullptr)
        return;
    // At the end of the list, whatever its length: an index past the end lands there only while
    // the list is shorter than the index.
    InsertAt(listView, ItemCount(listView), text);
}

UINT DetailLinesMessage()
{
    // A name of its own per character type: the lines it carries are of the build's type.
#ifdef UNICODE
    static const UINT message = RegisterWindowMessage(TEXT("vexsetup detail lines (UTF-16)"));
#else
    static const UINT message = RegisterWindowMessage(TEXT("vexsetup detail lines (bytes)"));
#endif
    return message;
}

void InsertDetailLines(HWND listView, const TCHAR *lines, int count)
{
    if (listView == nullptr || count <= 0)
        return;
    SendMessage(listView, WM_SETREDRAW, FALSE, 0);
    int next = ItemCount(listView);
    const TCHAR *line = lines;
    for (int i = 0; i < count; ++i) {
        next = InsertAt(listView, next, line);
        line += _tcslen(line) + 1;
    }
    SendMessage(listView, WM_SETREDRAW, TRUE, 0);
    SendMessage(listView, LVM_ENSUREVISIBLE, next - 1, FALSE);
}

void InsertDetailSlice(HWND listView, DetailBatch *batch)
{
    if (listView == nullptr || batch->count <= 0)
        return;
    const DWORD started = GetTickCount();
    if (!batch->redrawHeld) {
        SendMessage(listView, WM_SETREDRAW, FALSE, 0);
        batch->redrawHeld = true;
        batch->shown = started;
    }
    int next = ItemCount(listView);
    // Straight to the list's procedure, as SendMessage on this thread would go, but past the
    // thread's message hooks: a hooked message costs Wine a few server round trips.
    WNDPROC procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtr(listView, GWLP_WNDPROC));
    int inserted = 0;
    do {
        next = InsertThrough(procedure, listView, next, batch->next);
        batch->next += _tcslen(batch->next) + 1;
        --batch->count;
        // The clock is asked every few lines: an insertion takes microseconds.
    } while (batch->count > 0 && (++inserted % 16 != 0 || GetTickCount() - started < kSliceMilliseconds));
    // Redraw and the scroll to the last line cost Wine about 30 ms, nearly a slice's worth of
    // insertion, so they come at the batch's end and meanwhile every kShowMilliseconds, not
    // after each slice; redraw stays off between the slices of one show.
    DWORD now = GetTickCount();
    if (batch->count == 0 || now - batch->shown >= kShowMilliseconds) {
        SendMessage(listView, WM_SETREDRAW, TRUE, 0);
        SendMessage(listView, LVM_ENSUREVISIBLE, next - 1, FALSE);
        batch->redrawHeld = false;
        batch->shown = now;
    }
    // Whether the window has messages waiting: the sender then lets it answer them before the
    // next slice.
    batch->windowBusy = HIWORD(GetQueueStatus(QS_ALLINPUT)) != 0;
}

void SendDetailLines(HWND listView, const TCHAR *lines, int count)
{
    if (listView == nullptr || count <= 0)
        return;
    if (GetWindowThreadProcessId(listView, nullptr) != GetCurrentThreadId()) {
        DetailBatch batch = {lines, count};
        const UINT message = DetailLinesMessage();
        for (;;) {
            int before = batch.count;
            if (ArmDetailListHook == nullptr || !ArmDetailListHook())
                break;
            SendMessage(listView, message, 0, reinterpret_cast<LPARAM>(&batch));
            if (batch.count == 0 || batch.count == before)
                break; // all in, or no hook took any
            // The window answers what waits for it (input, painting, other senders) before the
            // next slice comes.
            if (batch.windowBusy)
                Sleep(1);
        }
        lines = batch.next;
        count = batch.count;
    }
    InsertDetailLines(listView, lines, count);
}

DetailBlock::DetailBlock(HWND listView) : m_listView(listView) {}

DetailBlock::~DetailBlock()
{
    Flush();
    HeapFree(GetProcessHeap(), 0, m_lines);
}

void DetailBlock::Flush()
{
    SendDetailLines(m_listView, m_lines, m_count);
    m_used = 0;
    m_count = 0;
}

void DetailBlock::Keep(const TCHAR *line)
{
    if (m_listView == nullptr)
        return;
    size_t length = _tcslen(line) + 1;
    if (m_used + length > m_capacity) {
        size_t capacity = m_capacity * 2 > m_used + length ? m_capacity * 2 : m_used + length + 4096;
        TCHAR *grown = static_cast<TCHAR *>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(TCHAR)));
        if (grown == nullptr) {
            // No room to gather: what is gathered goes now, and this line on its own.
            Flush();
            SendDetailLines(m_listView, line, 1);
            return;
        }
        if (m_used > 0)
            memcpy(grown, m_lines, m_used * sizeof(TCHAR));
        HeapFree(GetProcessHeap(), 0, m_lines);
        m_lines = grown;
        m_capacity = capacity;
    }
    if (m_count == 0)
        m_since = GetTickCount();
    memcpy(m_lines + m_used, line, length * sizeof(TCHAR));
    m_used += length;
    ++m_count;
}

void DetailBlock::AddLine(const TCHAR *line)
{
    Keep(line);
    if (m_count > 0 && GetTickCount() - m_since >= kBatchMilliseconds)
        Flush();
}

void DetailBlock::AddLines(TCHAR *text)
{
    bool afterCarriageReturn = false;
    size_t rest = SplitDetailLines(text, _tcslen(text), &afterCarriageReturn, [&](size_t start, size_t length) {
        text[start + length] = 0; // the break that ends the line
        Keep(text + start);
    });
    Keep(text + rest);
    if (m_count > 0 && GetTickCount() - m_since >= kBatchMilliseconds)
        Flush();
}

void AddDetailLines(HWND listView, TCHAR *text)
{
    DetailBlock block(listView);
    block.AddLines(text);
}
