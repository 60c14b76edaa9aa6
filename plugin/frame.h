// The call frame every export of the plug-in shares with its NSIS host.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <stddef.h>

// Every string the plug-in handles lives in a buffer of this size (1023 characters at most).
// Exports start every argument buffer as an empty string, so an argument the stack did not
// hold reads as "".
const int kStringBuffer = 1024;

// One node of the installer's string stack: a GlobalAlloc block holding the link to the node
// below and the string right behind it. In the UTF-16 frame the string is WCHARs.
struct StackNode {
    StackNode *next;
    char text[1];
};

struct CallFrameRecord {
    int stringSize;      // bytes of one installer string (characters in the UTF-16 frame)
    void *variables;     // the installer's variable block: slot i at i * stringSize characters
    StackNode **stackTop;
};

extern CallFrameRecord CallFrame;

#ifndef _WIN64
// The 32-bit installer's layout: the text begins right after a 4-byte link.
static_assert(sizeof(StackNode *) == 4 && offsetof(StackNode, text) == 4, "NSIS stack node layout");
#endif

// Every export is declared with this: cdecl, four arguments, exported undecorated by the
// export file.
#define VEXSETUP_EXPORT(name) \
    extern "C" void __cdecl name([[maybe_unused]] HWND hwndParent, [[maybe_unused]] int stringSize, \
                                [[maybe_unused]] void *variables, [[maybe_unused]] StackNode **stackTop)

// Copies the frame arguments into CallFrame; the first step of every export.
void RecordFrame(int stringSize, void *variables, StackNode **stackTop);

// Pops the top string into a kStringBuffer-byte buffer (single-byte text whatever the frame),
// cut to 1023 bytes. Returns 0 when a string was taken, 1 when the stack was empty (buffer left
// as it was).
int PopString(char *buffer);

// Writes text into variable slot index (0 is $0), cut to stringSize - 1 characters; ignores a
// null text and indices outside 0..24.
void SetResult(int index, const char *text);

// The control of the given class on the installer's current inner page, or NULL.
HWND FindPageControl(HWND hwndParent, const char *className);

// Appends text to the detail list, one item per line; text is changed in place.
void AddDetailLines(HWND listView, char *text);

// The record every line is inserted with.
extern LVITEMA DetailItem;

// Inserts one line at the end of the detail list (LVM_INSERTITEMA with DetailItem).
void InsertDetailItem(HWND listView, const char *text);
