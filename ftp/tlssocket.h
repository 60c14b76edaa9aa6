// A TCP connection to the server, with TLS over Schannel on it once Handshake() has run (plain
// FTP never runs it). Blocking, with the time-out on the connect, every send and every receive;
// failures are CFtpFailure naming the host and what the system said.
#pragma once

#include "sysapi.h"

#include <string>
#include <vector>

class TlsSocket {
public:
    // `host` is the server's name as the user gave it (for messages); `target` the name TLS
    // checks and resumes its session under; `credentials` may be null for plain FTP.
    TlsSocket(CredHandle *credentials, std::wstring target, std::string host, DWORD timeoutMs);
    ~TlsSocket() { Close(); }
    TlsSocket(const TlsSocket &) = delete;
    TlsSocket &operator=(const TlsSocket &) = delete;

    // Connects to `address`, giving up after the time-out. A failure's text names the address
    // and the reason only ("::1 port 21: Connection refused"): the caller tries the next one.
    void Connect(const sockaddr *address, int length);
    // Listens on `local` (its port: any free one) for the server's data connection (active mode).
    void Listen(sockaddr_storage local);
    // Takes the one connection the server makes to `listener`, waiting at most the time-out.
    void Accept(TlsSocket &listener);

    sockaddr_storage Peer() const;
    sockaddr_storage Local() const;

    // The client's side of the handshake, with whatever the server sent ahead already in m_raw.
    // `first`: a new context; otherwise the server's messages after the handshake, which
    // DecryptMessage hands back (SEC_I_RENEGOTIATE), go on in the same context.
    void Handshake(bool first = true);
    // The server's certificate: the caller frees it.
    PCCERT_CONTEXT Certificate();

    // Sends all of data, encrypted once the handshake has run: every record of it in one send,
    // as a send is a request to the system of its own (under Wine, to its server).
    void Send(const char *data, size_t length);
    // Appends what the server sends next (decrypted) to `plain`; false at the end of the stream.
    bool Receive(std::string &plain);
    // Ends TLS with a close_notify and the sending half of the connection, then waits for the
    // server to close its side: closing with the server's last bytes unread would reset the
    // connection, and the server could lose the end of what was sent.
    void Finish();
    void Close();

private:
    [[noreturn]] void Broken(const char *what, int wsaError);
    void SendRaw(const char *data, size_t length);
    bool ReceiveRaw(std::string &into);
    bool ReceiveRaw();
    void ApplyTimeouts();

    CredHandle *m_credentials;
    std::wstring m_target;
    std::string m_host;
    DWORD m_timeoutMs;
    SOCKET m_socket = INVALID_SOCKET;
    CtxtHandle m_context = {};
    bool m_hasContext = false;
    bool m_tls = false;
    SecPkgContext_StreamSizes m_sizes = {};
    std::vector<char> m_sending; // the records of one Send, encrypted
    std::vector<char> m_raw;     // received and not yet decrypted
};

// "127.0.0.1 port 21", "::1 port 2121": an address as the log names it.
std::string AddressText(const sockaddr *address, int length);
