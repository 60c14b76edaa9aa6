// The worker's upload half: the finished archive goes to the FTP server in 32000-byte blocks,
// into the DIR directory below the login directory, under the archive's bare file name.
#include "worker.h"

#include "exception.h"
#include "internet.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "runlog.h"
#include "tempname.h"
#include "upload_loop.h"

#include <windows.h>

#include <string>

namespace {

// Failure texts of the upload's own checks, shown like the layers' descriptions.
class CUploadException : public CException {
public:
    explicit CUploadException(std::string text) : m_text(std::move(text)) {}
    BOOL GetErrorMessage(LPSTR buffer, UINT maxLength) const override
    {
        if (buffer == nullptr || maxLength == 0)
            return FALSE;
        lstrcpynA(buffer, m_text.c_str(), static_cast<int>(maxLength));
        return TRUE;
    }

private:
    std::string m_text;
};

const size_t kUploadErrorLength = 253;

// The local archive, opened for reading without sharing while it is sent.
class LocalArchive {
public:
    explicit LocalArchive(const char *path) : m_path(path)
    {
        m_file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~LocalArchive() { Close(); }
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    unsigned long long Length() const
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(m_file, &size))
            throw CFileException::FromLastError(m_path.c_str(), CFileException::readFailed);
        return static_cast<unsigned long long>(size.QuadPart);
    }
    unsigned Read(void *buffer, unsigned size)
    {
        DWORD got = 0;
        if (!ReadFile(m_file, buffer, size, &got, nullptr))
            throw CFileException::FromLastError(m_path.c_str(), CFileException::readFailed);
        return got;
    }
    void Close()
    {
        if (IsOpen()) {
            CloseHandle(m_file);
            m_file = INVALID_HANDLE_VALUE;
        }
    }

private:
    std::string m_path;
    HANDLE m_file;
};

std::string RemotePath(const std::string &directory, const std::string &name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// The one place where the remote directory could not be made or entered: the archive goes
// to the login directory, and the run is then incomplete.
void RemoteDirectoryFailed(const std::string & /*directory*/, UploadOutcome &outcome)
{
    outcome.landedElsewhere = true;
}

// Ends a store: closes the remote file, which reads the server's final reply to the store,
// and checks that the server kept the file.
void FinishStore(CInternetFile &remote)
{
    if (!remote.Close())
        throw CInternetException(GetLastError());
    std::string reply = LastServerReply();
    if (!IsStoreCompleteReply(reply))
        throw CInternetException(ERROR_INTERNET_EXTENDED_ERROR, reply);
}

// Sends the local archive to a new remote file; returns the number of bytes sent.
unsigned long long Store(CFtpConnection &connection, LocalArchive &local, const std::string &name)
{
    std::unique_ptr<CInternetFile> remote = connection.OpenFile(name.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1);
    if (!remote)
        throw CUploadException("Unable to open remote file " + name);
    UploadCallbacks io;
    io.read = [&](void *buffer, unsigned size) { return local.Read(buffer, size); };
    io.write = [&](const void *data, unsigned count) { remote->Write(data, count); };
    io.report = [](const std::string &status, const std::string &tip, int percent) {
        g_progressWnd.ShowStatus(status.c_str(), tip.c_str(), percent);
    };
    unsigned long long sent = TransferBlocks(local.Length(), io);
    local.Close();
    FinishStore(*remote);
    return sent;
}

// Renames the stored temporary file to the remote name. Some servers do not rename over an
// existing file: the previous copy is then renamed aside first and deleted only once the new
// one is in its place, so that no failure leaves the server without a whole copy.
void PutInPlace(CFtpConnection &connection, const std::string &temporary, const std::string &name)
{
    if (connection.Rename(temporary.c_str(), name.c_str()))
        return;
    CInternetException refused(GetLastError());
    const std::string aside = TemporaryArchiveName(name, NewTemporaryTag());
    if (!connection.Rename(name.c_str(), aside.c_str()))
        throw refused;
    if (connection.Rename(temporary.c_str(), name.c_str())) {
        connection.Remove(aside.c_str());
        return;
    }
    CInternetException failure(GetLastError());
    if (!connection.Rename(aside.c_str(), name.c_str()))
        throw CUploadException("The previous copy could not be put back from " + aside + ": " + failure.Description());
    throw failure;
}

void Transfer(const CString &remoteName, UploadOutcome &outcome)
{
    const char *ftp = g_options.m_strFtp;
    CInternetSession session; // the Internet root, with the program's name as agent
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(ftp, g_options.m_strUser, g_options.m_strPassword, 0, FALSE);
    if (!connection)
        return;

    std::string login;
    connection->GetCurrentDirectory(login);
    std::string directory = login + "/" + static_cast<const char *>(g_options.m_strDir);
    // The creation fails harmlessly when the directory exists; when it cannot be entered, the
    // archive goes to the login directory.
    connection->CreateDirectory(directory.c_str());
    std::string storedIn = directory;
    if (!connection->SetCurrentDirectory(directory.c_str())) {
        storedIn = login;
        if (!g_options.m_strDir.IsEmpty())
            RemoteDirectoryFailed(directory, outcome);
    }

    LocalArchive local(g_options.m_strZip);
    if (!local.IsOpen())
        throw CUploadException("Unable to open file " + std::string(static_cast<const char *>(g_options.m_strZip)));

    // The archive goes to a temporary name first and takes the remote name only once the
    // server has kept all of it: a failed upload leaves the previous copy as it was.
    const std::string name = static_cast<const char *>(remoteName);
    const std::string temporary = TemporaryArchiveName(name, NewTemporaryTag());
    unsigned long long sent = 0;
    try {
        sent = Store(*connection, local, temporary);
        PutInPlace(*connection, temporary, name);
    } catch (...) {
        // Unwinding has ended the store, so the server takes commands again.
        connection->Remove(temporary.c_str());
        throw;
    }
    outcome.uploaded = true;
    connection->Close();
    session.Close();
    LogEvent("Uploaded to " + std::string(ftp) + ": " + RemotePath(storedIn, remoteName.Str()) + ", " +
             std::to_string(sent) + " bytes");
}

} // namespace

UploadOutcome UploadBackupArchive(const CString &remoteName)
{
    g_progressWnd.ResetProgress(0, 100);
    CString connecting;
    connecting.Format("Connecting to %s", static_cast<const char *>(g_options.m_strFtp));
    g_progressWnd.ShowStatus(connecting, connecting, 0);

    std::string failed = "Upload to " + g_options.m_strFtp.Str() + " failed";
    UploadOutcome outcome;
    try {
        Transfer(remoteName, outcome);
    } catch (const CException &e) {
        // Unwinding has closed the Internet root and abandoned the transfer.
        outcome.uploaded = false;
        ShowWorkerError(e.Description().c_str(), kUploadErrorLength, failed.c_str());
    } catch (const std::bad_alloc &) {
        outcome.uploaded = false;
        ShowWorkerError(CMemoryException().Description().c_str(), kUploadErrorLength, failed.c_str());
    }
    g_progressWnd.ShowStatus("Done", "Done", 100);
    return outcome;
}
