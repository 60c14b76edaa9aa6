// The worker's archive half: every file of the file list into one ZIP archive at the ZIP path.
#include "archive.h"
#include "exception.h"
#include "filefind.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "runlog.h"
#include "selection.h"
#include "tempname.h"
#include "worker.h"
#include "zipwriter.h"

#include <shlwapi.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The error box shows at most this much of a failure's description.
const size_t kErrorTextLimit = 254;

// The archive's bare file name, the name it gets on the FTP server.
CString BareArchiveName(const char *zipPath)
{
    std::vector<char> buffer(zipPath, zipPath + lstrlenA(zipPath) + 1);
    PathStripPathA(buffer.data());
    return CString(buffer.data());
}

void LogArchiveWritten(const char *zipPath, int entries)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(zipPath, GetFileExInfoStandard, &data);
    unsigned long long bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    LogEvent("Archive written: " + FullPathName(zipPath).Str() + ", " + std::to_string(entries) + " entries, " +
             std::to_string(bytes) + " bytes");
}

// The one place where a listed file is left out of the archive (in use, vanished, unreadable;
// `error` is the system's reason): the run is then incomplete.
void FileLeftOut(const CString &path, DWORD error, ArchiveOutcome &outcome)
{
    LogEvent("Left out: " + path.Str() + " (" + LeftOutReason(error) + ")");
    ++outcome.leftOut;
}

// Adds one listed file; a file that cannot be added is left out, unless it is the archive's
// own (an old archive in the selected tree, or a temporary file of it). True when it was added.
bool AddListedFile(CZipWriter &writer, const CString &path, ArchiveOutcome &outcome)
{
    if (writer.AddFile(path))
        return true;
    DWORD error = GetLastError(); // the writer's last call: the failed look-up or open
    if (!IsArchiveOwnFile(path.Str(), g_options.m_strZip.Str()))
        FileLeftOut(path, error, outcome);
    return false;
}

} // namespace

void CreatePathDirectories(const char *path)
{
    // A path that does not fit the platform's limit is left alone: cutting it would create
    // directories of another name; creating the archive then fails and says so.
    if (lstrlenA(path) >= MAX_PATH)
        return;
    char buffer[MAX_PATH] = {};
    lstrcpynA(buffer, path, sizeof buffer);
    if (PathIsFileSpecA(buffer))
        return;
    PathRemoveFileSpecA(buffer);
    PathAddBackslashA(buffer);
    for (char *p = buffer; *p != '\0'; p = CharNextA(p)) {
        if (*p != '\\')
            continue;
        *p = '\0';
        if (!PathIsDirectoryA(buffer))
            CreateDirectoryA(buffer, nullptr);
        *p = '\\';
    }
}

ArchiveOutcome CreateBackupArchive(CString &remoteName)
{
    // An old archive at the ZIP path stays until the new one is complete: the writer puts the
    // new archive in its place when it closes, and leaves it alone after a failure.
    const CString &zipPath = g_options.m_strZip;
    const CString &password = g_options.m_strZipPassword;
    remoteName = BareArchiveName(zipPath);
    CreatePathDirectories(zipPath);

    ArchiveOutcome outcome;
    CZipWriter writer;
    try {
        writer.Create(zipPath);
        writer.SetRootPath(g_strAppDir);
        writer.SetAesEncryption(g_options.m_bZipAes);
        int count = g_fileList.GetSize();
        // Every processor compresses files of the list ahead; the writer still adds them here
        // one by one, in list order.
        std::vector<std::string> paths;
        paths.reserve(count);
        for (int i = 0; i < count; ++i)
            paths.push_back(g_fileList[i].Str());
        writer.CompressAhead(std::move(paths), CZipWriter::ProcessorCount());
        int entries = 0;
        CString tip;
        for (int i = 0; i < count; ++i) {
            tip.Format("Zipping: %d%% Complete", static_cast<int>(i * 100LL / count));
            g_progressWnd.ShowStatus(g_fileList[i], tip, i);
            if (!password.IsEmpty())
                writer.SetPassword(password);
            if (AddListedFile(writer, g_fileList[i], outcome))
                ++entries;
        }
        writer.Close();
        outcome.complete = true;
        LogArchiveWritten(zipPath, entries);
    } catch (const CException &failure) {
        writer.Discard();
        ShowWorkerError(failure.Description().c_str(), kErrorTextLimit, "Archive failed");
    } catch (const std::bad_alloc &) {
        writer.Discard();
        ShowWorkerError(CMemoryException().Description().c_str(), kErrorTextLimit, "Archive failed");
    }
    writer.Discard();
    return outcome;
}
