// How the FTP client fails: one exception with a text of its own and a code. The code is what
// a link's last error becomes, so that a refusal (ERROR_INTERNET_EXTENDED_ERROR, the text then
// being the server's reply) can be told from a connection that broke or went silent.
#pragma once

#include "exception.h"

#include <windows.h>
#include <wininet.h>

#include <string>

class CFtpFailure : public CException {
public:
    CFtpFailure(DWORD code, std::string text) : m_code(code), m_text(std::move(text)) {}
    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;
    DWORD m_code;
    std::string m_text;
};

// A refusal: the server's reply is the text.
[[noreturn]] void Refused(const std::string &reply);

// The text of a Winsock error as a person reads it ("Connection refused"), never a bare number.
std::string NetworkErrorText(int wsaError);

// "0x80090304", as the security functions' statuses are looked up.
std::string Hex32(long value);
