// The list-view parts of <commctrl.h> the plug-in uses (see windows.h beside this file).
#pragma once

#include <windows.h>

// Declares the messages and item structures for inserting list-view rows, counting them and
// scrolling one into view.
#define LVIF_TEXT 0x0001
#define LVM_GETITEMCOUNT 0x1004
#define LVM_INSERTITEMA 0x1007
#define LVM_ENSUREVISIBLE 0x1013
#define LVM_INSERTITEMW 0x104D

typedef struct {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMA;

typedef struct {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMW;

#ifdef UNICODE
// The structure and the message must switch together: the message number tells the receiver
// whether pszText holds bytes or UTF-16.
typedef LVITEMW LVITEM;
#define LVM_INSERTITEM LVM_INSERTITEMW
#else
typedef LVITEMA LVITEM;
#define LVM_INSERTITEM LVM_INSERTITEMA
#endif
