// The worker's archive half: every file of the file list into one ZIP archive at the ZIP path.
#include "archive.h"
#include "archiveprogress.h"
#include "entryname.h"
#include "exception.h"
#include "faultseams.h"
#include "filefind.h"
#include "launchlock.h"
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

// An empty folder of the selection: its path ends in a backslash.
bool IsFolderEntry(const std::string &path)
{
    return !path.empty() && path.back() == '\\';
}

// A listed path (UTF-8) as the progress window shows it, in the ANSI code page.
CString DisplayedPath(const CString &path)
{
    std::wstring wide = WidenUtf8(path.Str());
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return path;
    std::string ansi(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &ansi[0], n, nullptr, nullptr);
    return CString(ansi);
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
    LogEventUtf8("Left out: " + TrimTrailingSeparators(path.Str()) + " (" + LeftOutReason(error) + ")");
    ++outcome.leftOut;
}

// Adds one listed file, with what its listing said of it; a file that cannot be added is left
// out, unless it is the archive's own (an old archive in the selected tree, or a temporary file
// of it). True when it was added.
bool AddListedFile(CZipWriter &writer, const CString &path, const ListedFacts *facts, ArchiveOutcome &outcome)
{
    ZipAddResult result = IsFolderEntry(path.Str()) ? writer.AddDirectory(path) : writer.AddFile(path, facts);
    if (result.added)
        return true;
    // The archive is named in the ANSI code page: a path that code page cannot hold is not it.
    std::string ansi;
    bool ownFile = Utf8ToAnsiExactly(path.Str(), ansi) && IsArchiveOwnFile(ansi, Plan().archivePath.Str());
    if (result.error != kErrorAlreadyAdded && !ownFile)
        FileLeftOut(path, result.error, outcome);
    return false;
}

// The INI file of the launch lock goes in as it was before the lock: an archive that holds the
// lock set would keep the application from starting after a restore.
bool AddLaunchLockIni(CZipWriter &writer, const CString &path, ArchiveOutcome &outcome)
{
    const IniSnapshot &ini = GetIniSnapshot();
    if (!ini.existed)
        return false; // this run made it, for its lock alone: nothing of the user's to keep
    if (ini.error != 0) {
        FileLeftOut(path, ini.error, outcome);
        return false;
    }
    ZipAddResult result = writer.AddFileContent(path, ini.content, ini.facts);
    if (result.added)
        return true;
    if (result.error != kErrorAlreadyAdded)
        FileLeftOut(path, result.error, outcome);
    return false;
}

// The index in the file list of the INI file of the launch lock; -1 when it is not listed.
int LaunchLockIniIndex()
{
    const IniSnapshot &ini = GetIniSnapshot();
    if (!ini.taken)
        return -1;
    std::wstring iniKey = EntryNameKey(AnsiToUtf8(ini.path.Str()));
    for (size_t i = 0; i < g_fileList.Count(); ++i) {
        if (EntryNameKey(g_fileList.Path(i)) == iniKey)
            return static_cast<int>(i);
    }
    return -1;
}

void ShowArchiveProgress(const char *status, const char *tip, int position)
{
    g_progressWnd.ShowStatus(status, tip, position);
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
    const RunPlan &plan = Plan();
    const CString &zipPath = plan.archivePath;
    const std::string &password = plan.zipPassword;
    remoteName = BareArchiveName(zipPath);
    CreatePathDirectories(zipPath);

    ArchiveOutcome outcome;
    // List lines that named a missing file: logged when the list was read.
    outcome.leftOut = g_filesNotFound;
    CZipWriter writer;
    // The bar follows the work: each file's bytes as they go into the archive, in list order.
    CArchiveProgress progress(g_fileSizes, ShowArchiveProgress);
    try {
        writer.Create(zipPath);
        writer.SetRootPath(g_strAppDir);
        writer.SetCompressionLevel(plan.level); // a digit from 0 to 9: the plan refused others
        writer.SetAesEncryption(plan.m_bZipAes);
        writer.SetVerify(plan.m_bVerify);
        if (plan.m_bVerify) {
            writer.SetBeforeVerifyHook(ArchiveWrittenSeam);
            writer.SetVerifyProgress([&](uint64_t done, uint64_t size) {
                ArchiveVerifySeam(done);
                progress.Verified(done, size);
            });
        }
        int count = static_cast<int>(g_fileList.Count());
        // Every processor compresses files of the list ahead; the writer still adds them here
        // one by one, in list order.
        int iniIndex = LaunchLockIniIndex();
        std::vector<uint32_t> ahead;
        ahead.reserve(count);
        for (int i = 0; i < count; ++i) {
            // The INI's bytes are those read before the lock; an empty folder has none.
            if (i != iniIndex && !IsFolderEntry(g_fileList.Path(i)))
                ahead.push_back(static_cast<uint32_t>(i));
        }
        writer.CompressAhead(g_fileList, std::move(ahead), CZipWriter::ProcessorCount());
        writer.SetDataProgress([&](uint64_t done, uint64_t size) {
            ArchiveDataSeam(done);
            progress.FileBytes(done, size);
        });
        int entries = 0;
        for (int i = 0; i < count; ++i) {
            ArchiveFileSeam();
            CString path(g_fileList.Path(i));
            progress.BeginFile(i, DisplayedPath(path));
            if (!password.empty())
                writer.SetPassword(password.c_str());
            ListedFacts facts;
            bool listed = g_fileList.Facts(i, facts);
            bool added = i == iniIndex ? AddLaunchLockIni(writer, path, outcome)
                                       : AddListedFile(writer, path, listed ? &facts : nullptr, outcome);
            if (added)
                ++entries;
        }
        progress.End();
        if (plan.m_bVerify)
            progress.BeginVerify();
        writer.Close();
        outcome.complete = true;
        LogArchiveWritten(zipPath, entries);
        if (plan.m_bVerify)
            LogEvent("Archive verified: every entry reads back whole");
    } catch (const CException &failure) {
        writer.Discard();
        ShowWorkerError(failure.Utf8Description(), kErrorTextLimit, "Archive failed");
    } catch (const std::bad_alloc &) {
        writer.Discard();
        ShowWorkerError(CMemoryException().Utf8Description(), kErrorTextLimit, "Archive failed");
    }
    writer.Discard();
    return outcome;
}
