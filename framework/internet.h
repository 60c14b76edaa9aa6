// The framework's Internet classes over WinInet: a session (the Internet root), an FTP
// connection and a file open on the server. Failures are CInternetException.
#pragma once

#include "exception.h"

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>
#include <vector>

class CInternetException : public CException {
public:
    // Takes the server's last reply from WinInet at once: it belongs to the calling thread and
    // the next Internet call replaces it.
    explicit CInternetException(DWORD error);
    CInternetException(DWORD error, std::string serverReply);

    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override;

    DWORD m_dwError;
    std::string m_strServerReply;
};

// The text of an Internet failure. The server's reply is quoted only where it answers the
// command that failed: for an error the server reported (12003), and for a refused login
// (12015) when WinInet has no text of its own. Otherwise WinInet's message text, else the
// system's, else a text of our own for the codes a transfer meets, else "Internet error N".
std::string InternetErrorText(DWORD error, const std::string &serverReply);

// The server's last reply on this thread, without trailing line breaks.
std::string LastServerReply();

class CInternetFile {
public:
    explicit CInternetFile(HINTERNET handle) : m_hFile(handle) {}
    ~CInternetFile() { Close(); }
    CInternetFile(const CInternetFile &) = delete;
    CInternetFile &operator=(const CInternetFile &) = delete;

    // Writes all count bytes (also none); throws when the write fails or falls short.
    void Write(const void *data, UINT count);
    // Closes the file. For a store, the server's final reply to it is read only now: FALSE
    // when the close failed; LastServerReply() then or otherwise holds that reply.
    BOOL Close();

private:
    HINTERNET m_hFile;
};

class CFtpConnection {
public:
    explicit CFtpConnection(HINTERNET handle) : m_hConnection(handle) {}
    ~CFtpConnection() { Close(); }
    CFtpConnection(const CFtpConnection &) = delete;
    CFtpConnection &operator=(const CFtpConnection &) = delete;

    // The server's current directory; FALSE (and an empty text) when the call fails.
    BOOL GetCurrentDirectory(std::string &directory) const;
    BOOL CreateDirectory(const char *directory) const;
    BOOL SetCurrentDirectory(const char *directory) const;
    // Renames a file on the server (RNFR, RNTO); FALSE when the server refuses.
    BOOL Rename(const char *existingName, const char *newName) const;
    // Deletes a file on the server (DELE); FALSE when the server refuses.
    BOOL Remove(const char *name) const;
    // Sends a command that needs no data connection (QUIT); FALSE when it could not be sent or
    // was refused.
    BOOL Command(const char *command) const;
    // The files of the current directory (LIST), or of one name: FALSE when the listing failed.
    // An empty listing is TRUE with no entries.
    BOOL List(const char *pattern, std::vector<WIN32_FIND_DATAA> &entries) const;
    // Opens a file on the server (a store command for GENERIC_WRITE); throws on failure.
    std::unique_ptr<CInternetFile> OpenFile(const char *name, DWORD access, DWORD flags, DWORD_PTR context) const;
    void Close();

private:
    HINTERNET m_hConnection;
};

class CInternetSession {
public:
    // agent nullptr means the program's name; throws when the Internet root cannot be opened.
    CInternetSession(const char *agent = nullptr, DWORD_PTR context = 1,
                     DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, const char *proxy = nullptr,
                     const char *proxyBypass = nullptr, DWORD flags = 0);
    ~CInternetSession() { Close(); }
    CInternetSession(const CInternetSession &) = delete;
    CInternetSession &operator=(const CInternetSession &) = delete;

    // Connect, send and receive time-outs of every handle below this one, in milliseconds.
    void SetTimeouts(DWORD milliseconds);
    // Connects and logs in (port 0: the FTP default, 21); throws when the server cannot be
    // reached or refuses the login.
    std::unique_ptr<CFtpConnection> GetFtpConnection(const char *server, const char *user,
                                                     const char *password, INTERNET_PORT port = 0,
                                                     BOOL passive = FALSE);
    void Close();

private:
    HINTERNET m_hSession;
    DWORD_PTR m_dwContext;
};
