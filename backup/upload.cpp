// The worker's upload half: the finished archive goes to the FTP server in 32000-byte blocks,
// into the DIR directory below the login directory, under the archive's bare file name.
#include "worker.h"

#include "exception.h"
#include "internet.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "runlog.h"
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

void Transfer(const CString &remoteName)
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
    // Both fail harmlessly when the directory exists or cannot be made: the archive then goes
    // to whichever directory is current.
    connection->CreateDirectory(directory.c_str());
    std::string storedIn = connection->SetCurrentDirectory(directory.c_str()) ? directory : login;

    LocalArchive local(g_options.m_strZip);
    if (!local.IsOpen())
        throw CUploadException("Unable to open file " + std::string(static_cast<const char *>(g_options.m_strZip)));
    std::unique_ptr<CInternetFile> remote =
        connection->OpenFile(remoteName, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 1);
    if (!remote)
        throw CUploadException("Unable to open remote file " + std::string(static_cast<const char *>(remoteName)));

    UploadCallbacks io;
    io.read = [&](void *buffer, unsigned size) { return local.Read(buffer, size); };
    io.write = [&](const void *data, unsigned count) { remote->Write(data, count); };
    io.report = [](const std::string &status, const std::string &tip, int percent) {
        g_progressWnd.ShowStatus(status.c_str(), tip.c_str(), percent);
    };
    unsigned long long sent = TransferBlocks(local.Length(), io);

    local.Close();
    remote->Close();
    connection->Close();
    session.Close();
    LogEvent("Uploaded to " + std::string(ftp) + ": " + RemotePath(storedIn, remoteName.Str()) + ", " +
             std::to_string(sent) + " bytes");
}

} // namespace

bool UploadBackupArchive(const CString &remoteName)
{
    g_progressWnd.ResetProgress(0, 100);
    CString connecting;
    connecting.Format("Connecting to %s", static_cast<const char *>(g_options.m_strFtp));
    g_progressWnd.ShowStatus(connecting, connecting, 0);

    std::string failed = "Upload to " + g_options.m_strFtp.Str() + " failed";
    bool uploaded = true;
    try {
        Transfer(remoteName);
    } catch (const CException &e) {
        // Unwinding has closed the Internet root and abandoned the transfer.
        uploaded = false;
        ShowWorkerError(e.Description().c_str(), kUploadErrorLength, failed.c_str());
    } catch (const std::bad_alloc &) {
        uploaded = false;
        ShowWorkerError(CMemoryException().Description().c_str(), kUploadErrorLength, failed.c_str());
    }
    g_progressWnd.ShowStatus("Done", "Done", 100);
    return uploaded;
}
