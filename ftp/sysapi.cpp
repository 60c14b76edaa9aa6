/*
 * Finds the socket, certificate and TLS functions at run time, keeps them in one table for the
 * whole process, and turns ANSI text into wide text. The first call of Api() fills the table, and
 * it does not change afterwards. A failure is stored in it as text, not thrown, so a caller that
 * finds `failure` set must not call through the pointers.
 */
#include "sysapi.h"

#include "library.h"

#include <wchar.h>

// Asks for the length first, then converts. The length counts the terminating null, so "host"
// gives 5 and the wcslen line cuts the result back to 4 characters. When the conversion fails, n
// is 0 and the one-character buffer becomes an empty string.
std::wstring Wide(const std::string &text)
{
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

const NetApi &Api()
{
    // Initialised once, even if several threads make the first call together. A failed load is
    // kept as well and not tried again.
    static const NetApi loaded = [] {
        NetApi api;
        HMODULE ws2 = LoadSystemLibrary("ws2_32.dll");
        HMODULE secur = LoadSystemLibrary("secur32.dll");
        HMODULE crypt = LoadSystemLibrary("crypt32.dll");
        if (ws2 == nullptr || secur == nullptr || crypt == nullptr) {
            api.failure = "The system's network or security libraries could not be loaded";
            return api;
        }
        Winsock &w = api.ws;
        // The chain stops at the first name not found, which leaves the pointers after it null.
        bool all = ResolveFunction(ws2, "WSAStartup", w.startup) && ResolveFunction(ws2, "WSAGetLastError", w.lastError) &&
                   ResolveFunction(ws2, "socket", w.socket) && ResolveFunction(ws2, "connect", w.connect) &&
                   ResolveFunction(ws2, "bind", w.bind) && ResolveFunction(ws2, "listen", w.listen) &&
                   ResolveFunction(ws2, "accept", w.accept) &&
                   ResolveFunction(ws2, "send", w.send) && ResolveFunction(ws2, "recv", w.recv) &&
                   ResolveFunction(ws2, "closesocket", w.closesocket) && ResolveFunction(ws2, "shutdown", w.shutdown) &&
                   ResolveFunction(ws2, "setsockopt", w.setsockopt) && ResolveFunction(ws2, "getsockopt", w.getsockopt) &&
                   ResolveFunction(ws2, "ioctlsocket", w.ioctlsocket) && ResolveFunction(ws2, "select", w.select) &&
                   ResolveFunction(ws2, "getaddrinfo", w.getaddrinfo) &&
                   ResolveFunction(ws2, "freeaddrinfo", w.freeaddrinfo) &&
                   ResolveFunction(ws2, "getpeername", w.getpeername) &&
                   ResolveFunction(ws2, "getsockname", w.getsockname) &&
                   ResolveFunction(ws2, "getnameinfo", w.getnameinfo);
        Crypt &c = api.crypt;
        all = all && ResolveFunction(crypt, "CertGetCertificateChain", c.getChain) &&
              ResolveFunction(crypt, "CertVerifyCertificateChainPolicy", c.verifyPolicy) &&
              ResolveFunction(crypt, "CertFreeCertificateChain", c.freeChain) &&
              ResolveFunction(crypt, "CertFreeCertificateContext", c.freeCertificate) &&
              ResolveFunction(crypt, "CertFindExtension", c.findExtension) &&
              ResolveFunction(crypt, "CryptDecodeObjectEx", c.decodeObject) &&
              ResolveFunction(crypt, "CryptHashCertificate2", c.hashCertificate);
        INIT_SECURITY_INTERFACE_W init = nullptr;
        all = all && ResolveFunction(secur, "InitSecurityInterfaceW", init);
        if (!all) {
            api.failure = "The system's network or security libraries lack a function the FTP client needs";
            return api;
        }
        api.sspi = init();
        WSADATA data;
        // WSAStartup returns its error itself, and is not reached when the security table is
        // missing.
        if (api.sspi == nullptr || w.startup(MAKEWORD(2, 2), &data) != 0)
            api.failure = "The system's network or security interface could not be started";
        return api;
    }();
    return loaded;
}
