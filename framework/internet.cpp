/*
 * Wraps WinInet handles in objects that close them on destruction, so that a failed transfer
 * leaves none open. A session comes first, yields a connection, and the connection yields files;
 * the calls go through one table of functions that is filled on first use. Opening and writing
 * report failure by throwing CInternetException, while the directory, rename, delete and listing
 * calls return FALSE and leave the reason in the thread's last error. The exception keeps the code
 * and the server's reply, and InternetErrorText turns both into a message.
 */
#include "internet.h"

#include "library.h"

#include <string.h>

namespace {

// Works from the end only, so breaks between the lines of a longer reply stay: "226 Done.\r\n"
// becomes "226 Done.".
std::string TrimLineBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The file name of the running executable without directory and extension.
std::string ProgramName()
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    const char *name = path;
    // CharNextA steps over whole characters: in a double-byte code page the second byte of one can
    // equal a backslash and would otherwise be taken for a separator.
    for (const char *p = path; *p != '\0'; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    std::string result = name;
    // Only the last extension goes: "C:\tools\send.v2.exe" gives "send.v2".
    size_t dot = result.rfind('.');
    if (dot != std::string::npos)
        result.erase(dot);
    return result;
}

// WinInet is loaded when the first session opens, not with the program: with the libraries it
// brings, it costs every run that uploads nothing about 1 MiB of memory.
struct WinInet {
    DWORD failure = 0; // why it could not be loaded; 0 when every function below is there
    // decltype takes just the type from wininet.h and does not use the function, so these members
    // need no import of the DLL at program start.
    decltype(&::InternetOpenA) open = nullptr;
    decltype(&::InternetConnectA) connect = nullptr;
    decltype(&::InternetCloseHandle) closeHandle = nullptr;
    decltype(&::InternetWriteFile) writeFile = nullptr;
    decltype(&::InternetGetLastResponseInfoA) lastResponseInfo = nullptr;
    decltype(&::FtpOpenFileA) ftpOpenFile = nullptr;
    decltype(&::FtpGetCurrentDirectoryA) ftpGetCurrentDirectory = nullptr;
    decltype(&::FtpSetCurrentDirectoryA) ftpSetCurrentDirectory = nullptr;
    decltype(&::FtpCreateDirectoryA) ftpCreateDirectory = nullptr;
    decltype(&::FtpRenameFileA) ftpRenameFile = nullptr;
    decltype(&::FtpDeleteFileA) ftpDeleteFile = nullptr;
    decltype(&::FtpCommandA) ftpCommand = nullptr;
    decltype(&::FtpFindFirstFileA) ftpFindFirstFile = nullptr;
    decltype(&::InternetFindNextFileA) findNextFile = nullptr;
    decltype(&::InternetSetOptionA) setOption = nullptr;
};

// Loaded on the first call; the session checks `failure` before anything else calls a function.
const WinInet &WinInetApi()
{
    // A local static is initialised once, even when threads arrive together. A failed load is kept
    // as well: later calls return the same failure and do not try again.
    static const WinInet loaded = [] {
        WinInet api;
        HMODULE library = LoadSystemLibrary("wininet.dll");
        if (library == nullptr) {
            api.failure = GetLastError();
            return api;
        }
        // The chain stops at the first name that is missing, leaving the later pointers null. A
        // partly filled table therefore counts as a failure as a whole. The library is not freed,
        // since the pointers are used until the program ends.
        bool all = ResolveFunction(library, "InternetOpenA", api.open) &&
                   ResolveFunction(library, "InternetConnectA", api.connect) &&
                   ResolveFunction(library, "InternetCloseHandle", api.closeHandle) &&
                   ResolveFunction(library, "InternetWriteFile", api.writeFile) &&
                   ResolveFunction(library, "InternetGetLastResponseInfoA", api.lastResponseInfo) &&
                   ResolveFunction(library, "FtpOpenFileA", api.ftpOpenFile) &&
                   ResolveFunction(library, "FtpGetCurrentDirectoryA", api.ftpGetCurrentDirectory) &&
                   ResolveFunction(library, "FtpSetCurrentDirectoryA", api.ftpSetCurrentDirectory) &&
                   ResolveFunction(library, "FtpCreateDirectoryA", api.ftpCreateDirectory) &&
                   ResolveFunction(library, "FtpRenameFileA", api.ftpRenameFile) &&
                   ResolveFunction(library, "FtpDeleteFileA", api.ftpDeleteFile) &&
                   ResolveFunction(library, "FtpCommandA", api.ftpCommand) &&
                   ResolveFunction(library, "FtpFindFirstFileA", api.ftpFindFirstFile) &&
                   ResolveFunction(library, "InternetFindNextFileA", api.findNextFile) &&
                   ResolveFunction(library, "InternetSetOptionA", api.setOption);
        if (!all)
            api.failure = ERROR_PROC_NOT_FOUND;
        return api;
    }();
    return loaded;
}

} // namespace

std::string LastServerReply()
{
    const WinInet &api = WinInetApi();
    // This check is needed although the session makes its own: the session's exception for a
    // failed load comes through here too, when the pointers may be null.
    if (api.failure != 0)
        return std::string();
    DWORD error = 0;
    DWORD length = 0;
    // With no buffer the call only reports the length it needs; zero means there is no reply to
    // fetch.
    api.lastResponseInfo(&error, nullptr, &length);
    if (length == 0)
        return std::string();
    // One byte more than reported leaves room for a terminating zero.
    std::string text(length + 1, '\0');
    DWORD size = static_cast<DWORD>(text.size());
    if (!api.lastResponseInfo(&error, &text[0], &size))
        return std::string();
    // Cuts the text at its first zero, so that the spare bytes do not become part of the string.
    text.resize(strlen(text.c_str()));
    return TrimLineBreaks(text);
}

namespace {

// Texts for the codes a transfer meets that Wine's tables lack.
const char *OwnErrorText(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_TIMEOUT:
        return "The operation timed out";
    case ERROR_INTERNET_EXTENDED_ERROR:
        return "The server reported an error";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return "The connection to the server could not be made";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return "The connection with the server was ended";
    case ERROR_INTERNET_CONNECTION_RESET:
        return "The connection with the server was reset";
    case ERROR_INTERNET_LOGIN_FAILURE:
        return "The login was refused";
    default:
        return nullptr;
    }
}

} // namespace

std::string InternetErrorText(DWORD error, const std::string &serverReply)
{
    if (error == ERROR_INTERNET_EXTENDED_ERROR && !serverReply.empty())
        return serverReply;
    std::string text;
    if (error >= INTERNET_ERROR_BASE && error <= INTERNET_ERROR_LAST) {
        // Only asks for the module if it is already loaded. Formatting a message does not load
        // WinInet, and without it the system's table is tried next.
        HMODULE wininet = GetModuleHandleA("wininet.dll");
        if (wininet != nullptr)
            text = SystemMessageText(error, wininet);
    }
    if (text.empty())
        text = SystemMessageText(error);
    // A refused login's reply answers the login; any other code's reply is an earlier one.
    if (text.empty() && error == ERROR_INTERNET_LOGIN_FAILURE)
        text = serverReply;
    // For example, 12002 with no text from either table gives "The operation timed out"; a code
    // not listed there falls through to its number.
    if (text.empty() && OwnErrorText(error) != nullptr)
        text = OwnErrorText(error);
    if (text.empty())
        text = "Internet error " + std::to_string(error);
    return text;
}

// The caller's GetLastError() is evaluated as the argument before LastServerReply runs, so the
// calls made there cannot change the stored code.
CInternetException::CInternetException(DWORD error)
    : m_dwError(error), m_strServerReply(LastServerReply())
{
}

// For a caller that already holds the reply: WinInet is not asked, and so not loaded either.
CInternetException::CInternetException(DWORD error, std::string serverReply)
    : m_dwError(error), m_strServerReply(std::move(serverReply))
{
}

BOOL CInternetException::GetErrorMessage(LPSTR buffer, UINT maxLength) const
{
    if (buffer == nullptr || maxLength == 0)
        return FALSE;
    std::string text = InternetErrorText(m_dwError, m_strServerReply);
    // One byte is kept for the terminator: with a maxLength of 10, at most 9 bytes of text are
    // copied and the rest is dropped without notice.
    size_t n = text.size() < maxLength - 1 ? text.size() : maxLength - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

void CInternetFile::Write(const void *data, UINT count)
{
    DWORD written = 0;
    if (!WinInetApi().writeFile(m_hFile, data, count, &written))
        throw CInternetException(GetLastError());
    // The call itself succeeded here, so the last error says nothing about the short write; a code
    // has to be chosen.
    if (written != count)
        throw CInternetException(ERROR_INTERNET_CONNECTION_ABORTED);
}

BOOL CInternetFile::Close()
{
    // A second close, such as the destructor's after an explicit one, does nothing and returns
    // TRUE. The result of the real close is seen only by the first caller, so a store must call
    // Close itself to learn of a failure.
    if (m_hFile == nullptr)
        return TRUE;
    BOOL closed = WinInetApi().closeHandle(m_hFile);
    // Cleared even when the close failed, so the handle is not closed twice.
    m_hFile = nullptr;
    return closed;
}

BOOL CFtpConnection::GetCurrentDirectory(std::string &directory) const
{
    char buffer[2048] = "";
    DWORD length = sizeof buffer;
    directory.clear();
    // A path that does not fit the buffer makes the call fail, and the caller gets FALSE with the
    // text already emptied.
    if (!WinInetApi().ftpGetCurrentDirectory(m_hConnection, buffer, &length))
        return FALSE;
    directory = buffer;
    return TRUE;
}

BOOL CFtpConnection::CreateDirectory(const char *directory) const
{
    return WinInetApi().ftpCreateDirectory(m_hConnection, directory);
}

BOOL CFtpConnection::SetCurrentDirectory(const char *directory) const
{
    return WinInetApi().ftpSetCurrentDirectory(m_hConnection, directory);
}

BOOL CFtpConnection::Rename(const char *existingName, const char *newName) const
{
    return WinInetApi().ftpRenameFile(m_hConnection, existingName, newName);
}

BOOL CFtpConnection::Remove(const char *name) const
{
    return WinInetApi().ftpDeleteFile(m_hConnection, name);
}

BOOL CFtpConnection::Command(const char *command) const
{
    // The first FALSE says that no data connection is expected, which is why no place for a data
    // handle is passed.
    return WinInetApi().ftpCommand(m_hConnection, FALSE, FTP_TRANSFER_TYPE_BINARY, command, 0, nullptr);
}

BOOL CFtpConnection::List(const char *pattern, std::vector<WIN32_FIND_DATAA> &entries) const
{
    entries.clear();
    const WinInet &api = WinInetApi();
    WIN32_FIND_DATAA found;
    // The reload flag fetches the listing from the server instead of the cache, so files just
    // stored or renamed show up.
    HINTERNET search = api.ftpFindFirstFile(m_hConnection, pattern, &found, INTERNET_FLAG_RELOAD, 0);
    // An empty listing also comes back as a null handle; only the error code tells it from a
    // failure.
    if (search == nullptr)
        return GetLastError() == ERROR_NO_MORE_FILES;
    // The first entry arrived with the search handle, so it is stored before the next one is asked
    // for.
    do
        entries.push_back(found);
    while (api.findNextFile(search, &found));
    // Read before closeHandle, which may change the last error. Any other code means the listing
    // broke off; the entries read so far stay in the vector.
    BOOL complete = GetLastError() == ERROR_NO_MORE_FILES;
    api.closeHandle(search);
    return complete;
}

std::unique_ptr<CInternetFile> CFtpConnection::OpenFile(const char *name, DWORD access, DWORD flags,
                                                        DWORD_PTR context) const
{
    // Until the returned file is closed, WinInet refuses other FTP calls on this connection, so
    // close it before renaming or listing.
    HINTERNET file = WinInetApi().ftpOpenFile(m_hConnection, name, access, flags, context);
    if (file == nullptr)
        throw CInternetException(GetLastError());
    return std::unique_ptr<CInternetFile>(new CInternetFile(file));
}

void CFtpConnection::Close()
{
    if (m_hConnection != nullptr) {
        WinInetApi().closeHandle(m_hConnection);
        m_hConnection = nullptr;
    }
}

CInternetSession::CInternetSession(const char *agent, DWORD_PTR context, DWORD accessType,
                                   const char *proxy, const char *proxyBypass, DWORD flags)
    : m_hSession(nullptr), m_dwContext(context)
{
    const WinInet &api = WinInetApi();
    // Has to come before the first call through the table. A throw from this constructor skips the
    // destructor, and no handle is open at either throw.
    if (api.failure != 0)
        throw CInternetException(api.failure);
    std::string name = agent != nullptr ? std::string(agent) : ProgramName();
    m_hSession = api.open(name.c_str(), accessType, proxy, proxyBypass, flags);
    if (m_hSession == nullptr)
        throw CInternetException(GetLastError());
}

void CInternetSession::SetTimeouts(DWORD milliseconds)
{
    const WinInet &api = WinInetApi();
    // Handles take these values from the session when they are created, so set them before
    // GetFtpConnection.
    for (DWORD option : {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_SEND_TIMEOUT),
                         DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT), DWORD(INTERNET_OPTION_DATA_SEND_TIMEOUT),
                         DWORD(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT)})
        api.setOption(m_hSession, option, &milliseconds, sizeof milliseconds);
}

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const char *server, const char *user,
                                                                   const char *password, INTERNET_PORT port,
                                                                   BOOL passive)
{
    if (port == 0)
        port = INTERNET_DEFAULT_FTP_PORT;
    HINTERNET connection = WinInetApi().connect(m_hSession, server, port, user, password, INTERNET_SERVICE_FTP,
                                            passive ? INTERNET_FLAG_PASSIVE : 0, m_dwContext);
    if (connection == nullptr)
        throw CInternetException(GetLastError());
    return std::unique_ptr<CFtpConnection>(new CFtpConnection(connection));
}

// Closing the session also ends the handles made from it, so files and connections should be
// closed first.
void CInternetSession::Close()
{
    if (m_hSession != nullptr) {
        WinInetApi().closeHandle(m_hSession);
        m_hSession = nullptr;
    }
}
