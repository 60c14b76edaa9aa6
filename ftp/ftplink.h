// One logged-in FTP session as the upload sees it: the commands it sends, the store it makes,
// and what the server last said. Plain FTP and FTP over TLS are one client of our own over
// Winsock (and Schannel for TLS); see README.md in this folder for how it waits and gives up.
// A call that fails returns FALSE with its reason as the last error and FailureText(); the
// caller takes that at once. Connecting and starting a store throw CFtpFailure (failure.h).
#pragma once

#include "failure.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// A file being stored on the server.
class CFtpStore {
public:
    virtual ~CFtpStore() = default;
    // Writes all count bytes (also none); throws when the write fails or falls short.
    virtual void Write(const void *data, UINT count) = 0;
    // Ends the store and reads the server's final reply to it (then the session's LastReply()).
    // FALSE when the close failed; the last error then says why.
    virtual BOOL Close() = 0;
};

class CFtpLink {
public:
    virtual ~CFtpLink() = default;

    // The server's current directory; FALSE (and an empty text) when the call fails.
    virtual BOOL GetCurrentDirectory(std::string &directory) = 0;
    virtual BOOL CreateDirectory(const char *directory) = 0;
    virtual BOOL SetCurrentDirectory(const char *directory) = 0;
    // RNFR, RNTO. FALSE with ERROR_INTERNET_EXTENDED_ERROR and the refusal as LastReply() when
    // the server refused; FALSE with another code when no answer came.
    virtual BOOL Rename(const char *existingName, const char *newName) = 0;
    virtual BOOL Remove(const char *name) = 0;
    // A command without a data connection (QUIT).
    virtual BOOL Command(const char *command) = 0;
    // The files of the current directory (MLSD where the server offers it, else LIST, in the
    // Unix or the MS-DOS form): FALSE when the listing failed; empty is TRUE.
    virtual BOOL List(std::vector<WIN32_FIND_DATAA> &entries) = 0;
    // The size the server has for a file (SIZE): FALSE when it has no such command or refuses.
    virtual BOOL Size(const char *name, unsigned long long &size) = 0;
    // Starts a binary store to `name`; throws on failure.
    virtual std::unique_ptr<CFtpStore> Store(const char *name) = 0;
    // The server's last reply, without trailing line breaks.
    virtual std::string LastReply() = 0;
    // The text of the call that just failed: the server's reply where it answered that call,
    // else what broke, with the host. `error` is the last error the caller took right after it.
    virtual std::string FailureText(DWORD error) = 0;
    virtual void Close() = 0;
};

// Where and how to connect.
struct FtpEndpoint {
    std::string host;              // a name or an address, without brackets
    unsigned short port = 21;
    std::string user, password;
    bool tls = false;              // explicit FTPS: AUTH TLS, PBSZ 0, PROT P; data connections passive
    std::string pin;               // with tls: the certificate's SHA-256 digest, or empty
    bool passive = false;          // plain FTP: passive (EPSV, else PASV) rather than active (PORT, EPRT)
    DWORD timeoutMs = 300000;
};

// Connects to every address the host has in turn until one answers, makes the connection TLS
// where asked (checking the certificate before anything else is sent), and logs in. Throws
// CFtpFailure when no address answers, TLS or the certificate is refused, or the login fails.
std::unique_ptr<CFtpLink> ConnectFtp(const FtpEndpoint &endpoint);
