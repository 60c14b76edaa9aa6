/*
 * Carries bytes over one TCP connection, as they are or, once Handshake has succeeded, sealed by
 * Schannel. Connect or Accept opens the socket, Send and Receive move the data, and Finish ends it
 * in order where Close just drops it. Under TLS, m_raw holds what was received but not yet used;
 * Handshake and Receive share it, so bytes that arrive behind one message are there for the next.
 * Waits are bounded by m_timeoutMs, and failures are thrown as CFtpFailure.
 */
#include "tlssocket.h"

#include "failure.h"

#include <string.h>

#include <algorithm>

namespace {

// Used for the handshake and the shutdown alike. ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate
// the tokens it returns, so each has to be released with FreeContextBuffer.
const unsigned long kIscFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

int AddressLength(const sockaddr_storage &address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace

std::string AddressText(const sockaddr *address, int length)
{
    char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
    if (Api().ws.getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "an address of the server";
    return std::string(host) + " port " + port;
}

TlsSocket::TlsSocket(CredHandle *credentials, std::wstring target, std::string host, DWORD timeoutMs)
    : m_credentials(credentials), m_target(std::move(target)), m_host(std::move(host)), m_timeoutMs(timeoutMs)
{
}

// Always throws. The caller passes the error code in, because a later socket call could replace
// the one WSAGetLastError holds.
void TlsSocket::Broken(const char *what, int wsaError)
{
    DWORD code = wsaError == WSAETIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CONNECTION_ABORTED;
    throw CFtpFailure(code, std::string(what) + " " + m_host + ": " + NetworkErrorText(wsaError));
}

// Windows takes these limits as a DWORD of milliseconds, not as a timeval. They apply to each
// single send or recv, not to a whole transfer.
void TlsSocket::ApplyTimeouts()
{
    const Winsock &ws = Api().ws;
    DWORD ms = m_timeoutMs;
    ws.setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    ws.setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
}

// Connects in non-blocking mode so that select can bound the wait by m_timeoutMs; a blocking
// connect would wait as long as the system likes.
void TlsSocket::Connect(const sockaddr *address, int length)
{
    const Winsock &ws = Api().ws;
    const std::string where = AddressText(address, length);
    // The error arrives as an argument, so it is read before Close calls closesocket.
    auto failed = [&](int error) {
        Close();
        throw CFtpFailure(error == WSAETIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT,
                          where + ": " + NetworkErrorText(error));
    };
    m_socket = ws.socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET)
        failed(ws.lastError());
    u_long nonBlocking = 1;
    ws.ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    // WSAEWOULDBLOCK is the usual answer here: the connection is under way and select reports how
    // it ends.
    if (ws.connect(m_socket, address, length) != 0 && ws.lastError() != WSAEWOULDBLOCK)
        failed(ws.lastError());
    fd_set writable, exceptions;
    FD_ZERO(&writable);
    FD_ZERO(&exceptions);
    FD_SET(m_socket, &writable);
    // Windows reports a failed connect in the exception set, not in the writable one. Without it a
    // refused connection would look like a timeout.
    FD_SET(m_socket, &exceptions);
    // Whole seconds, then the rest in microseconds: 30500 ms becomes 30 and 500000.
    timeval wait = {static_cast<long>(m_timeoutMs / 1000), static_cast<long>(m_timeoutMs % 1000 * 1000)};
    int ready = ws.select(0, nullptr, &writable, &exceptions, &wait);
    if (ready == 0)
        failed(WSAETIMEDOUT);
    int error = 0, size = sizeof error;
    if (ready < 0)
        failed(ws.lastError());
    // select says only that the attempt is over; SO_ERROR says how, with 0 for a connection made.
    if (ws.getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0 || error != 0)
        failed(error != 0 ? error : ws.lastError());
    // Blocking again, because SendRaw and ReceiveRaw take any error as a broken connection, and
    // WSAEWOULDBLOCK would be one.
    nonBlocking = 0;
    ws.ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    ApplyTimeouts();
}

// Binds to the given address with port 0, so the system picks a free port; the caller learns which
// from Local(). The address is a copy, so clearing its port does not touch the caller's.
void TlsSocket::Listen(sockaddr_storage local)
{
    const Winsock &ws = Api().ws;
    if (local.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port = 0;
    else
        reinterpret_cast<sockaddr_in *>(&local)->sin_port = 0;
    m_socket = ws.socket(local.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET || ws.bind(m_socket, reinterpret_cast<const sockaddr *>(&local), AddressLength(local)) != 0 ||
        ws.listen(m_socket, 1) != 0) {
        // Read before Close, whose closesocket could change it.
        int error = ws.lastError();
        Close();
        throw CFtpFailure(ERROR_INTERNET_CANNOT_CONNECT,
                          "No port could be opened for the data connection from " + m_host + ": " + NetworkErrorText(error));
    }
}

// Waits on the listener but puts the accepted connection into this object. The listener stays open
// and remains its owner's to close.
void TlsSocket::Accept(TlsSocket &listener)
{
    const Winsock &ws = Api().ws;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener.m_socket, &readable);
    timeval wait = {static_cast<long>(m_timeoutMs / 1000), static_cast<long>(m_timeoutMs % 1000 * 1000)};
    int ready = ws.select(0, &readable, nullptr, nullptr, &wait);
    if (ready <= 0)
        throw CFtpFailure(ready == 0 ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT,
                          "The data connection from " + m_host + " never came: " +
                              NetworkErrorText(ready == 0 ? WSAETIMEDOUT : ws.lastError()));
    m_socket = ws.accept(listener.m_socket, nullptr, nullptr);
    if (m_socket == INVALID_SOCKET)
        throw CFtpFailure(ERROR_INTERNET_CANNOT_CONNECT,
                          "The data connection from " + m_host + " failed: " + NetworkErrorText(ws.lastError()));
    // An accepted socket takes over properties of the listening one, so the blocking mode is set
    // here explicitly, as Connect does.
    u_long blocking = 0;
    ws.ioctlsocket(m_socket, FIONBIO, &blocking);
    ApplyTimeouts();
}

// Returned by value: ConnectPassive puts the data port into its own copy.
sockaddr_storage TlsSocket::Peer() const
{
    sockaddr_storage peer = {};
    int length = sizeof peer;
    Api().ws.getpeername(m_socket, reinterpret_cast<sockaddr *>(&peer), &length);
    return peer;
}

// On a listener this gives the port the system chose; on the control connection, the local address
// that active mode listens on.
sockaddr_storage TlsSocket::Local() const
{
    sockaddr_storage local = {};
    int length = sizeof local;
    Api().ws.getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length);
    return local;
}

// Trades tokens with the server until Schannel reports SEC_E_OK. With `first` a new context is
// started; without it the existing one goes on, using the bytes Receive left in m_raw.
void TlsSocket::Handshake(bool first)
{
    const SecurityFunctionTableW &sspi = *Api().sspi;
    bool fresh = first;
    for (;;) {
        // Built anew on each pass, since m_raw may have moved or changed size. Schannel turns the
        // empty second buffer into SECBUFFER_EXTRA when it leaves bytes unused.
        SecBuffer in[2] = {{static_cast<unsigned long>(m_raw.size()), SECBUFFER_TOKEN, m_raw.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        unsigned long attributes = 0;
        SECURITY_STATUS status;
        // The opening call has no input and creates the context; its token is the client's first
        // message.
        if (fresh) {
            status = sspi.InitializeSecurityContextW(m_credentials, nullptr, &m_target[0], kIscFlags, 0, 0, nullptr, 0,
                                                     &m_context, &outDesc, &attributes, nullptr);
            m_hasContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
        } else {
            status = sspi.InitializeSecurityContextW(m_credentials, &m_context, &m_target[0], kIscFlags, 0, 0, &inDesc,
                                                     0, nullptr, &outDesc, &attributes, nullptr);
        }
        // Only part of a message has come: m_raw stays whole, more is appended, and the same call
        // is made again.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (!ReceiveRaw())
                throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                                  "The TLS handshake with " + m_host + " failed: the server ended the connection");
            continue;
        }
        // Copied and released before sending, because SendRaw may throw. This comes before the
        // status check, so an alert that Schannel produces on failure still reaches the server.
        if (out[0].pvBuffer != nullptr) {
            std::string token(static_cast<const char *>(out[0].pvBuffer), out[0].cbBuffer);
            sspi.FreeContextBuffer(out[0].pvBuffer);
            SendRaw(token.data(), token.size());
        }
        // SEC_I_INCOMPLETE_CREDENTIALS means the server asked for a client certificate; calling
        // again continues without one.
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS)
            throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                              "The TLS handshake with " + m_host + " failed (" + Hex32(status) + ")");
        // What the call did not take belongs to the next message.
        if (fresh)
            fresh = false;
        else if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= m_raw.size())
            m_raw.erase(m_raw.begin(), m_raw.end() - in[1].cbBuffer);
        else if (status != SEC_I_INCOMPLETE_CREDENTIALS)
            m_raw.clear();
        // Bytes behind the last handshake message stay in m_raw for Receive: of 300 received with
        // 40 unused, those 40 remain.
        if (status == SEC_E_OK)
            break;
        // Reads only when nothing is left over, otherwise it could wait for a message that is
        // already here.
        if (status == SEC_I_CONTINUE_NEEDED && m_raw.empty() && !ReceiveRaw())
            throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                              "The TLS handshake with " + m_host + " failed: the server ended the connection");
    }
    // Send lays out its records by these sizes, so they are fetched again after a renegotiation
    // too.
    if (sspi.QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK)
        throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, "The TLS session with " + m_host + " could not be read");
    m_tls = true;
}

// The caller owns the returned reference and has to free it with CertFreeCertificateContext. Needs
// a finished handshake.
PCCERT_CONTEXT TlsSocket::Certificate()
{
    PCCERT_CONTEXT certificate = nullptr;
    if (Api().sspi->QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr)
        throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, m_host + " sent no certificate");
    return certificate;
}

// Under TLS all records are sealed into m_sending first and then sent together, so nothing of this
// call goes out if one cannot be encrypted.
void TlsSocket::Send(const char *data, size_t length)
{
    if (!m_tls) {
        SendRaw(data, length);
        return;
    }
    const SecurityFunctionTableW &sspi = *Api().sspi;
    const size_t recordRoom = m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer;
    // Rounded up: with a maximum of 16384, 40000 bytes need 3 records, the last holding 7232.
    const size_t records = (length + m_sizes.cbMaximumMessage - 1) / m_sizes.cbMaximumMessage;
    // Sized for the largest case before the loop, so the record pointers stay valid while it is
    // filled.
    m_sending.resize(records * recordRoom);
    size_t used = 0;
    while (length > 0) {
        char *record = m_sending.data() + used;
        unsigned long n = static_cast<unsigned long>(std::min<size_t>(length, m_sizes.cbMaximumMessage));
        // EncryptMessage works in place, so the text is copied to where the record needs it,
        // behind the header's room.
        memcpy(record + m_sizes.cbHeader, data, n);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                                {n, SECBUFFER_DATA, record + m_sizes.cbHeader},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + m_sizes.cbHeader + n},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = sspi.EncryptMessage(&m_context, 0, &desc, 0);
        if (status != SEC_E_OK)
            throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                              "A message to " + m_host + " could not be encrypted (" + Hex32(status) + ")");
        // The record as encrypted: header, data and trailer, the trailer perhaps shorter than
        // its room. The next record goes right behind it.
        const size_t sealed = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        // The record has to be contiguous. memmove, because the trailer's old and new places may
        // overlap.
        if (buffers[2].pvBuffer != record + buffers[0].cbBuffer + buffers[1].cbBuffer)
            memmove(record + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer, buffers[2].cbBuffer);
        // The output advances by the sealed size, the input by the plain size n.
        used += sealed;
        data += n;
        length -= n;
    }
    SendRaw(m_sending.data(), used);
}

// Appends to `plain` without clearing it, which lets List and ReadReply gather data over several
// calls. False means that no more will come.
bool TlsSocket::Receive(std::string &plain)
{
    if (!m_tls)
        return ReceiveRaw(plain);
    const SecurityFunctionTableW &sspi = *Api().sspi;
    for (;;) {
        // What is already buffered is tried before the socket, since one recv may bring several
        // records.
        if (!m_raw.empty()) {
            // One buffer goes in; the three empty ones give Schannel room to describe the header,
            // data, trailer and any bytes left over.
            SecBuffer buffers[4] = {{static_cast<unsigned long>(m_raw.size()), SECBUFFER_DATA, m_raw.data()},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = sspi.DecryptMessage(&m_context, &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
                size_t before = plain.size();
                bool extraLeft = false;
                std::string extra;
                for (const SecBuffer &b : buffers) {
                    if (b.BufferType == SECBUFFER_DATA && b.pvBuffer != nullptr)
                        plain.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
                    else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                        // Counted from the end: of 1000 bytes with 200 extra, the last 200 belong
                        // to the next record. They go through a copy because m_raw is about to be
                        // overwritten.
                        extra.assign(m_raw.end() - b.cbBuffer, m_raw.end());
                        extraLeft = true;
                    }
                }
                // Only now, after the text was appended: decryption is in place, so the data
                // buffer pointed into m_raw.
                m_raw.assign(extra.begin(), extra.end());
                // The server's close_notify: Windows says so; Wine's Schannel returns a record
                // that held no data and nothing after it (a server sends no empty data
                // records), and the next read would wait for bytes that never come.
                if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && plain.size() == before && !extraLeft))
                    return false;
                // Under TLS 1.3 this status also announces messages after the handshake, such as
                // session tickets. m_raw has to begin with that message by now, as Handshake feeds
                // it to Schannel.
                if (status == SEC_I_RENEGOTIATE)
                    Handshake(false);
                if (plain.size() > before)
                    return true;
                continue;
            }
            // An incomplete record is no failure; m_raw is kept and grows by the next read.
            if (status != SEC_E_INCOMPLETE_MESSAGE)
                throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                                  "A message from " + m_host + " could not be decrypted (" + Hex32(status) + ")");
        }
        if (!ReceiveRaw())
            return false;
    }
}

// Sends close_notify under TLS, ends the sending side, waits for the server to end its own, then
// closes. It does nothing without a socket. If sending throws, the socket is still open and the
// caller has to call Close, as SessionStore::Close does.
void TlsSocket::Finish()
{
    if (m_socket == INVALID_SOCKET)
        return;
    if (m_tls) {
        // Cleared first, so a second call after a failed send does not attempt another
        // close_notify.
        m_tls = false;
        const SecurityFunctionTableW &sspi = *Api().sspi;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
        SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, control};
        // The control token only marks the context for shutdown; the InitializeSecurityContextW
        // call after it produces the message to send.
        if (sspi.ApplyControlToken(&m_context, &controlDesc) == SEC_E_OK) {
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            SECURITY_STATUS status = sspi.InitializeSecurityContextW(m_credentials, &m_context, &m_target[0], kIscFlags,
                                                                     0, 0, nullptr, 0, nullptr, &outDesc, &attributes,
                                                                     nullptr);
            if (out[0].pvBuffer != nullptr) {
                std::string token(static_cast<const char *>(out[0].pvBuffer), out[0].cbBuffer);
                sspi.FreeContextBuffer(out[0].pvBuffer);
                if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                    SendRaw(token.data(), token.size());
            }
        }
    }
    const Winsock &ws = Api().ws;
    // In a store, the end of the data connection is what tells the server that the file is
    // complete.
    ws.shutdown(m_socket, SD_SEND);
    char sink[4096];
    // Discards what still arrives until the server closes, an error occurs or the receive limit
    // passes. Closing with unread data would reset the connection and could lose the last bytes
    // sent.
    while (ws.recv(m_socket, sink, sizeof sink, 0) > 0) {
    }
    Close();
}

// Can be called repeatedly and sends no close_notify. The credentials are left alone: they belong
// to the session, which uses them for its other connections.
void TlsSocket::Close()
{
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

void TlsSocket::SendRaw(const char *data, size_t length)
{
    const Winsock &ws = Api().ws;
    while (length > 0) {
        // send may take less than offered, hence the loop. The cap of 1048576 bytes a call keeps
        // the length within an int.
        int n = ws.send(m_socket, data, static_cast<int>(std::min<size_t>(length, 1 << 20)), 0);
        if (n <= 0)
            Broken("The connection broke while sending to", ws.lastError());
        data += n;
        length -= static_cast<size_t>(n);
    }
}

bool TlsSocket::ReceiveRaw(std::string &into)
{
    char buffer[16 * 1024 + 512];
    int n = Api().ws.recv(m_socket, buffer, sizeof buffer, 0);
    // A receive that exceeds its limit ends up here as WSAETIMEDOUT, which Broken reports as
    // ERROR_INTERNET_TIMEOUT.
    if (n < 0)
        Broken("The connection broke while receiving from", Api().ws.lastError());
    // With n at 0 the server has ended its side: nothing is appended and the result is false.
    into.append(buffer, static_cast<size_t>(n));
    return n > 0;
}

bool TlsSocket::ReceiveRaw()
{
    std::string got;
    if (!ReceiveRaw(got))
        return false;
    // May reallocate m_raw, so a SecBuffer that points into it is not valid after this call.
    m_raw.insert(m_raw.end(), got.begin(), got.end());
    return true;
}
