// Winsock's headers come before <windows.h>, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ftps.h"

#include "library.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// ----------------------------------------------------------------------------------------------
// The system functions, loaded on the first connection: a run that uploads nothing, or uploads
// in plain FTP, never loads them.

struct Winsock {
    decltype(&::WSAStartup) startup = nullptr;
    decltype(&::WSAGetLastError) lastError = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::connect) connect = nullptr;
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
};

struct Crypt {
    decltype(&::CertGetCertificateChain) getChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) verifyPolicy = nullptr;
    decltype(&::CertFreeCertificateChain) freeChain = nullptr;
    decltype(&::CertFreeCertificateContext) freeCertificate = nullptr;
    // CryptHashCertificate2, from Windows Vista on (not declared for the XP headers we build with).
    BOOL(WINAPI *hashCertificate)(LPCWSTR, DWORD, void *, const BYTE *, DWORD, BYTE *, DWORD *) = nullptr;
};

// Filled once by Api() and only read after that. The pointers may be used only while failure is
// empty, which ConnectFtps() checks before it makes a link.
struct TlsApi {
    std::string failure; // why the functions are not there; empty when all are
    Winsock ws;
    Crypt crypt;
    PSecurityFunctionTableW sspi = nullptr;
};

const TlsApi &Api()
{
    // The initialiser of a local static runs once, on the first call, and its result stays for the
    // life of the process. A load that failed is therefore not tried again.
    static const TlsApi loaded = [] {
        TlsApi api;
        HMODULE ws2 = LoadSystemLibrary("ws2_32.dll");
        HMODULE secur = LoadSystemLibrary("secur32.dll");
        HMODULE crypt = LoadSystemLibrary("crypt32.dll");
        if (ws2 == nullptr || secur == nullptr || crypt == nullptr) {
            api.failure = "The system's network or security libraries could not be loaded";
            return api;
        }
        Winsock &w = api.ws;
        bool all = ResolveFunction(ws2, "WSAStartup", w.startup) && ResolveFunction(ws2, "WSAGetLastError", w.lastError) &&
                   ResolveFunction(ws2, "socket", w.socket) && ResolveFunction(ws2, "connect", w.connect) &&
                   ResolveFunction(ws2, "send", w.send) && ResolveFunction(ws2, "recv", w.recv) &&
                   ResolveFunction(ws2, "closesocket", w.closesocket) && ResolveFunction(ws2, "shutdown", w.shutdown) &&
                   ResolveFunction(ws2, "setsockopt", w.setsockopt) && ResolveFunction(ws2, "getsockopt", w.getsockopt) &&
                   ResolveFunction(ws2, "ioctlsocket", w.ioctlsocket) && ResolveFunction(ws2, "select", w.select) &&
                   ResolveFunction(ws2, "getaddrinfo", w.getaddrinfo) &&
                   ResolveFunction(ws2, "freeaddrinfo", w.freeaddrinfo) &&
                   ResolveFunction(ws2, "getpeername", w.getpeername);
        Crypt &c = api.crypt;
        all = all && ResolveFunction(crypt, "CertGetCertificateChain", c.getChain) &&
              ResolveFunction(crypt, "CertVerifyCertificateChainPolicy", c.verifyPolicy) &&
              ResolveFunction(crypt, "CertFreeCertificateChain", c.freeChain) &&
              ResolveFunction(crypt, "CertFreeCertificateContext", c.freeCertificate) &&
              ResolveFunction(crypt, "CryptHashCertificate2", c.hashCertificate);
        INIT_SECURITY_INTERFACE_W init = nullptr;
        all = all && ResolveFunction(secur, "InitSecurityInterfaceW", init);
        if (!all) {
            api.failure = "The system's network or security libraries lack a function FTP over TLS needs";
            return api;
        }
        api.sspi = init();
        WSADATA data;
        // WSAStartup has to succeed before the other Winsock calls, name lookup included, so it is
        // part of loading. It returns its error directly, not through WSAGetLastError.
        if (api.sspi == nullptr || w.startup(MAKEWORD(2, 2), &data) != 0)
            api.failure = "The system's network or security interface could not be started";
        return api;
    }();
    return loaded;
}

// ----------------------------------------------------------------------------------------------
// Failures

// A failure with a text of its own; `code` is what the session's last error becomes, so that a
// refusal (ERROR_INTERNET_EXTENDED_ERROR, the text being the server's reply) can be told from a
// connection that broke or went silent.
class CFtpsException : public CException {
public:
    CFtpsException(DWORD code, std::string text) : m_code(code), m_text(std::move(text)) {}
    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override
    {
        if (buffer == nullptr || maxLength == 0)
            return FALSE;
        lstrcpynA(buffer, m_text.c_str(), static_cast<int>(maxLength));
        return TRUE;
    }
    DWORD m_code;
    std::string m_text;
};

[[noreturn]] void Broken(DWORD code)
{
    // For a connection that failed or went silent. No server reply belongs to it, so the text is
    // made from the code, and Attempt() closes the link when it sees such a code.
    throw CFtpsException(code, InternetErrorText(code, std::string()));
}

[[noreturn]] void Refused(const std::string &reply)
{
    // For a server that answered and said no. The code tells Attempt() to keep the control
    // connection, where commands and replies are still in step.
    throw CFtpsException(ERROR_INTERNET_EXTENDED_ERROR, reply);
}

std::string Hex32(long value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

[[noreturn]] void TlsFailed(const char *what, SECURITY_STATUS status)
{
    throw CFtpsException(ERROR_INTERNET_CONNECTION_ABORTED, std::string(what) + " (" + Hex32(status) + ")");
}

std::wstring Wide(const char *text)
{
    // The first call only measures, terminator included: "ab" gives n = 3, and the resize at the
    // end cuts size() back to 2. Where the conversion fails, n is 0 and the result is an empty
    // string.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// ----------------------------------------------------------------------------------------------
// A socket with TLS on it once Handshake() has run. Blocking, with the time-out on every send
// and receive.

const unsigned long kIscFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

// One connection, used first in the clear and, after Handshake(), through Schannel; Send() and
// Receive() choose the way by m_tls. The order of calls is Connect(), perhaps plain exchanges,
// Handshake(), the data, then Finish() for an orderly end or Close() for an abrupt one. Encrypted
// bytes gather in m_raw until they make a whole record, because a recv may end anywhere within
// one.
class TlsSocket {
public:
    // Only the pointer to the credentials is kept: they belong to the FtpsLink and must outlive
    // the sockets made with them.
    TlsSocket(CredHandle *credentials, std::wstring target, DWORD timeoutMs)
        : m_credentials(credentials), m_target(std::move(target)), m_timeoutMs(timeoutMs)
    {
    }
    ~TlsSocket() { Close(); }
    TlsSocket(const TlsSocket &) = delete;
    TlsSocket &operator=(const TlsSocket &) = delete;

    // Connects to `address`, giving up after the time-out.
    void Connect(const sockaddr *address, int length)
    {
        const Winsock &ws = Api().ws;
        m_socket = ws.socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET)
            Broken(ERROR_INTERNET_CANNOT_CONNECT);
        // A blocking connect would wait as long as the system likes. Without blocking it returns
        // at once with WSAEWOULDBLOCK, and the select below supplies the time limit.
        u_long nonBlocking = 1;
        ws.ioctlsocket(m_socket, FIONBIO, &nonBlocking);
        if (ws.connect(m_socket, address, length) != 0 && ws.lastError() != WSAEWOULDBLOCK)
            Broken(ERROR_INTERNET_CANNOT_CONNECT);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(m_socket, &writable);
        FD_SET(m_socket, &failed);
        // select takes seconds and microseconds: 1500 ms becomes 1 s and 500000 microseconds.
        timeval wait = {static_cast<long>(m_timeoutMs / 1000), static_cast<long>(m_timeoutMs % 1000 * 1000)};
        int ready = ws.select(0, nullptr, &writable, &failed, &wait);
        if (ready == 0)
            Broken(ERROR_INTERNET_TIMEOUT);
        // Winsock reports a failed attempt in the exception set, not in the writable one, which is
        // why select was given both. SO_ERROR then tells the outcome, 0 meaning connected.
        int error = 0, size = sizeof error;
        if (ready < 0 || ws.getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 ||
            error != 0)
            Broken(ERROR_INTERNET_CANNOT_CONNECT);
        // Back to blocking for the rest of the socket's life. The time-outs set next act on
        // blocking calls, and Winsock takes them as a DWORD of milliseconds, not as a timeval.
        nonBlocking = 0;
        ws.ioctlsocket(m_socket, FIONBIO, &nonBlocking);
        DWORD ms = m_timeoutMs;
        ws.setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
        ws.setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    }

    // The address this socket is connected to.
    sockaddr_storage Peer() const
    {
        sockaddr_storage peer = {};
        int length = sizeof peer;
        Api().ws.getpeername(m_socket, reinterpret_cast<sockaddr *>(&peer), &length);
        return peer;
    }

    // The client's side of the handshake, with whatever the server sent ahead already in m_raw.
    // `first`: a new context; otherwise the server's messages after the handshake, which
    // DecryptMessage hands back (SEC_I_RENEGOTIATE), go on in the same context.
    void Handshake(bool first = true)
    {
        const SecurityFunctionTableW &sspi = *Api().sspi;
        // Holds for one call only: a new context takes no input and produces the client's first
        // message. From then on the server's bytes in m_raw are the input.
        bool fresh = first;
        for (;;) {
            // The second, empty buffer is for Schannel to fill in: it becomes SECBUFFER_EXTRA when
            // the first held more bytes than the call used.
            SecBuffer in[2] = {{static_cast<unsigned long>(m_raw.size()), SECBUFFER_TOKEN, m_raw.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            SECURITY_STATUS status;
            if (fresh) {
                status = sspi.InitializeSecurityContextW(m_credentials, nullptr, &m_target[0], kIscFlags, 0, 0, nullptr,
                                                         0, &m_context, &outDesc, &attributes, nullptr);
                // Tells Close() that there is a context to delete; after a call that made none
                // there must be no DeleteSecurityContext.
                m_hasContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
            } else {
                status = sspi.InitializeSecurityContextW(m_credentials, &m_context, &m_target[0], kIscFlags, 0, 0,
                                                         &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                ReceiveRaw();
                continue;
            }
            // Schannel allocated this token (ISC_REQ_ALLOCATE_MEMORY), so it goes back through
            // FreeContextBuffer; the copy lets that happen before SendRaw() can throw. It is sent
            // before the status is judged, because with ISC_REQ_EXTENDED_ERROR a failed call may
            // leave an alert here for the server.
            if (out[0].pvBuffer != nullptr) {
                std::string token(static_cast<const char *>(out[0].pvBuffer), out[0].cbBuffer);
                sspi.FreeContextBuffer(out[0].pvBuffer);
                SendRaw(token.data(), token.size());
            }
            // SEC_I_INCOMPLETE_CREDENTIALS means that the server asks for a client certificate.
            // None is offered: m_raw is kept, and the next round repeats the call with the same
            // input, which makes Schannel go on without one.
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS)
                TlsFailed("The TLS handshake with the server failed", status);
            // What the call did not take belongs to the next message.
            if (fresh)
                fresh = false;
            else if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= m_raw.size())
                m_raw.erase(m_raw.begin(), m_raw.end() - in[1].cbBuffer);
            else if (status != SEC_I_INCOMPLETE_CREDENTIALS)
                m_raw.clear();
            // Bytes still in m_raw at this point belong to the encrypted stream and are left for
            // Receive(). Of 300 bytes with 80 marked as extra, the first 220 have been erased and
            // the last 80 stay.
            if (status == SEC_E_OK)
                break;
            // Bytes left over may already hold the server's next message, so they are tried before
            // more is asked for.
            if (status == SEC_I_CONTINUE_NEEDED && m_raw.empty())
                ReceiveRaw();
        }
        // The sizes of header, trailer and largest message depend on the cipher agreed on, so they
        // are read after the handshake; Send() lays out its records by them.
        if (sspi.QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK)
            TlsFailed("The TLS session could not be read", SEC_E_INTERNAL_ERROR);
        m_tls = true;
    }

    // The server's certificate: the caller frees it.
    PCCERT_CONTEXT Certificate()
    {
        PCCERT_CONTEXT certificate = nullptr;
        if (Api().sspi->QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
                SEC_E_OK ||
            certificate == nullptr)
            throw CFtpsException(ERROR_INTERNET_CONNECTION_ABORTED, "The server sent no certificate");
        return certificate;
    }

    // Sends all of data, encrypted once the handshake has run: every record of it in one send,
    // as a send is a request to the system of its own (under Wine, to its server).
    void Send(const char *data, size_t length)
    {
        if (!m_tls) {
            SendRaw(data, length);
            return;
        }
        const SecurityFunctionTableW &sspi = *Api().sspi;
        const size_t recordRoom = m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer;
        // Rounded up: with a largest message of 16384 bytes, 32000 bytes make (32000 + 16383) /
        // 16384 = 2 records, of 16384 and 15616 bytes. A length of 0 makes no record, and nothing
        // is sent.
        const size_t records = (length + m_sizes.cbMaximumMessage - 1) / m_sizes.cbMaximumMessage;
        m_sending.resize(records * recordRoom);
        size_t used = 0;
        while (length > 0) {
            char *record = m_sending.data() + used;
            unsigned long n = static_cast<unsigned long>(std::min<size_t>(length, m_sizes.cbMaximumMessage));
            // EncryptMessage works in place, so the text is copied to its spot behind the header's
            // room and the caller's data stays unchanged.
            memcpy(record + m_sizes.cbHeader, data, n);
            SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                                    {n, SECBUFFER_DATA, record + m_sizes.cbHeader},
                                    {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + m_sizes.cbHeader + n},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = sspi.EncryptMessage(&m_context, 0, &desc, 0);
            if (status != SEC_E_OK)
                TlsFailed("A message to the server could not be encrypted", status);
            // The record as encrypted: header, data and trailer, the trailer perhaps shorter
            // than its room. The next record goes right behind it.
            const size_t sealed = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            // The three pieces must go out without a gap. Where the encrypted part ended somewhere
            // other than the trailer's start, the trailer is moved to follow it; memmove, since
            // the two places may overlap.
            if (buffers[2].pvBuffer != record + buffers[0].cbBuffer + buffers[1].cbBuffer)
                memmove(record + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer, buffers[2].cbBuffer);
            used += sealed;
            data += n;
            length -= n;
        }
        SendRaw(m_sending.data(), used);
    }

    // Appends what the server sends next (decrypted) to `plain`; false at the end of the stream.
    bool Receive(std::string &plain)
    {
        if (!m_tls)
            return ReceiveRaw(plain);
        const SecurityFunctionTableW &sspi = *Api().sspi;
        for (;;) {
            // What is already here comes first: one recv may have brought several records, and
            // waiting for more while a whole one lies in m_raw could last until the time-out.
            if (!m_raw.empty()) {
                SecBuffer buffers[4] = {{static_cast<unsigned long>(m_raw.size()), SECBUFFER_DATA, m_raw.data()},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr}};
                SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
                // Decrypts in place and rewrites the buffer list. The data pointers it leaves
                // point into m_raw, so the text has to be appended to plain before m_raw is
                // changed.
                SECURITY_STATUS status = sspi.DecryptMessage(&m_context, &desc, 0, nullptr);
                if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
                    size_t before = plain.size();
                    bool extraLeft = false;
                    std::string extra;
                    for (const SecBuffer &b : buffers) {
                        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr)
                            plain.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
                        else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                            // The unread tail is given by its length and lies at the end of m_raw.
                            // It goes through a copy, because a vector must not be assigned from a
                            // part of itself.
                            extra.assign(m_raw.end() - b.cbBuffer, m_raw.end());
                            extraLeft = true;
                        }
                    }
                    m_raw.assign(extra.begin(), extra.end());
                    // The server's close_notify: Windows says so; Wine's Schannel returns a
                    // record that held no data and nothing after it (a server sends no empty
                    // data records), and the next read would wait for bytes that never come.
                    if (status == SEC_I_CONTEXT_EXPIRED ||
                        (status == SEC_E_OK && plain.size() == before && !extraLeft))
                        return false;
                    // Messages that come after the handshake, such as a TLS 1.3 session ticket,
                    // are now in m_raw as the extra bytes. The context has to take them before
                    // decryption can go on.
                    if (status == SEC_I_RENEGOTIATE)
                        Handshake(false);
                    // plain may hold text from earlier calls, as ReadReply() gathers in it, so
                    // progress is measured against its size before and not by its being empty.
                    if (plain.size() > before)
                        return true;
                    continue;
                }
                // An incomplete record is no failure: m_raw keeps it, more is received, and the
                // whole is tried again.
                if (status != SEC_E_INCOMPLETE_MESSAGE)
                    TlsFailed("A message from the server could not be decrypted", status);
            }
            if (!ReceiveRaw())
                return false;
        }
    }

    // Ends TLS with a close_notify and the sending half of the connection, then waits for the
    // server to close its side: closing with the server's last bytes unread would reset the
    // connection, and the server could lose the end of what was sent.
    void Finish()
    {
        if (m_socket == INVALID_SOCKET)
            return;
        if (m_tls) {
            m_tls = false;
            const SecurityFunctionTableW &sspi = *Api().sspi;
            DWORD type = SCHANNEL_SHUTDOWN;
            SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
            SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, control};
            // Schannel makes the close_notify in two steps: the control token marks the context
            // for shutdown, and the next InitializeSecurityContextW, without input, returns the
            // message to send.
            if (sspi.ApplyControlToken(&m_context, &controlDesc) == SEC_E_OK) {
                SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
                SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
                unsigned long attributes = 0;
                SECURITY_STATUS status = sspi.InitializeSecurityContextW(m_credentials, &m_context, &m_target[0], kIscFlags, 0,
                                                                         0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
                if (out[0].pvBuffer != nullptr) {
                    std::string token(static_cast<const char *>(out[0].pvBuffer), out[0].cbBuffer);
                    sspi.FreeContextBuffer(out[0].pvBuffer);
                    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                        SendRaw(token.data(), token.size());
                }
            }
        }
        const Winsock &ws = Api().ws;
        ws.shutdown(m_socket, SD_SEND);
        char sink[4096];
        // Ends when the server closes (0) or on an error or time-out (negative). What arrives is
        // thrown away, so Receive() must have taken the wanted data before Finish() is called.
        while (ws.recv(m_socket, sink, sizeof sink, 0) > 0) {
        }
        Close();
    }

    void Close()
    {
        // May run in any state and more than once, since each part is marked as gone when it is
        // freed. No close_notify is sent here; that is for Finish().
        if (m_hasContext) {
            Api().sspi->DeleteSecurityContext(&m_context);
            m_hasContext = false;
        }
        if (m_socket != INVALID_SOCKET) {
            Api().ws.closesocket(m_socket);
            m_socket = INVALID_SOCKET;
        }
        m_tls = false;
    }

private:
    void SendRaw(const char *data, size_t length)
    {
        const Winsock &ws = Api().ws;
        // send may take fewer bytes than offered, so the rest is offered again. At most 1 << 20
        // bytes go into one call, which also keeps the length within the int that send takes.
        while (length > 0) {
            int n = ws.send(m_socket, data, static_cast<int>(std::min<size_t>(length, 1 << 20)), 0);
            if (n <= 0)
                Broken(ws.lastError() == WSAETIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CONNECTION_ABORTED);
            data += n;
            length -= static_cast<size_t>(n);
        }
    }

    bool ReceiveRaw(std::string &into)
    {
        char buffer[16 * 1024 + 512];
        int n = Api().ws.recv(m_socket, buffer, sizeof buffer, 0);
        // Zero is the orderly end of the stream and becomes false below; only a negative result is
        // a failure. The time-out gets its own code, so that the message can name it.
        if (n < 0)
            Broken(Api().ws.lastError() == WSAETIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CONNECTION_RESET);
        into.append(buffer, static_cast<size_t>(n));
        return n > 0;
    }

    // More of the encrypted stream into m_raw; false at its end.
    bool ReceiveRaw()
    {
        std::string got;
        if (!ReceiveRaw(got))
            return false;
        m_raw.insert(m_raw.end(), got.begin(), got.end());
        return true;
    }

    CredHandle *m_credentials;
    std::wstring m_target;
    DWORD m_timeoutMs;
    SOCKET m_socket = INVALID_SOCKET;
    CtxtHandle m_context = {};
    bool m_hasContext = false;
    bool m_tls = false;
    SecPkgContext_StreamSizes m_sizes = {};
    std::vector<char> m_sending; // the records of one Send, encrypted
    std::vector<char> m_raw; // received and not yet decrypted
};

// ----------------------------------------------------------------------------------------------
// Certificates

std::string Sha256(PCCERT_CONTEXT certificate)
{
    BYTE digest[kCertificateDigestLength];
    DWORD length = sizeof digest;
    if (!Api().crypt.hashCertificate(L"SHA256", 0, nullptr, certificate->pbCertEncoded,
                                     certificate->cbCertEncoded, digest, &length) ||
        length != sizeof digest)
        throw CFtpsException(ERROR_INTERNET_CONNECTION_ABORTED, "The server's certificate could not be hashed");
    // Raw bytes, not hex digits: the form ParseCertificatePin() gives, so that digest and pin can
    // be compared directly.
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// The system's verdict on the certificate for `host`: 0 when its chain ends in a trusted root
// and it names the host, else the policy's error code.
long ChainPolicyError(PCCERT_CONTEXT certificate, const std::wstring &host)
{
    const Crypt &c = Api().crypt;
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // hCertStore is the store the certificate came with. It holds the intermediate certificates
    // the server sent, which the chain may need to reach a root.
    if (!c.getChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain))
        return static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t *>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    long error = 0;
    // Success says only that the check was made; the verdict is in status.dwError. The last error
    // is read before the chain is freed, as that call could change it.
    if (!c.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        error = static_cast<long>(HRESULT_FROM_WIN32(GetLastError()));
    else
        error = static_cast<long>(status.dwError);
    c.freeChain(chain);
    return error;
}

// Accepts the server's certificate or throws, saying why and what its fingerprint is.
void CheckCertificate(TlsSocket &control, const char *server, const std::string &pin)
{
    PCCERT_CONTEXT certificate = control.Certificate();
    std::string digest;
    long error = 0;
    try {
        // The pin is tried first, and a match settles the matter without the chain, so a
        // self-signed certificate can pass by its pin. A certificate that does not match goes on
        // to the system's chain policy, whether or not a pin was given, and is accepted when that
        // finds no error.
        digest = Sha256(certificate);
        if (!pin.empty() && digest == pin) {
            Api().crypt.freeCertificate(certificate);
            return;
        }
        error = ChainPolicyError(certificate, Wide(server));
    } catch (...) {
        Api().crypt.freeCertificate(certificate);
        throw;
    }
    Api().crypt.freeCertificate(certificate);
    if (error == 0)
        return;
    // The fingerprint is part of the message so that a user can compare it with the server's;
    // FingerprintText() writes it in a form that ParseCertificatePin() reads.
    std::string reason = (pin.empty() ? std::string() : "not the pinned certificate, and ") + ChainFailureText(error);
    throw CFtpsException(ERROR_INTERNET_CONNECTION_ABORTED, "The certificate of " + std::string(server) +
                                                                " was refused (" + reason +
                                                                "); SHA-256 fingerprint " + FingerprintText(digest));
}

// ----------------------------------------------------------------------------------------------
// Replies

int ReplyCode(const std::string &reply)
{
    // The final line: the last one that starts with three digits and a space.
    size_t start = reply.rfind('\n');
    // ReadReply() leaves no line break at the end, so the final line is what follows the last one.
    // In "220-Hi\r\n220 Ready" it starts at 8 and gives 220. Without three digits there the result
    // is 0, which none of the callers accepts.
    start = start == std::string::npos ? 0 : start + 1;
    if (reply.size() < start + 3)
        return 0;
    int code = 0;
    for (size_t i = start; i < start + 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9')
            return 0;
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

// "(h1,h2,h3,h4,p1,p2)" of a 227 reply: the port.
bool PassivePort(const std::string &reply, unsigned short &port)
{
    size_t open = reply.find('(');
    if (open == std::string::npos)
        return false;
    unsigned v[6];
    // The four address numbers are read only to reach the port, as OpenData() takes the address
    // from the control connection. For 195 and 80 the port is 195 * 256 + 80 = 50000; a part above
    // 255 would not fit its byte.
    if (sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6 ||
        v[4] > 255 || v[5] > 255)
        return false;
    port = static_cast<unsigned short>(v[4] * 256 + v[5]);
    return port != 0;
}

// ----------------------------------------------------------------------------------------------
// Listings: the Unix "ls -l" form that vsftpd, pyftpdlib and most servers give LIST.

const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

bool ParseListLine(const std::string &line, const SYSTEMTIME &now, WIN32_FIND_DATAA &entry)
{
    // In "-rw-r--r-- 1 u g 512 May 11 09:30 a b.txt" eight fields are split off at runs of blanks,
    // and the rest, "a b.txt", is the name. A line with fewer fields, such as the heading "total
    // 12", gives false, and List() leaves it out.
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 8) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        size_t end = line.find(' ', at);
        if (at >= line.size() || end == std::string::npos)
            return false;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    // Fields skip runs of blanks, but here just one goes, so that a name beginning with a blank
    // keeps it.
    if (at < line.size())
        ++at; // the one space before the name
    std::string name = line.substr(at);
    if (fields[0].size() < 10 || name.empty() || name == "." || name == "..")
        return false;
    // A symbolic link is listed as "name -> target"; only the name is what later commands can use.
    if (fields[0][0] == 'l') {
        size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos)
            name.erase(arrow);
    }
    unsigned long long size = 0;
    // A device file shows "8," here, the first of two numbers, instead of a size, and is refused
    // by this test.
    for (char c : fields[4]) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<unsigned>(c - '0');
    }
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (lstrcmpiA(fields[5].c_str(), kMonths[m]) == 0)
            month = m;
    int day = atoi(fields[6].c_str());
    if (month < 0 || day < 1 || day > 31)
        return false;
    SYSTEMTIME t = {};
    t.wMonth = static_cast<WORD>(month + 1);
    t.wDay = static_cast<WORD>(day);
    unsigned hour = 0, minute = 0, year = 0;
    if (sscanf(fields[7].c_str(), "%u:%u", &hour, &minute) == 2 && hour < 24 && minute < 60) {
        // Recent files show the time and no year: this year's, unless that lies ahead.
        t.wYear = now.wYear;
        // One day ahead is allowed, since the server's clock may show a later day than our UTC
        // date. Seen on 10 May, "May 11" is this year's, while "May 12" and "Jun 1" are last
        // year's.
        if (t.wMonth > now.wMonth || (t.wMonth == now.wMonth && t.wDay > now.wDay + 1))
            --t.wYear;
        t.wHour = static_cast<WORD>(hour);
        t.wMinute = static_cast<WORD>(minute);
    } else if (sscanf(fields[7].c_str(), "%u", &year) == 1 && year >= 1601 && year < 30828) {
        t.wYear = static_cast<WORD>(year);
    } else {
        return false;
    }
    // Refused and not cut, because a shortened name would stand for another file. The terminator
    // needs a place too, so 259 characters are the most that fit in 260.
    if (name.size() >= sizeof entry.cFileName)
        return false;
    entry = WIN32_FIND_DATAA();
    // This also checks the date as a whole: 30 February passes the day test above and fails here.
    if (!SystemTimeToFileTime(&t, &entry.ftLastWriteTime))
        return false;
    entry.dwFileAttributes = fields[0][0] == 'd' ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    entry.nFileSizeLow = static_cast<DWORD>(size);
    lstrcpynA(entry.cFileName, name.c_str(), sizeof entry.cFileName);
    return true;
}

// ----------------------------------------------------------------------------------------------
// The session

class FtpsLink;

// One STOR in progress. Its bytes go over m_data, but the server's verdict comes over the link's
// control connection, so the link must outlive the store and send no other command until the store
// is closed or destroyed. m_closed keeps Close(), a failed Write() and the destructor from waiting
// for the same reply twice.
class FtpsStore : public CFtpStore {
public:
    FtpsStore(FtpsLink &link, std::unique_ptr<TlsSocket> data) : m_link(link), m_data(std::move(data)) {}
    ~FtpsStore() override;
    void Write(const void *data, UINT count) override;
    BOOL Close() override;

private:
    FtpsLink &m_link;
    std::unique_ptr<TlsSocket> m_data;
    bool m_closed = false;
};

// The session: one control connection, and a new data connection for each LIST or STOR. The
// commands run inside Attempt(), which turns exceptions into the FALSE and last error that
// CFtpLink promises; there Ask() sends a command and reads the reply, and Expect() judges it. The
// credentials are made once and shared by the sockets.
class FtpsLink : public CFtpLink {
public:
    FtpsLink(const char *server, DWORD timeoutMs) : m_server(server), m_target(Wide(server)), m_timeoutMs(timeoutMs)
    {
        SCHANNEL_CRED settings = {};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        // The certificate is checked here, against the pin or the chain policy, before the login.
        settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        SECURITY_STATUS status = Api().sspi->AcquireCredentialsHandleW(
            nullptr, const_cast<wchar_t *>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr, nullptr,
            &m_credentials, &expiry);
        if (status != SEC_E_OK)
            TlsFailed("TLS could not be set up", status);
        m_hasCredentials = true;
    }
    ~FtpsLink() override
    {
        // The control connection's TLS context was made with the credentials freed next, so it has
        // to go first.
        Close();
        if (m_hasCredentials)
            Api().sspi->FreeCredentialsHandle(&m_credentials);
    }

    void Open(const char *user, const char *password, const std::string &pin)
    {
        // The order of the login matters: TLS is asked for, the certificate is checked, and only
        // then do user name and password go out, encrypted. This runs outside Attempt(), so a
        // failure leaves as an exception.
        const Winsock &ws = Api().ws;
        addrinfo hints = {}, *found = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        if (ws.getaddrinfo(m_server.c_str(), "21", &hints, &found) != 0 || found == nullptr)
            throw CFtpsException(ERROR_INTERNET_NAME_NOT_RESOLVED, "The server's name could not be resolved: " + m_server);
        m_control.reset(new TlsSocket(&m_credentials, m_target, m_timeoutMs));
        try {
            m_control->Connect(found->ai_addr, static_cast<int>(found->ai_addrlen));
        } catch (...) {
            ws.freeaddrinfo(found);
            throw;
        }
        ws.freeaddrinfo(found);
        // The greeting has to be read before the first command is sent, or it would be taken for
        // the reply to it.
        Expect(ReadReply(), 220);
        std::string reply = Ask("AUTH TLS");
        // The exact code counts here, where Expect() compares only the first digit: 234 is the
        // go-ahead for the handshake, and any other reply ends the login before a name or password
        // is sent.
        if (ReplyCode(reply) != 234)
            throw CFtpsException(ERROR_INTERNET_EXTENDED_ERROR,
                                 "The server does not offer TLS (AUTH TLS: " + reply + "); nothing more was sent");
        m_control->Handshake();
        CheckCertificate(*m_control, m_server.c_str(), pin);
        // PBSZ has to come before PROT, and with TLS its size is 0. PROT P then asks for encrypted
        // data connections.
        Expect(Ask("PBSZ 0"), 200);
        reply = Ask("PROT P");
        if (ReplyCode(reply) != 200)
            throw CFtpsException(ERROR_INTERNET_EXTENDED_ERROR,
                                 "The server does not encrypt data connections (PROT P: " + reply + ")");
        reply = Ask(std::string("USER ") + user);
        // A server may accept the user at once with 230; the password is sent only when 331 asks
        // for it.
        if (ReplyCode(reply) == 331)
            reply = Ask(std::string("PASS ") + password);
        if (ReplyCode(reply) != 230)
            Refused(reply);
        // Image type holds for the rest of the session, so files are stored byte for byte, without
        // line-end conversion.
        Expect(Ask("TYPE I"), 200);
    }

    BOOL GetCurrentDirectory(std::string &directory) override
    {
        directory.clear();
        return Attempt([&] {
            std::string reply = Expect(Ask("PWD"), 257);
            size_t open = reply.find('"');
            if (open == std::string::npos)
                Refused(reply);
            std::string path;
            // A quote inside the path comes doubled, and a single one ends it: the reply 257
            // "/a""b" gives /a"b. The result is set only at the closing quote, so a reply without
            // one leaves it empty and counts as a refusal.
            for (size_t i = open + 1; i < reply.size(); ++i) {
                if (reply[i] == '"') {
                    if (i + 1 < reply.size() && reply[i + 1] == '"') {
                        path += '"';
                        ++i;
                        continue;
                    }
                    directory = path;
                    return;
                }
                path += reply[i];
            }
            Refused(reply);
        });
    }
    BOOL CreateDirectory(const char *directory) override
    {
        return Attempt([&] { Expect(Ask(std::string("MKD ") + directory), 257); });
    }
    BOOL SetCurrentDirectory(const char *directory) override
    {
        return Attempt([&] { Expect(Ask(std::string("CWD ") + directory), 250); });
    }
    BOOL Rename(const char *existingName, const char *newName) override
    {
        return Attempt([&] {
            // The server has to ask for more with a 3xx reply before the new name may follow. If
            // it refuses, Expect() throws and RNTO is not sent.
            Expect(Ask(std::string("RNFR ") + existingName), 350);
            Expect(Ask(std::string("RNTO ") + newName), 250);
        });
    }
    BOOL Remove(const char *name) override
    {
        return Attempt([&] { Expect(Ask(std::string("DELE ") + name), 250); });
    }
    BOOL Command(const char *command) override
    {
        // Expect() goes by the first digit, so 200 stands for any 2xx reply, such as the 221 that
        // answers QUIT.
        return Attempt([&] { Expect(Ask(command), 200); });
    }
    BOOL List(std::vector<WIN32_FIND_DATAA> &entries) override
    {
        entries.clear();
        return Attempt([&] {
            std::unique_ptr<TlsSocket> data = OpenData("LIST");
            std::string text;
            // Receive() appends piece by piece. The text is cut into lines only when it is whole,
            // since a piece may end in mid-line.
            while (data->Receive(text)) {
            }
            // The data connection ends first, then the reply is read: the final one comes on the
            // control connection once the transfer is over.
            data->Finish();
            Expect(ReadReply(), 226);
            SYSTEMTIME now;
            GetSystemTime(&now);
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos)
                    end = text.size();
                std::string line = text.substr(start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                WIN32_FIND_DATAA entry;
                if (ParseListLine(line, now, entry))
                    entries.push_back(entry);
                start = end + 1;
            }
        });
    }
    std::unique_ptr<CFtpStore> Store(const char *name) override
    {
        std::unique_ptr<CFtpStore> store;
        // The interface wants an exception here and not FALSE, so the failure is raised again from
        // the last error and the text that Attempt() kept.
        if (!Attempt([&] { store.reset(new FtpsStore(*this, OpenData(std::string("STOR ") + name))); }))
            throw CFtpsException(GetLastError(), m_failure);
        return store;
    }
    std::string LastReply() override { return m_reply; }
    // Its own record of the failure, kept by the call that failed.
    std::string FailureText(DWORD) override { return m_failure; }
    void Close() override
    {
        if (m_control)
            m_control->Close();
        // With m_control gone, a later Attempt() fails at its first test, before anything is sent.
        m_control.reset();
    }

    // Runs one exchange; a failure becomes the last error (EXTENDED_ERROR for a refusal) and
    // FailureText(). A connection that broke or went silent takes no further command.
    template <typename Exchange> BOOL Attempt(Exchange exchange)
    {
        DWORD code = 0;
        try {
            if (!m_control)
                Broken(ERROR_INTERNET_CONNECTION_ABORTED);
            exchange();
            m_failure.clear();
            return TRUE;
        } catch (const CFtpsException &e) {
            code = e.m_code;
            m_failure = e.m_text;
        } catch (const CException &e) {
            code = ERROR_INTERNET_CONNECTION_ABORTED;
            m_failure = e.Description();
        }
        // After a refusal, command and reply are still paired, and the session goes on. After any
        // other failure a late reply could be taken for the answer to the next command, so the
        // connection is given up.
        if (code != ERROR_INTERNET_EXTENDED_ERROR)
            Close();
        // Set last, because the socket calls made by Close() may change the last error.
        SetLastError(code);
        return FALSE;
    }

    // Reads one whole reply (every line of a multi-line one) from the control connection.
    std::string ReadReply()
    {
        std::string reply;
        std::string code;
        for (;;) {
            size_t end;
            // m_pending keeps what arrived behind the last line taken, so the start of the next
            // reply waits there for the next call.
            while ((end = m_pending.find('\n')) == std::string::npos) {
                // Without this limit a server that sends no line feed would make the buffer grow
                // without end.
                if (m_pending.size() > 64 * 1024)
                    Broken(ERROR_INTERNET_CONNECTION_ABORTED);
                if (!m_control->Receive(m_pending))
                    Broken(ERROR_INTERNET_CONNECTION_ABORTED);
            }
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            reply += (reply.empty() ? "" : "\r\n") + line;
            bool digits = line.size() >= 3 && isdigit(static_cast<unsigned char>(line[0])) &&
                          isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2]));
            // The first line sets the code. "211-Features" opens a reply that runs until a line
            // beginning with "211 "; lines between are kept whatever they begin with, so "212 x"
            // does not end it. A first line of "200" or "200 OK" is a whole reply.
            if (code.empty()) {
                if (!digits)
                    Broken(ERROR_INTERNET_CONNECTION_ABORTED);
                code = line.substr(0, 3);
                if (line.size() == 3 || line[3] != '-')
                    break;
            } else if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') {
                break;
            }
        }
        m_reply = reply;
        return reply;
    }

    // Sends a command and reads its reply.
    std::string Ask(const std::string &command)
    {
        std::string line = command + "\r\n";
        m_control->Send(line.data(), line.size());
        return ReadReply();
    }

    std::string Expect(const std::string &reply, int code)
    {
        // Only the first digit is compared, as servers differ in the exact code: where 250 is
        // expected, 200 and 226 pass, while 350 and 550 are refused.
        int got = ReplyCode(reply);
        if (got / 100 != code / 100)
            Refused(reply);
        return reply;
    }

    // A passive data connection for `command`, with TLS on it once the server has answered:
    // the same credentials and target name as the control connection, so that Schannel
    // resumes its session, as servers that check it (vsftpd's require_ssl_reuse) demand.
    std::unique_ptr<TlsSocket> OpenData(const std::string &command)
    {
        std::string reply = Expect(Ask("PASV"), 227);
        unsigned short port = 0;
        if (!PassivePort(reply, port))
            Refused(reply);
        // The server's own address, whatever the reply names: a server behind NAT may name an
        // address of its own network, and no reply may send the data anywhere else.
        sockaddr_storage peer = m_control->Peer();
        // The port is stored in network order, high byte first: 50000 is 0xC350 and becomes 0x50C3
        // here. The swap is written out because the Winsock table has no htons.
        if (peer.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&peer)->sin_port = static_cast<u_short>((port >> 8) | ((port & 0xFF) << 8));
        else
            reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port = static_cast<u_short>((port >> 8) | ((port & 0xFF) << 8));
        std::unique_ptr<TlsSocket> data(new TlsSocket(&m_credentials, m_target, m_timeoutMs));
        // Connected before the command goes out: the server has been listening since its answer to
        // PASV and needs the connection for the transfer.
        data->Connect(reinterpret_cast<const sockaddr *>(&peer),
                      peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        reply = Ask(command);
        // A 1xx reply only announces the transfer. The final reply is still to come, and List() or
        // the store reads it.
        if (ReplyCode(reply) / 100 != 1)
            Refused(reply);
        try {
            data->Handshake();
        } catch (const CFtpsException &e) {
            // The server may have said why on the control connection (vsftpd: 522).
            data->Close();
            std::string said;
            try {
                // If no reply comes, said stays empty, its code is 0, and the TLS failure itself
                // is thrown again below.
                said = ReadReply();
            } catch (const CException &) {
            }
            // A 4xx or 5xx reply explains more than the TLS status, and thrown as a refusal it
            // leaves the control connection open.
            if (ReplyCode(said) / 100 == 4 || ReplyCode(said) / 100 == 5)
                Refused(said);
            throw;
        }
        return data;
    }

private:
    std::string m_server;
    std::wstring m_target;
    DWORD m_timeoutMs;
    CredHandle m_credentials = {};
    bool m_hasCredentials = false;
    std::unique_ptr<TlsSocket> m_control;
    std::string m_pending; // received from the control connection, not yet a whole line
    // The last whole reply; a read that breaks off leaves the one before it in place.
    std::string m_reply;
    // The text of the last failed Attempt(); one that succeeds empties it.
    std::string m_failure;

    friend class FtpsStore;
};

FtpsStore::~FtpsStore()
{
    if (m_closed)
        return;
    // Given up part-way: the data connection ends and the server's reply to the store is read,
    // so that the session takes commands again (a DELE of what was stored, QUIT).
    m_data->Close();
    // Attempt() catches the framework's exceptions, which must not leave a destructor. It also
    // replaces the text of FailureText() and may change the last error, so a caller takes both
    // before the store is destroyed.
    m_link.Attempt([&] { m_link.ReadReply(); });
}

void FtpsStore::Write(const void *data, UINT count)
{
    try {
        m_data->Send(static_cast<const char *>(data), count);
    } catch (const CFtpsException &broken) {
        // A server that gives up a store says why on the control connection before it ends the
        // data connection (a full disk's 451, vsftpd's 522 for a TLS session not resumed): that
        // reply, where one came, rather than the broken connection.
        m_closed = true;
        // The data connection is closed before the reply is read, so that a server still waiting
        // for data can end the store and answer. m_closed is set by now, and neither Close() nor
        // the destructor waits for a second reply.
        m_data->Close();
        if (m_link.Attempt([&] { m_link.ReadReply(); }) || GetLastError() == ERROR_INTERNET_EXTENDED_ERROR) {
            std::string reply = m_link.LastReply();
            int code = ReplyCode(reply) / 100;
            if (code == 4 || code == 5)
                Refused(reply);
        }
        throw;
    }
}

BOOL FtpsStore::Close()
{
    if (m_closed)
        return TRUE;
    m_closed = true;
    try {
        // The end of the data connection is what tells the server that the file is complete, so it
        // has to come before the final reply is read.
        m_data->Finish();
    } catch (const CException &) {
        m_data->Close(); // the server's final reply says whether it kept the file
    }
    return m_link.Attempt([&] { m_link.Expect(m_link.ReadReply(), 226); });
}

} // namespace

bool ParseCertificatePin(const std::string &text, std::string &digest)
{
    std::string bytes;
    int high = -1;
    bool afterByte = false;
    // Two hex digits make a byte: for "3F" high is 3 and the byte is 3 * 16 + 15 = 63. A colon is
    // accepted only straight after a whole byte, so "3F:A0" and "3FA0" read alike, while ":3F",
    // "3:F" and "3F::A0" are refused.
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (c == ':' && high < 0 && afterByte) {
            afterByte = false;
            continue;
        }
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
            afterByte = true;
        }
    }
    // Refuses an odd digit left over, a colon at the end, an empty text and a wrong length. digest
    // is written only after this, so a refused text leaves it unchanged.
    if (high >= 0 || !afterByte || bytes.size() != kCertificateDigestLength)
        return false;
    digest = bytes;
    return true;
}

std::string FingerprintText(const std::string &digest)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // Two capital digits for each byte, with a colon before each but the first: the 32 bytes of a
    // SHA-256 digest give 64 digits and 31 colons. The unsigned char keeps the shift from yielding
    // a negative index.
    for (unsigned char c : digest) {
        if (!text.empty())
            text += ':';
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

std::string ChainFailureText(long policyError)
{
    // These codes are negative as a long, so value and labels are both cast to unsigned long, in
    // which they compare alike.
    switch (static_cast<unsigned long>(policyError)) {
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
        return "untrusted root";
    case static_cast<unsigned long>(CERT_E_CHAINING):
        return "no chain to a trusted root";
    case static_cast<unsigned long>(CERT_E_EXPIRED):
        return "expired or not yet valid";
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
        return "issued for another host name";
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE):
        return "not issued for server authentication";
    case static_cast<unsigned long>(CRYPT_E_REVOKED):
        return "revoked";
    case static_cast<unsigned long>(TRUST_E_CERT_SIGNATURE):
        return "bad signature";
    default:
        return "chain check failed, " + Hex32(policyError);
    }
}

std::unique_ptr<CFtpLink> ConnectFtps(const char *server, const char *user, const char *password,
                                      const std::string &pin, DWORD timeoutMs)
{
    // Checked before the link is made, because its constructor already calls through the security
    // table, which may be null after a failed load.
    if (!Api().failure.empty())
        throw CFtpsException(ERROR_INTERNET_CONNECTION_ABORTED, Api().failure);
    std::unique_ptr<FtpsLink> link(new FtpsLink(server, timeoutMs));
    // If the login throws, the unique_ptr destroys the link, and its socket and credentials go
    // with it. Only a logged-in session reaches the caller.
    link->Open(user, password, pin);
    return std::unique_ptr<CFtpLink>(link.release());
}
