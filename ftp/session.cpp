// The FTP session: the control connection's commands and replies, the data connections
// (passive: EPSV, else PASV; active: PORT, or EPRT over IPv6), stores, listings and SIZE, for
// plain FTP and for explicit FTP over TLS alike.
#include "ftplink.h"

#include "certificate.h"
#include "listing.h"
#include "replies.h"
#include "sysapi.h"
#include "tlssocket.h"

#include <ctype.h>
#include <string.h>

namespace {

// The protocol versions the system's TLS offers with these credentials, as a handshake
// failure names them.
std::string OfferedProtocols(CredHandle *credentials)
{
    SecPkgCred_SupportedProtocols supported = {};
    if (Api().sspi->QueryCredentialsAttributesW(credentials, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported) != SEC_E_OK)
        return "the system's TLS did not say which versions it offered";
    static const struct {
        DWORD bit;
        const char *name;
    } versions[] = {{SP_PROT_TLS1_3_CLIENT, "TLS 1.3"}, {SP_PROT_TLS1_2_CLIENT, "TLS 1.2"},
                    {SP_PROT_TLS1_1_CLIENT, "TLS 1.1"}, {SP_PROT_TLS1_0_CLIENT, "TLS 1.0"}};
    std::string text;
    for (const auto &v : versions)
        if (supported.grbitProtocol & v.bit)
            text += (text.empty() ? "" : ", ") + std::string(v.name);
    if (text.empty())
        return "the system's TLS offered no version of TLS";
    if (!(supported.grbitProtocol & SP_PROT_TLS1_3_CLIENT))
        text += "; the system's TLS has no TLS 1.3";
    return "offered " + text;
}

// What a refused data connection over TLS most often means: the server demands that it resume
// the control connection's TLS session, which this system's TLS did not do.
std::string WithReuseHint(const std::string &reply)
{
    int code = ReplyCode(reply);
    if (code != 425 && code != 522 && code != 421)
        return reply;
    return reply + " (the server may require the TLS session resumed; vsftpd's require_ssl_reuse=NO or ProFTPD's "
                   "TLSOptions NoSessionReuseRequired lifts that)";
}

class FtpSession;

// TLS 1.3 and 1.2, where the system's TLS has them, and no earlier version. SCH_CREDENTIALS is
// the form in which Windows offers TLS 1.3 (from Windows 10 1809 on; older systems refuse it);
// SCHANNEL_CRED, the older form, is the fall-back (Wine takes TLS 1.3 in it where it has it;
// Windows refuses TLS 1.3 there, and then TLS 1.2 is asked for alone). The certificate is
// checked by CheckCertificate, against the pin or the chain policy, before the login.
SECURITY_STATUS AcquireCredentials(CredHandle &credentials)
{
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    auto acquire = [&](void *settings) {
        return Api().sspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(UNISP_NAME_W),
                                                     SECPKG_CRED_OUTBOUND, nullptr, settings, nullptr, nullptr,
                                                     &credentials, &expiry);
    };
    TLS_PARAMETERS versions = {};
    versions.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_2_CLIENT);
    SCH_CREDENTIALS current = {};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &versions;
    SECURITY_STATUS status = acquire(&current);
    if (status == SEC_E_OK)
        return status;
    SCHANNEL_CRED older = {};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_2_CLIENT;
    status = acquire(&older);
    if (status == SEC_E_OK)
        return status;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    return acquire(&older);
}

class SessionStore : public CFtpStore {
public:
    SessionStore(FtpSession &session, std::unique_ptr<TlsSocket> data) : m_session(session), m_data(std::move(data)) {}
    ~SessionStore() override;
    void Write(const void *data, UINT count) override;
    BOOL Close() override;

private:
    FtpSession &m_session;
    std::unique_ptr<TlsSocket> m_data;
    bool m_closed = false;
};

class FtpSession : public CFtpLink {
public:
    explicit FtpSession(const FtpEndpoint &endpoint) : m_e(endpoint), m_target(Wide(endpoint.host))
    {
        if (!m_e.tls)
            return;
        SECURITY_STATUS status = AcquireCredentials(m_credentials);
        if (status != SEC_E_OK)
            throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, "TLS could not be set up (" + Hex32(status) + ")");
        m_hasCredentials = true;
    }
    ~FtpSession() override
    {
        Close();
        if (m_hasCredentials)
            Api().sspi->FreeCredentialsHandle(&m_credentials);
    }

    void Open()
    {
        Connect();
        std::string reply = ReadReply();
        if (ReplyCode(reply) / 100 != 2)
            Refused(reply);
        if (m_e.tls) {
            reply = Ask("AUTH TLS");
            if (ReplyCode(reply) != 234)
                throw CFtpFailure(ERROR_INTERNET_EXTENDED_ERROR,
                                  "The server does not offer TLS (AUTH TLS: " + reply + "); nothing more was sent");
            try {
                m_control->Handshake();
            } catch (const CFtpFailure &e) {
                throw CFtpFailure(e.m_code, e.m_text + "; " + OfferedProtocols(&m_credentials));
            }
            CheckCertificate(*m_control, m_e.host, m_e.pin);
            Expect(Ask("PBSZ 0"), 200);
            reply = Ask("PROT P");
            if (ReplyCode(reply) != 200)
                throw CFtpFailure(ERROR_INTERNET_EXTENDED_ERROR,
                                  "The server does not encrypt data connections (PROT P: " + reply + ")");
        }
        reply = Ask("USER " + m_e.user);
        if (ReplyCode(reply) == 331)
            reply = Ask("PASS " + m_e.password);
        if (ReplyCode(reply) != 230 && ReplyCode(reply) != 202)
            Refused(reply);
        Expect(Ask("TYPE I"), 200);
        // What the server offers beyond RFC 959; a server without FEAT offers nothing more.
        reply = Ask("FEAT");
        if (ReplyCode(reply) == 211) {
            m_mlsd = HasFeature(reply, "MLST");
            m_size = HasFeature(reply, "SIZE");
        }
    }

    BOOL GetCurrentDirectory(std::string &directory) override
    {
        directory.clear();
        return Attempt([&] {
            std::string reply = Expect(Ask("PWD"), 257);
            if (!QuotedDirectory(reply, directory))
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
        return Attempt([&] { Expect(Ask(command), 200); });
    }
    BOOL Size(const char *name, unsigned long long &size) override
    {
        if (!m_size) {
            m_failure = "the server offers no SIZE command";
            SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
            return FALSE;
        }
        return Attempt([&] {
            std::string reply = Ask(std::string("SIZE ") + name);
            if (!SizeOfReply(reply, size))
                Refused(reply);
        });
    }
    BOOL List(std::vector<WIN32_FIND_DATAA> &entries) override
    {
        entries.clear();
        return Attempt([&] {
            bool mlsd = m_mlsd;
            std::unique_ptr<TlsSocket> data;
            try {
                data = OpenData(mlsd ? "MLSD" : "LIST");
            } catch (const CFtpFailure &e) {
                // A server that names MLST in FEAT but will not list with MLSD: LIST from now on.
                if (!mlsd || e.m_code != ERROR_INTERNET_EXTENDED_ERROR || ReplyCode(m_reply) / 100 != 5)
                    throw;
                m_mlsd = mlsd = false;
                data = OpenData("LIST");
            }
            std::string text;
            while (data->Receive(text)) {
            }
            data->Finish();
            std::string reply = ReadReply();
            if (ReplyCode(reply) / 100 != 2)
                Refused(m_e.tls ? WithReuseHint(reply) : reply);
            SYSTEMTIME now;
            GetSystemTime(&now);
            entries = ParseListing(text, mlsd, now);
        });
    }
    std::unique_ptr<CFtpStore> Store(const char *name) override
    {
        std::unique_ptr<CFtpStore> store;
        if (!Attempt([&] { store.reset(new SessionStore(*this, OpenData(std::string("STOR ") + name))); }))
            throw CFtpFailure(GetLastError(), m_failure);
        return store;
    }
    std::string LastReply() override { return m_reply; }
    // Its own record of the failure, kept by the call that failed.
    std::string FailureText(DWORD) override { return m_failure; }
    void Close() override
    {
        if (m_control)
            m_control->Close();
        m_control.reset();
    }

    // Runs one exchange; a failure becomes the last error (EXTENDED_ERROR for a refusal) and
    // FailureText(). A connection that broke or went silent takes no further command.
    template <typename Exchange> BOOL Attempt(Exchange exchange)
    {
        DWORD code = 0;
        try {
            if (!m_control)
                throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, "The connection with " + m_e.host + " was ended");
            exchange();
            m_failure.clear();
            return TRUE;
        } catch (const CFtpFailure &e) {
            code = e.m_code;
            m_failure = e.m_text;
        } catch (const CException &e) {
            code = ERROR_INTERNET_CONNECTION_ABORTED;
            m_failure = e.Description();
        }
        if (code != ERROR_INTERNET_EXTENDED_ERROR)
            Close();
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
            while ((end = m_pending.find('\n')) == std::string::npos) {
                if (m_pending.size() > 64 * 1024)
                    throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, m_e.host + " sent a reply line without end");
                if (!m_control->Receive(m_pending))
                    throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED,
                                      m_e.host + " ended the connection without a reply");
            }
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            reply += (reply.empty() ? "" : "\r\n") + line;
            bool digits = line.size() >= 3 && isdigit(static_cast<unsigned char>(line[0])) &&
                          isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2]));
            if (code.empty()) {
                if (!digits)
                    throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, m_e.host + " sent no FTP reply: " + line);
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
        if (ReplyCode(reply) / 100 != code / 100)
            Refused(reply);
        return reply;
    }

    // A data connection for `command`, with TLS on it once the server has answered: the same
    // credentials and target name as the control connection, so that Schannel resumes its
    // session, as servers that check it (vsftpd's require_ssl_reuse) demand.
    std::unique_ptr<TlsSocket> OpenData(const std::string &command)
    {
        std::unique_ptr<TlsSocket> data(new TlsSocket(m_hasCredentials ? &m_credentials : nullptr, m_target, m_e.host,
                                                      m_e.timeoutMs));
        if (!m_e.tls && !m_e.passive) {
            OpenActive(*data, command);
            return data;
        }
        ConnectPassive(*data);
        std::string reply = Ask(command);
        if (ReplyCode(reply) / 100 != 1)
            Refused(m_e.tls ? WithReuseHint(reply) : reply);
        if (!m_e.tls)
            return data;
        try {
            data->Handshake();
        } catch (const CFtpFailure &e) {
            // The server may have said why on the control connection (vsftpd: 522).
            data->Close();
            std::string said;
            try {
                said = ReadReply();
            } catch (const CException &) {
            }
            if (ReplyCode(said) / 100 == 4 || ReplyCode(said) / 100 == 5)
                Refused(WithReuseHint(said));
            throw CFtpFailure(e.m_code, "The TLS handshake of the data connection failed: " + e.m_text);
        }
        return data;
    }

private:
    // Tries every address the host has, in the order the system gives them.
    void Connect()
    {
        const Winsock &ws = Api().ws;
        addrinfo hints = {}, *found = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        int resolved = ws.getaddrinfo(m_e.host.c_str(), std::to_string(m_e.port).c_str(), &hints, &found);
        if (resolved != 0 || found == nullptr)
            throw CFtpFailure(ERROR_INTERNET_NAME_NOT_RESOLVED,
                              "The name " + m_e.host + " could not be resolved: " + NetworkErrorText(resolved));
        std::string failures;
        DWORD code = ERROR_INTERNET_CANNOT_CONNECT;
        for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
            std::unique_ptr<TlsSocket> control(
                new TlsSocket(m_hasCredentials ? &m_credentials : nullptr, m_target, m_e.host, m_e.timeoutMs));
            try {
                control->Connect(a->ai_addr, static_cast<int>(a->ai_addrlen));
                m_control = std::move(control);
                m_ipv6 = a->ai_family == AF_INET6;
                break;
            } catch (const CFtpFailure &e) {
                failures += (failures.empty() ? "" : "; ") + e.m_text;
                code = e.m_code;
            }
        }
        ws.freeaddrinfo(found);
        if (!m_control)
            throw CFtpFailure(code, "No connection to " + m_e.host + " (" + failures + ")");
    }

    // EPSV first, as curl does; a server that refuses it gets PASV from then on, except over
    // IPv6, where PASV cannot name a port of the server's address family.
    void ConnectPassive(TlsSocket &data)
    {
        unsigned short port = 0;
        std::string reply;
        if (!m_epsvRefused) {
            reply = Ask("EPSV");
            if (ReplyCode(reply) == 229 && ExtendedPassivePort(reply, port)) {
            } else if (m_ipv6) {
                Refused(reply);
            } else {
                m_epsvRefused = true;
            }
        }
        if (port == 0) {
            reply = Expect(Ask("PASV"), 227);
            if (!PassivePort(reply, port))
                Refused(reply);
        }
        // The server's own address, whatever a PASV reply names: a server behind NAT may name an
        // address of its own network, and no reply may send the data anywhere else.
        sockaddr_storage peer = m_control->Peer();
        u_short network = static_cast<u_short>((port >> 8) | ((port & 0xFF) << 8));
        if (peer.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port = network;
        else
            reinterpret_cast<sockaddr_in *>(&peer)->sin_port = network;
        try {
            data.Connect(reinterpret_cast<const sockaddr *>(&peer),
                         peer.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        } catch (const CFtpFailure &e) {
            throw CFtpFailure(e.m_code, "No data connection to " + m_e.host + " (" + e.m_text + ")");
        }
    }

    // Active mode: the server connects to a port of ours on the control connection's own address.
    void OpenActive(TlsSocket &data, const std::string &command)
    {
        TlsSocket listener(nullptr, m_target, m_e.host, m_e.timeoutMs);
        listener.Listen(m_control->Local());
        sockaddr_storage local = listener.Local();
        char address[NI_MAXHOST] = "";
        int length = local.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        Api().ws.getnameinfo(reinterpret_cast<const sockaddr *>(&local), length, address, sizeof address, nullptr, 0,
                             NI_NUMERICHOST);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(
            local.ss_family == AF_INET6 ? &reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port
                                        : &reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
        unsigned short port = static_cast<unsigned short>(p[0] << 8 | p[1]); // network order
        if (local.ss_family == AF_INET6)
            Expect(Ask("EPRT " + ExtendedPortArgument(true, address, port)), 200);
        else
            Expect(Ask("PORT " + PortArgument(address, port)), 200);
        std::string reply = Ask(command);
        if (ReplyCode(reply) / 100 != 1)
            Refused(reply);
        data.Accept(listener);
    }

    FtpEndpoint m_e;
    std::wstring m_target;
    CredHandle m_credentials = {};
    bool m_hasCredentials = false;
    std::unique_ptr<TlsSocket> m_control;
    bool m_ipv6 = false;
    bool m_epsvRefused = false;
    bool m_mlsd = false;
    bool m_size = false;
    std::string m_pending; // received from the control connection, not yet a whole line
    std::string m_reply;
    std::string m_failure;

    friend class SessionStore;
};

SessionStore::~SessionStore()
{
    if (m_closed)
        return;
    // Given up part-way: the data connection ends and the server's reply to the store is read,
    // so that the session takes commands again (a DELE of what was stored, QUIT).
    m_data->Close();
    m_session.Attempt([&] { m_session.ReadReply(); });
}

void SessionStore::Write(const void *data, UINT count)
{
    try {
        m_data->Send(static_cast<const char *>(data), count);
    } catch (const CFtpFailure &) {
        // A server that gives up a store says why on the control connection before it ends the
        // data connection (a full disk's 451 or 552, vsftpd's 522 for a TLS session not
        // resumed): that reply, where one came, rather than the broken connection.
        m_closed = true;
        m_data->Close();
        if (m_session.Attempt([&] { m_session.ReadReply(); }) || GetLastError() == ERROR_INTERNET_EXTENDED_ERROR) {
            std::string reply = m_session.LastReply();
            int code = ReplyCode(reply) / 100;
            if (code == 4 || code == 5)
                Refused(m_session.m_e.tls ? WithReuseHint(reply) : reply);
        }
        throw;
    }
}

BOOL SessionStore::Close()
{
    if (m_closed)
        return TRUE;
    m_closed = true;
    try {
        m_data->Finish();
    } catch (const CException &) {
        m_data->Close(); // the server's final reply says whether it kept the file
    }
    return m_session.Attempt([&] {
        std::string reply = m_session.ReadReply();
        if (ReplyCode(reply) / 100 != 2)
            Refused(m_session.m_e.tls ? WithReuseHint(reply) : reply);
    });
}

} // namespace

std::unique_ptr<CFtpLink> ConnectFtp(const FtpEndpoint &endpoint)
{
    if (!Api().failure.empty())
        throw CFtpFailure(ERROR_INTERNET_CONNECTION_ABORTED, Api().failure);
    std::unique_ptr<FtpSession> session(new FtpSession(endpoint));
    session->Open();
    return std::unique_ptr<CFtpLink>(session.release());
}
