// The texts of a list view's items, read back as ANSI, for the suites that fill a detail list.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

inline std::vector<std::string> ListItems(HWND listView)
{
    std::vector<std::string> items;
    int count = static_cast<int>(SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[4096] = {};
        LVITEMA item = {};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(listView, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
        items.push_back(text);
    }
    return items;
}
