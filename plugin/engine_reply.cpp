#include "engine.h"

#include "frame.h"

namespace {

// Fetches one column of the current reply row into a kStringBuffer-byte buffer. The size the
// library reports is capped at the buffer, so a longer value arrives cut to 1023 bytes, and the
// buffer holds a terminated text even when the library writes nothing or no terminator.
void FetchColumn(DWORD column, char *buffer)
{
    buffer[0] = '\0';
    DWORD size = RevGetSizeOfColumn(EngineConnection.request, column);
    if (size > static_cast<DWORD>(kStringBuffer))
        size = kStringBuffer;
    RevGetValueOfColumn(EngineConnection.request, column, buffer, size);
    buffer[kStringBuffer - 1] = '\0';
}

} // namespace

void ShowReplyRow(HWND progressBar, HWND listView)
{
    if (EngineConnection.request == 0)
        return;
    DWORD columns = RevGetNumberOfColumns(EngineConnection.request);
    if (columns == 0)
        return;
    char value[kStringBuffer];
    FetchColumn(1, value);
    InsertDetailItem(listView, value);
    if (EqualsIgnoringAsciiCase(value, "Installing") && columns >= 3) {
        // A progress row: column 3 is the bar's position; column 2 is not shown.
        if (progressBar == nullptr)
            return;
        FetchColumn(3, value);
        SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(DecimalValue(value)), 0);
        return;
    }
    for (DWORD column = 2; column <= columns; ++column) {
        FetchColumn(column, value);
        InsertDetailItem(listView, value);
    }
}
