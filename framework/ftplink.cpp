/*
 * Gives plain FTP over WinInet the CFtpLink interface, so that an upload need not know which kind
 * of session it uses. ConnectWinInetFtp() opens a session, then a connection in it, and hands both
 * to a WinInetLink. That object owns them and passes the commands on, while Store() wraps the
 * opened remote file in a WinInetStore.
 */
#include "ftplink.h"

namespace {

class WinInetStore : public CFtpStore {
public:
    explicit WinInetStore(std::unique_ptr<CInternetFile> file) : m_file(std::move(file)) {}
    void Write(const void *data, UINT count) override { m_file->Write(data, count); }
    BOOL Close() override { return m_file->Close(); }

private:
    // Owned here, so dropping the store also drops the remote file.
    std::unique_ptr<CInternetFile> m_file;
};

// WinInet keeps the last reply and error per thread: every call here reads them at once.
class WinInetLink : public CFtpLink {
public:
    WinInetLink(std::unique_ptr<CInternetSession> session, std::unique_ptr<CFtpConnection> connection)
        : m_session(std::move(session)), m_connection(std::move(connection))
    {
    }
    ~WinInetLink() override { Close(); }

    BOOL GetCurrentDirectory(std::string &directory) override { return m_connection->GetCurrentDirectory(directory); }
    BOOL CreateDirectory(const char *directory) override { return m_connection->CreateDirectory(directory); }
    BOOL SetCurrentDirectory(const char *directory) override { return m_connection->SetCurrentDirectory(directory); }
    BOOL Rename(const char *existingName, const char *newName) override
    {
        return m_connection->Rename(existingName, newName);
    }
    BOOL Remove(const char *name) override { return m_connection->Remove(name); }
    BOOL Command(const char *command) override { return m_connection->Command(command); }
    BOOL List(std::vector<WIN32_FIND_DATAA> &entries) override { return m_connection->List(nullptr, entries); }
    std::unique_ptr<CFtpStore> Store(const char *name) override
    {
        return std::unique_ptr<CFtpStore>(
            new WinInetStore(m_connection->OpenFile(name, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1)));
    }
    std::string LastReply() override { return LastServerReply(); }
    std::string FailureText(DWORD error) override { return CInternetException(error).Description(); }
    void Close() override
    {
        // The connection lives inside the session, so it is closed first. The pointers stay set,
        // so a Close() by the caller is followed by a second one from the destructor.
        if (m_connection)
            m_connection->Close();
        if (m_session)
            m_session->Close();
    }

private:
    std::unique_ptr<CInternetSession> m_session;
    // Declared after the session, and so destroyed before it.
    std::unique_ptr<CFtpConnection> m_connection;
};

} // namespace

std::unique_ptr<CFtpLink> ConnectWinInetFtp(const char *server, const char *user, const char *password,
                                            bool passive, DWORD timeoutMs)
{
    std::unique_ptr<CInternetSession> session(new CInternetSession); // with the program's name as agent
    // Set before connecting, so that the limits can cover the connection attempt and the login as
    // well.
    session->SetTimeouts(timeoutMs);
    std::unique_ptr<CFtpConnection> connection = session->GetFtpConnection(server, user, password, 0, passive);
    return std::unique_ptr<CFtpLink>(new WinInetLink(std::move(session), std::move(connection)));
}
