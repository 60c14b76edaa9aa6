/*
 * Turns an Internet error code, with the server's reply where it answers the failed command, into
 * one readable text. InternetErrorText tries its sources in order and moves on while the text is
 * still empty, so the order of the steps decides which wording wins. The exception keeps just the
 * code and the reply and builds the text at each GetErrorMessage call.
 */
#include "internet.h"

#include <string.h>

namespace {

// Texts for the codes a transfer meets that Wine's tables lack.
const char *OwnErrorText(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_TIMEOUT:
        return "The operation timed out";
    case ERROR_INTERNET_EXTENDED_ERROR:
        return "The server reported an error";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return "The connection to the server could not be made";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return "The connection with the server was ended";
    case ERROR_INTERNET_CONNECTION_RESET:
        return "The connection with the server was reset";
    case ERROR_INTERNET_LOGIN_FAILURE:
        return "The login was refused";
    default:
        return nullptr;
    }
}

} // namespace

std::string InternetErrorText(DWORD error, const std::string &serverReply)
{
    // With an empty reply this code goes on through the steps below like the others.
    if (error == ERROR_INTERNET_EXTENDED_ERROR && !serverReply.empty())
        return serverReply;
    std::string text;
    if (error >= INTERNET_ERROR_BASE && error <= INTERNET_ERROR_LAST) {
        // GetModuleHandleA finds the library if the process has it loaded already; it neither
        // loads it nor adds a reference to release.
        HMODULE wininet = GetModuleHandleA("wininet.dll");
        if (wininet != nullptr)
            text = SystemMessageText(error, wininet);
    }
    if (text.empty())
        text = SystemMessageText(error);
    // A refused login's reply answers the login; any other code's reply is an earlier one.
    if (text.empty() && error == ERROR_INTERNET_LOGIN_FAILURE)
        text = serverReply;
    if (text.empty() && OwnErrorText(error) != nullptr)
        text = OwnErrorText(error);
    if (text.empty())
        text = "Internet error " + std::to_string(error);
    return text;
}

CInternetException::CInternetException(DWORD error, std::string serverReply)
    : m_dwError(error), m_strServerReply(std::move(serverReply))
{
}

BOOL CInternetException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    std::string text = InternetErrorText(m_dwError, m_strServerReply);
    // maxLength is at least 1 here, so the subtraction cannot wrap; a buffer of 10 takes 9
    // characters and the NUL.
    size_t n = text.size() < maxLength - 1 ? text.size() : maxLength - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}
