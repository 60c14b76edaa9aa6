#include "engine.h"

#include "frame.h"
#include "text.h"

namespace {

// Fetches one column of the current reply row into a zero-filled kStringBuffer-byte buffer.
// The size passed leaves the last byte to the terminator, so a longer value arrives cut to 1022
// bytes, and the buffer holds a terminated text whatever the library writes.
void FetchColumn(DWORD column, char *buffer)
{
    ZeroMemory(buffer, kStringBuffer);
    DWORD size = RevGetSizeOfColumn(EngineConnection.request, column);
    if (size > static_cast<DWORD>(kStringBuffer - 1))
        size = kStringBuffer - 1;
    RevGetValueOfColumn(EngineConnection.request, column, buffer, size);
    buffer[kStringBuffer - 1] = '\0';
}

void ShowColumn(HWND listView, const char *value)
{
    TCHAR text[kStringBuffer];
    TextFromAnsi(value, text);
    InsertDetailItem(listView, text);
}

} // namespace

void ShowReplyRow(HWND progressBar, HWND listView)
{
    if (EngineConnection.request == 0)
        return;
    DWORD columns = RevGetNumberOfColumns(EngineConnection.request);
    if (columns == 0 || columns > kMostReplyColumns)
        return;
    char value[kStringBuffer];
    FetchColumn(1, value);
    ShowColumn(listView, value);
    if (EqualsIgnoringAsciiCase(value, "Installing") && columns >= 3) {
        // A progress row: column 3 is the bar's position; column 2 is not shown.
        if (progressBar == nullptr)
            return;
        FetchColumn(3, value);
        SendMessage(progressBar, PBM_SETPOS, static_cast<WPARAM>(DecimalValue(value)), 0);
        return;
    }
    for (DWORD column = 2; column <= columns; ++column) {
        FetchColumn(column, value);
        ShowColumn(listView, value);
    }
}
