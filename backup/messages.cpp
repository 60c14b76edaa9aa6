#include "messages.h"

#include "winapp.h"

#include <string>

void ShowStartupMessage(const char *text)
{
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

void ShowWorkerError(const char *text, size_t maxLength)
{
    std::string cut(text, MultibyteCutLength(text, maxLength));
    AfxMessageBox(cut.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION);
}
