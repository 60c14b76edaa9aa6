// One logged-in FTP session as the upload sees it: the commands it sends, the store it makes,
// and what the server last said. Two kinds: plain FTP over WinInet, and FTP over TLS on our
// own client (ftps.h). A call that fails returns FALSE with its reason as the last error; the
// caller takes that at once and hands it to FailureText().
#pragma once

#include "internet.h"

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
    // The files of the current directory: FALSE when the listing failed; empty is TRUE.
    virtual BOOL List(std::vector<WIN32_FIND_DATAA> &entries) = 0;
    // Starts a binary store to `name`; throws on failure.
    virtual std::unique_ptr<CFtpStore> Store(const char *name) = 0;
    // The server's last reply, without trailing line breaks.
    virtual std::string LastReply() = 0;
    // The text of the call that just failed: `error` is the last error the caller took right
    // after it; the server's reply is quoted where it answers that call.
    virtual std::string FailureText(DWORD error) = 0;
    virtual void Close() = 0;
};

// Plain FTP over WinInet: a session root of its own and one connection in it. Connects and
// logs in; throws when the server cannot be reached or refuses the login.
std::unique_ptr<CFtpLink> ConnectWinInetFtp(const char *server, const char *user, const char *password,
                                            bool passive, DWORD timeoutMs);
