// The system functions the FTP client calls, loaded on its first connection: a run that uploads
// nothing never loads Winsock, Schannel or the certificate functions.
#pragma once

// Winsock's headers come before <windows.h>, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS, the form of credentials that offers TLS 1.3.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <string>

struct Winsock {
    decltype(&::WSAStartup) startup = nullptr;
    decltype(&::WSAGetLastError) lastError = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::connect) connect = nullptr;
    decltype(&::bind) bind = nullptr;
    decltype(&::listen) listen = nullptr;
    decltype(&::accept) accept = nullptr;
    decltype(&::send) send = nullptr;
    decltype(&::recv) recv = nullptr;
    decltype(&::closesocket) closesocket = nullptr;
    decltype(&::shutdown) shutdown = nullptr;
    decltype(&::setsockopt) setsockopt = nullptr;
    decltype(&::getsockopt) getsockopt = nullptr;
    decltype(&::ioctlsocket) ioctlsocket = nullptr;
    decltype(&::select) select = nullptr;
    decltype(&::getaddrinfo) getaddrinfo = nullptr;
    decltype(&::freeaddrinfo) freeaddrinfo = nullptr;
    decltype(&::getpeername) getpeername = nullptr;
    decltype(&::getsockname) getsockname = nullptr;
    decltype(&::getnameinfo) getnameinfo = nullptr;
};

struct Crypt {
    decltype(&::CertGetCertificateChain) getChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) verifyPolicy = nullptr;
    decltype(&::CertFreeCertificateChain) freeChain = nullptr;
    decltype(&::CertFreeCertificateContext) freeCertificate = nullptr;
    decltype(&::CertFindExtension) findExtension = nullptr;
    decltype(&::CryptDecodeObjectEx) decodeObject = nullptr;
    // CryptHashCertificate2, from Windows Vista on (not declared for the XP headers we build with).
    BOOL(WINAPI *hashCertificate)(LPCWSTR, DWORD, void *, const BYTE *, DWORD, BYTE *, DWORD *) = nullptr;
};

struct NetApi {
    std::string failure; // why the functions are not there; empty when all are
    Winsock ws;
    Crypt crypt;
    PSecurityFunctionTableW sspi = nullptr;
};

// Loads everything on the first call; callers check `failure` first.
const NetApi &Api();

// A text in the ANSI code page as the wide functions take it (a host name for Schannel).
std::wstring Wide(const std::string &text);
