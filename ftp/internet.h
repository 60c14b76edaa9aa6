// Texts for the Internet error codes the FTP client's links report as their last error
// (wininet.h's codes: ERROR_INTERNET_EXTENDED_ERROR for a refusal, the others for a connection
// that broke or went silent), for the few places that have a code and no text of the client's.
#pragma once

#include "exception.h"

#include <windows.h>
#include <wininet.h>

#include <string>

class CInternetException : public CException {
public:
    CInternetException(DWORD error, std::string serverReply);

    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;

    DWORD m_dwError;
    std::string m_strServerReply;
};

// The text of an Internet failure. The server's reply is quoted only where it answers the
// command that failed: for an error the server reported (12003), and for a refused login
// (12015) when the system has no text of its own. Otherwise WinInet's message text where that
// library is loaded, else the system's, else a text of our own, else "Internet error N".
std::string InternetErrorText(DWORD error, const std::string &serverReply);
