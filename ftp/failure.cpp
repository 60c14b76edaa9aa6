/*
 * Turns failures into text a person can read: an exception's stored text goes into the caller's
 * buffer, and a Winsock code becomes the system's message or else a phrase chosen here.
 */
#include "failure.h"

#include <stdio.h>

BOOL CFtpFailure::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    // The length counts the terminating NUL, so a longer text is cut to maxLength - 1 characters.
    lstrcpynA(buffer, m_text.c_str(), static_cast<int>(maxLength));
    return TRUE;
}

void Refused(const std::string &reply)
{
    throw CFtpFailure(ERROR_INTERNET_EXTENDED_ERROR, reply);
}

std::string NetworkErrorText(int wsaError)
{
    std::string text = SystemMessageText(static_cast<DWORD>(wsaError));
    // System messages tend to end in a full stop and CRLF. A message of nothing else becomes empty
    // and goes on to the switch.
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (!text.empty())
        return text;
    switch (wsaError) {
    case WSAECONNREFUSED:
        return "the connection was refused";
    case WSAECONNRESET:
        return "the connection was reset";
    case WSAETIMEDOUT:
        return "no answer came in time";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return "the network or host cannot be reached";
    case WSAEADDRNOTAVAIL:
        return "the address is not available";
    default:
        return "network error " + std::to_string(wsaError);
    }
}

std::string Hex32(long value)
{
    char text[16];
    // Small values are padded: 5 gives 0x00000005.
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}
