// The call frame every export of the plug-in shares with its NSIS host.
//
// One character type per build (TCHAR): the x86-ansi build is single-byte throughout, the
// Unicode builds (UNICODE defined) hold UTF-16 from the installer's stack to the detail list and
// convert only where a peer is single-byte (the engine library, a console child's output).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <stddef.h>
#include <tchar.h>

// Every string the plug-in handles lives in a buffer of this many characters (1023 at most).
// Exports start every argument buffer as an empty string, so an argument the stack did not
// hold reads as "".
const int kStringBuffer = 1024;

// One node of the installer's string stack: a GlobalAlloc block holding the link to the node
// below and the string right behind it.
struct StackNode {
    StackNode *next;
    TCHAR text[1];
};

// What an NSIS 2.42 or later installer hands every call as its fifth argument: the state of the
// script's execution, and the way to ask to stay loaded (RegisterPluginCallback). Only the
// fields the plug-in reads are named; the installer owns the records.
struct InstallerFlags {
    int autoClose;
    int allUserVar;
    int execError;
    int abort;
    int execReboot;
    int rebootCalled;
    int currentInstallType;
    int pluginApiVersion; // 0x00010000 and up: the installer offers RegisterPluginCallback
    int silent;
};

enum PluginMessage { kPluginUnload = 0, kPluginGuiUnload = 1 };
typedef UINT_PTR(__cdecl *PluginCallback)(PluginMessage);

struct ExtraParameters {
    InstallerFlags *flags;
    int(WINAPI *executeCodeSegment)(int, HWND);
    void(WINAPI *validateFilename)(TCHAR *);
    // 0: registered, 1: registered before, below 0: refused. A registered plug-in stays loaded
    // until the installer ends and is then called with kPluginUnload.
    int(WINAPI *registerPluginCallback)(HMODULE, PluginCallback);
};

const int kPluginApiWithCallbacks = 0x00010000;

struct CallFrameRecord {
    int stringSize;      // characters of one installer string
    void *variables;     // the installer's variable block: slot i at i * stringSize characters
    StackNode **stackTop;
    ExtraParameters *extra; // NULL when the host passes none
};

extern CallFrameRecord CallFrame;

#ifndef _WIN64
// The 32-bit installer's layout: the text begins right after a 4-byte link.
static_assert(sizeof(StackNode *) == 4 && offsetof(StackNode, text) == 4, "NSIS stack node layout");
static_assert(sizeof(ExtraParameters) == 16 && offsetof(InstallerFlags, pluginApiVersion) == 28,
              "NSIS extra parameters layout");
#endif

// Every export is declared with this: cdecl, the four frame arguments and the installer's
// extra parameters, exported undecorated by the export file.
#define VEXSETUP_EXPORT(name)                                                                          \
    extern "C" void __cdecl name([[maybe_unused]] HWND hwndParent, [[maybe_unused]] int stringSize,     \
                                [[maybe_unused]] void *variables, [[maybe_unused]] StackNode **stackTop, \
                                [[maybe_unused]] ExtraParameters *extra)

// Copies the frame arguments into CallFrame; the first step of every export.
void RecordFrame(int stringSize, void *variables, StackNode **stackTop, ExtraParameters *extra = nullptr);

// Asks the installer to keep the plug-in loaded until it ends and then to call callback; false
// when the installer offers no such thing (no extra parameters, or an installer older than
// the plug-in API with callbacks).
bool KeepLoadedUntilInstallerEnds(HMODULE plugin, PluginCallback callback);

// Pops the top string into a kStringBuffer-character buffer, cut to 1023 characters (never
// inside a double-byte character or a surrogate pair). Returns 0 when a string was taken, 1 when
// the stack was empty (buffer left as it was). cut, when given, tells whether the string was
// longer than the buffer holds: an export that would act on a different string than the
// script gave refuses it instead.
int PopString(TCHAR *buffer, bool *cut = nullptr);

// Writes text into variable slot index (0 is $0), cut to stringSize - 1 characters; ignores a
// null text and indices outside 0..24.
void SetResult(int index, const TCHAR *text);

// The control of the given class on the installer's current inner page, or NULL.
HWND FindPageControl(HWND hwndParent, const TCHAR *className);

// The detail list's split of text into lines, the one rule every writer of the list follows: a
// CR, a LF, or a CR LF pair ends a line; a LF right after a CR ends none. For each line that a
// break in text[0, length) ends, lineEnded(start, length) is called (offsets into text), in order; the return value
// is where the text after the last break starts (the unfinished line). afterCarriageReturn says
// whether the text before this piece ended with a CR, and is updated for the next piece.
template <class LineEnded>
size_t SplitDetailLines(const TCHAR *text, size_t length, bool *afterCarriageReturn, LineEnded lineEnded)
{
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        TCHAR c = text[i];
        if (c == '\r' || (c == '\n' && !*afterCarriageReturn))
            lineEnded(start, i - start);
        if (c == '\r' || c == '\n')
            start = i + 1;
        *afterCarriageReturn = c == '\r';
    }
    return start;
}

// Lines for the detail list, gathered and handed over as one batch (SendDetailLines) when the
// block ends, and meanwhile whenever the oldest gathered line has waited kBatchMilliseconds: a
// child that writes without a pause still shows its output as it goes.
class DetailBlock {
public:
    explicit DetailBlock(HWND listView);
    ~DetailBlock();
    DetailBlock(const DetailBlock &) = delete;
    DetailBlock &operator=(const DetailBlock &) = delete;

    // Appends text, one item per line (as AddDetailLines); text is changed in place.
    void AddLines(TCHAR *text);

    // Appends one line (its text without a line break) as one item.
    void AddLine(const TCHAR *line);

    // Hands the lines gathered so far to the list.
    void Flush();

private:
    void Keep(const TCHAR *line);

    HWND m_listView;
    TCHAR *m_lines = nullptr; // the gathered lines, each followed by its terminator
    size_t m_used = 0;        // characters of m_lines in use
    size_t m_capacity = 0;
    int m_count = 0;
    DWORD m_since = 0; // GetTickCount of the first gathered line
};

const DWORD kBatchMilliseconds = 50;

// The message a hooked detail list (DetailListHook) takes a batch of lines with: lParam a
// DetailBatch, of which the list's thread inserts one slice (InsertDetailSlice) and leaves the
// rest. A list without the hook takes nothing.
UINT DetailLinesMessage();

// Lines still to insert: count lines from next on, consecutive, each followed by its terminator.
struct DetailBatch {
    const TCHAR *next;
    int count;
    // Kept by InsertDetailSlice between the slices of the batch.
    bool redrawHeld = false; // the list's redraw is off since an earlier slice
    DWORD shown = 0;         // GetTickCount when the list last showed its lines
    bool windowBusy = false; // the list's thread had messages waiting after the last slice
};

// The most time one slice of a batch keeps the list's thread from its other messages.
const DWORD kSliceMilliseconds = 40;

// How often the list redraws and scrolls to its last line while a batch goes in over many
// slices; the batch's last slice always does.
const DWORD kShowMilliseconds = 500;

// On the list's thread: inserts lines from the start of batch for up to kSliceMilliseconds (one
// line at least) as InsertDetailLines does, and advances batch past them.
void InsertDetailSlice(HWND listView, DetailBatch *batch);

// Set while a DetailListHook lives: puts its hook in place for the next slice; false when the
// list is no longer hooked.
extern bool (*ArmDetailListHook)();

// Appends count lines (consecutive, each with its terminator) at the end of the detail list
// with redraw suspended, then shows the last of them. On the list's own thread each step is a
// direct call; from another thread each is a round trip to the list's thread.
void InsertDetailLines(HWND listView, const TCHAR *lines, int count);

// Appends count lines (as InsertDetailLines) from any thread: directly on the list's own thread,
// as DetailLinesMessage slices to a hooked list of another thread (giving the list's thread a
// moment for its other messages between two), else line by line.
void SendDetailLines(HWND listView, const TCHAR *lines, int count);

// Appends text to the detail list, one item per line, as one block; text is changed in place.
void AddDetailLines(HWND listView, TCHAR *text);

// The record every line is inserted with; iItem is set to the list's item count for each line.
extern LVITEM DetailItem;

// Inserts one line at the end of the detail list (LVM_INSERTITEM with DetailItem).
void InsertDetailItem(HWND listView, const TCHAR *text);

// The length of text cut to fit maxChars characters without splitting a double-byte character
// (single-byte builds) or a surrogate pair (Unicode builds).
size_t FitLength(const TCHAR *text, size_t length, size_t maxChars);
