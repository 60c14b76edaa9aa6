// The worker's upload half: the finished archive goes to the FTP server in 32000-byte blocks,
// into the DIR directory below the login directory, under the archive's bare file name.
#include "worker.h"

#include "exception.h"
#include "ftplink.h"
#include "ftps.h"
#include "internet.h"
#include "replies.h"
#include "messages.h"
#include "options.h"
#include "progresswnd.h"
#include "runlog.h"
#include "tempname.h"
#include "generations.h"
#include "upload_loop.h"
#include "uniquehandle.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// How often the worker looks whether the server has stopped moving.
const DWORD kWatchIntervalMs = 250;

// The local archive, opened for reading without sharing while it is sent.
class LocalArchive {
public:
    explicit LocalArchive(const char *path)
        : m_path(path),
          m_file(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    bool IsOpen() const { return m_file.valid(); }
    unsigned long long Length() const
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(m_file.get(), &size))
            throw CFileException::FromLastError(m_path.c_str(), CFileException::readFailed);
        return static_cast<unsigned long long>(size.QuadPart);
    }
    unsigned Read(void *buffer, unsigned size)
    {
        DWORD got = 0;
        if (!ReadFile(m_file.get(), buffer, size, &got, nullptr))
            throw CFileException::FromLastError(m_path.c_str(), CFileException::readFailed);
        return got;
    }
    void Close() { m_file.reset(); }

private:
    std::string m_path;
    UniqueFileHandle m_file;
};

// Where the archive goes on the server and how far the upload got: what a later connection
// needs to look at the server or tidy it up.
struct UploadTarget {
    std::string shown;          // the server as the FTP switch names it, for the log
    std::string host;           // its name or address, without brackets
    unsigned short port = kFtpDefaultPort;
    std::string user, password, dir, zip, name;
    DWORD timeoutMs = 0;
    bool passive = false;       // PASV, or active mode refused
    bool tls = false;           // FTPS: our own client, TLS on every connection, passive only
    std::string pin;            // FTPSPIN: the certificate's SHA-256 digest; empty: the chain decides
    std::string directory;      // as CWD takes it from the login directory; empty: the login directory
    std::string storedIn;       // the same, as the log shows it
    bool belowLogin = false;    // storedIn is relative to a login directory the server did not tell
    std::string temporary;      // the temporary name, once its store has been asked for
    bool renaming = false;      // the server kept the whole file; its rename has been asked for
    std::string aside;          // the previous copy's temporary name, once its rename there was asked for
    unsigned long long length = 0;
    unsigned keep = 0;          // KEEP: generations of zipName to keep in the directory; 0: none deleted
    std::string zipName;        // the ZIP value's bare name, whose generations these are
};

// One watched step of the upload, shared by the thread that talks to the server and the worker
// that watches it. A thread stuck in a call past the time-out is given up: the job stays alive
// until that thread returns or the process ends, and the thread does nothing more.
struct UploadJob {
    explicit UploadJob(const UploadTarget &t) : target(t) {}
    std::mutex lock;                      // guards target after the thread has started
    UploadTarget target;
    std::atomic<DWORD> lastMove{0};       // when the server last accepted a block or answered
    std::atomic<bool> abandoned{false};
    // Read by the worker once the thread has ended.
    UploadOutcome outcome;
    std::string failure;                  // empty: no failure

    void Moved() { lastMove = GetTickCount(); }
    UploadTarget Target()
    {
        std::lock_guard<std::mutex> hold(lock);
        return target;
    }
    // Stops a thread the worker has given up on before it changes anything more on the server.
    void GoOn() const
    {
        if (abandoned)
            throw CUploadException("abandoned");
    }
};

// Runs `step` on a thread of its own and waits while the server moves. When nothing has moved
// for the time-out, the thread is left to itself and false is returned.
struct WatchedStart {
    std::shared_ptr<UploadJob> job;
    void (*step)(UploadJob &);
};

// A thread's start routine is __stdcall in the 32-bit build, which no lambda converts to.
DWORD WINAPI RunWatchedStep(LPVOID parameter)
{
    std::unique_ptr<WatchedStart> start(static_cast<WatchedStart *>(parameter));
    start->step(*start->job);
    return 0;
}

bool RunWatched(const std::shared_ptr<UploadJob> &job, void (*step)(UploadJob &))
{
    WatchedStart *start = new WatchedStart{job, step};
    job->Moved();
    UniqueHandle thread(CreateThread(nullptr, 0, RunWatchedStep, start, 0, nullptr));
    if (!thread) {
        DWORD error = GetLastError();
        delete start;
        job->failure = CInternetException(error, std::string()).Description();
        return true;
    }
    for (;;) {
        if (WaitForSingleObject(thread.get(), kWatchIntervalMs) == WAIT_OBJECT_0)
            return true;
        if (GetTickCount() - job->lastMove >= job->target.timeoutMs) {
            job->abandoned = true;
            return false;
        }
    }
}

// Runs a step, turning every failure into the job's failure text.
template <typename Step> void Guarded(UploadJob &job, Step step)
{
    try {
        step();
    } catch (const CException &e) {
        if (job.failure.empty())
            job.failure = e.Description();
    } catch (const std::bad_alloc &) {
        job.failure = CMemoryException().Description();
    }
}

void LogUnlessAbandoned(const UploadJob &job, const std::string &text)
{
    if (!job.abandoned)
        LogEvent(text);
}

std::string RemotePath(const std::string &directory, const std::string &name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// A session in which the job's target is logged in: plain FTP over WinInet, or FTP over TLS.
std::unique_ptr<CFtpLink> Connect(UploadJob &job, bool passive)
{
    const UploadTarget &t = job.target; // inputs only: never changed after the start
    FtpEndpoint endpoint;
    endpoint.host = t.host;
    endpoint.port = t.port;
    endpoint.user = t.user;
    endpoint.password = t.password;
    endpoint.tls = t.tls;
    endpoint.pin = t.pin;
    endpoint.passive = passive;
    endpoint.timeoutMs = t.timeoutMs;
    std::unique_ptr<CFtpLink> connection = ConnectFtp(endpoint);
    job.Moved();
    return connection;
}

// Ends a session politely: QUIT, then the close.
void Quit(CFtpLink &connection)
{
    connection.Command("QUIT");
    connection.Close();
}

// Makes DIR below the login directory one level at a time and enters it. When the login
// directory cannot be read, the levels are taken relative to it, where the login left us.
// When DIR cannot be entered, the login directory stays current, the run is incomplete and
// the log says why.
void EnterDirectory(CFtpLink &connection, UploadJob &job, UploadOutcome &outcome, bool logFallback)
{
    std::string login;
    bool known = connection.GetCurrentDirectory(login) != FALSE;
    job.Moved();
    std::vector<std::string> levels;
    std::string level;
    for (char c : job.target.dir + "/") {
        if (c == '/' || c == '\\') {
            if (!level.empty())
                levels.push_back(level);
            level.clear();
        } else {
            level += c;
        }
    }
    std::string loginShown = known ? login : std::string("the login directory");
    if (levels.empty()) {
        // "/" + "": the login directory itself, as asked.
        std::lock_guard<std::mutex> hold(job.lock);
        job.target.directory.clear();
        job.target.storedIn = known ? login + "/" : std::string();
        return;
    }
    std::string path = known ? login : std::string();
    std::string refusals;
    for (const std::string &name : levels) {
        path = path.empty() && !known ? name : path + "/" + name;
        if (!connection.CreateDirectory(path.c_str())) {
            DWORD error = GetLastError();
            // Refused also when the level exists: only the change below tells.
            refusals += (refusals.empty() ? "" : "; ") + ("MKD " + path + ": " + connection.FailureText(error));
        }
        job.Moved();
    }
    bool entered = connection.SetCurrentDirectory(path.c_str()) != FALSE;
    DWORD cwdError = entered ? 0 : GetLastError();
    std::string cwdFailure = entered ? std::string() : connection.FailureText(cwdError);
    job.Moved();
    std::lock_guard<std::mutex> hold(job.lock);
    if (entered) {
        job.target.directory = path;
        job.target.storedIn = path;
        job.target.belowLogin = !known;
        return;
    }
    job.target.directory.clear();
    job.target.storedIn = known ? login : std::string();
    outcome.landedElsewhere = true;
    if (logFallback)
        LogUnlessAbandoned(job, "The remote directory " + path + " could not be made or entered (CWD " + path + ": " +
                                    cwdFailure + (refusals.empty() ? "" : "; " + refusals) + "); the archive goes to " +
                                    loginShown);
}

// Ends a store: closes the remote file, which reads the server's final reply to the store,
// and checks that the server kept the file. A reply is quoted only when it answers the store.
void FinishStore(CFtpStore &remote, CFtpLink &connection, UploadJob &job)
{
    BOOL closed = remote.Close();
    DWORD error = closed ? 0 : GetLastError();
    job.Moved();
    std::string reply = connection.LastReply();
    if (IsStoreCompleteReply(reply))
        return;
    if (!closed)
        throw CUploadException(connection.FailureText(error));
    throw CUploadException("The server did not confirm the store of " + job.target.temporary +
                           (reply.empty() ? std::string() : ": " + reply));
}

// Sends the local archive to the job's temporary name; returns the number of bytes sent.
unsigned long long Store(CFtpLink &connection, LocalArchive &local, std::unique_ptr<CFtpStore> remote,
                         UploadJob &job)
{
    UploadCallbacks io;
    io.read = [&](void *buffer, unsigned size) { return local.Read(buffer, size); };
    io.write = [&](const void *data, unsigned count) {
        job.GoOn();
        remote->Write(data, count);
        job.Moved();
    };
    io.report = [&](const std::string &status, const std::string &tip, int percent) {
        if (!job.abandoned)
            g_progressWnd.ShowStatus(status.c_str(), tip.c_str(), percent);
    };
    unsigned long long sent = TransferBlocks(local.Length(), io);
    local.Close();
    FinishStore(*remote, connection, job);
    return sent;
}

enum class RenameResult { done, refused, unknown };

// A rename the server refused answered with its reply; any other failure (the reply never
// came, the connection broke) leaves the outcome unknown: the server may have renamed.
RenameResult TryRename(CFtpLink &connection, UploadJob &job, const std::string &from, const std::string &to,
                       std::string &failure)
{
    job.GoOn();
    BOOL renamed = connection.Rename(from.c_str(), to.c_str());
    DWORD error = renamed ? 0 : GetLastError();
    job.Moved();
    if (renamed)
        return RenameResult::done;
    std::string reply = connection.LastReply();
    if (error == ERROR_INTERNET_EXTENDED_ERROR && !reply.empty() && (reply[0] == '4' || reply[0] == '5')) {
        failure = reply;
        return RenameResult::refused;
    }
    // The last reply answers an earlier command (RNFR's 350): not quoted.
    failure = error == ERROR_INTERNET_EXTENDED_ERROR ? std::string("no reply came") : connection.FailureText(error);
    return RenameResult::unknown;
}

const WIN32_FIND_DATAA *FindEntry(const std::vector<WIN32_FIND_DATAA> &entries, const std::string &name)
{
    for (const WIN32_FIND_DATAA &entry : entries)
        if (name == entry.cFileName)
            return &entry;
    return nullptr;
}

unsigned long long EntrySize(const WIN32_FIND_DATAA &entry)
{
    return (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

ULONGLONG EntryTime(const WIN32_FIND_DATAA &entry)
{
    return (static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime;
}

// The size the server gives the stored temporary file must be the bytes sent: a server that
// kept fewer (or more) and still answered 226 has no whole copy there, and it is never renamed
// into place. SIZE where the server has it, else the listing.
void CheckStoredSize(CFtpLink &connection, UploadJob &job, unsigned long long sent)
{
    const std::string temporary = job.target.temporary;
    unsigned long long stored = 0;
    job.GoOn();
    bool known = connection.Size(temporary.c_str(), stored) != FALSE;
    DWORD error = known ? 0 : GetLastError();
    std::string sizeFailure = known ? std::string() : connection.FailureText(error);
    job.Moved();
    if (!known && error == ERROR_INTERNET_EXTENDED_ERROR) {
        std::vector<WIN32_FIND_DATAA> entries;
        job.GoOn();
        if (connection.List(entries)) {
            const WIN32_FIND_DATAA *entry = FindEntry(entries, temporary);
            known = entry != nullptr;
            if (known)
                stored = EntrySize(*entry);
            else
                sizeFailure += "; the listing does not show it";
        } else {
            error = GetLastError();
            sizeFailure += "; listing: " + connection.FailureText(error);
        }
        job.Moved();
    }
    if (!known)
        throw CUploadException("The size of the stored copy " + temporary + " could not be read (SIZE: " + sizeFailure +
                               "); it was not put in place");
    if (stored != sent)
        throw CUploadException("The server stored " + std::to_string(stored) + " bytes of the " + std::to_string(sent) +
                               " sent to " + temporary + "; the copy was not put in place");
}

// Renames the stored temporary file to the remote name. Some servers do not rename over an
// existing file: the previous copy is then renamed aside first and deleted only once the new
// one is in its place. Any failure on the way throws, and Settle() puts the server right.
void PutInPlace(CFtpLink &connection, UploadJob &job)
{
    const std::string temporary = job.target.temporary, name = job.target.name;
    std::string failure;
    RenameResult result = TryRename(connection, job, temporary, name, failure);
    if (result == RenameResult::done)
        return;
    if (result == RenameResult::unknown)
        throw CUploadException("The server did not answer the rename of " + temporary + " to " + name + ": " + failure);
    const std::string refused = failure;
    const std::string aside = TemporaryArchiveName(name, NewTemporaryTag());
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.target.aside = aside;
    }
    result = TryRename(connection, job, name, aside, failure);
    if (result == RenameResult::refused) {
        // The previous copy never moved.
        std::lock_guard<std::mutex> hold(job.lock);
        job.target.aside.clear();
        throw CUploadException(refused);
    }
    if (result == RenameResult::unknown)
        throw CUploadException("The server did not answer the rename of " + name + " to " + aside + ": " + failure);
    result = TryRename(connection, job, temporary, name, failure);
    if (result == RenameResult::unknown)
        throw CUploadException("The server did not answer the rename of " + temporary + " to " + name + ": " + failure);
    if (result == RenameResult::refused)
        throw CUploadException(failure);
    job.GoOn();
    if (!connection.Remove(aside.c_str())) {
        DWORD error = GetLastError();
        LogUnlessAbandoned(job, "The previous copy could not be deleted from the server: " + aside + " (" +
                                    connection.FailureText(error) + ")");
    }
    job.Moved();
    std::lock_guard<std::mutex> hold(job.lock);
    job.target.aside.clear();
}

// A new session in the job's directory, for a look at the server after the first one failed
// or was given up.
std::unique_ptr<CFtpLink> Reconnect(UploadJob &job)
{
    UploadTarget t = job.Target();
    std::unique_ptr<CFtpLink> connection = Connect(job, t.passive);
    if (connection && !t.directory.empty()) {
        if (!connection->SetCurrentDirectory(t.directory.c_str())) {
            DWORD error = GetLastError();
            throw CUploadException(connection->FailureText(error));
        }
        job.Moved();
    }
    return connection;
}

enum class Settled { inPlace, previousKept, unreachable };

// After a failure once the store was asked for: looks at the server and leaves it with a whole
// copy under the remote name wherever it still answers. The new copy counts when the remote
// name has the archive's size and the temporary name is gone after its rename was asked for;
// otherwise a previous copy moved aside is put back, and the temporary file is removed. The
// log names where a whole copy is when it is not under the remote name. `unreachable`: the
// connection does not answer (nothing was changed).
Settled Settle(CFtpLink &connection, UploadJob &job)
{
    const UploadTarget t = job.Target();
    std::vector<WIN32_FIND_DATAA> entries;
    // Before any rename was asked for, the final name holds what it held: only the temporary
    // file is to go, and no listing is needed (a server may refuse the data connection of one).
    const bool look = t.renaming || !t.aside.empty();
    bool listed = false;
    if (look) {
        job.GoOn();
        listed = connection.List(entries) != FALSE;
        DWORD listError = listed ? 0 : GetLastError();
        job.Moved();
        if (!listed && listError != ERROR_INTERNET_EXTENDED_ERROR)
            return Settled::unreachable;
    }
    const WIN32_FIND_DATAA *stored = listed ? FindEntry(entries, t.name) : nullptr;
    const bool temporaryThere = !listed || FindEntry(entries, t.temporary) != nullptr;
    const bool asideThere = !t.aside.empty() && (!listed || FindEntry(entries, t.aside) != nullptr);
    if (listed && t.renaming && stored != nullptr && EntrySize(*stored) == t.length && !temporaryThere) {
        if (asideThere) {
            job.GoOn();
            if (!connection.Remove(t.aside.c_str())) {
                DWORD error = GetLastError();
                LogUnlessAbandoned(job, "The previous copy could not be deleted from the server: " + t.aside + " (" +
                                            connection.FailureText(error) + ")");
            }
            job.Moved();
        }
        return Settled::inPlace;
    }
    if (asideThere && stored == nullptr) {
        std::string failure;
        RenameResult back = TryRename(connection, job, t.aside, t.name, failure);
        if (back == RenameResult::done)
            LogUnlessAbandoned(job, "The previous copy was put back in place: " + RemotePath(t.storedIn, t.name));
        else
            LogUnlessAbandoned(job, "The previous copy is on the server as " + RemotePath(t.storedIn, t.aside) +
                                        ": it could not be put back as " + t.name + " (" + failure + ")");
        if (back == RenameResult::unknown)
            return Settled::unreachable;
    }
    // Asked for even when the listing does not show it: a listing may hide a file.
    if (!t.temporary.empty()) {
        job.GoOn();
        if (connection.Remove(t.temporary.c_str())) {
            LogUnlessAbandoned(job, "Removed the temporary file from the server: " + t.temporary);
        } else {
            DWORD error = GetLastError();
            std::string reply = connection.LastReply();
            // A server that says the file is not there has nothing to remove.
            if (error != ERROR_INTERNET_EXTENDED_ERROR || reply.compare(0, 3, "550") != 0)
                LogUnlessAbandoned(job, "The temporary file " + RemotePath(t.storedIn, t.temporary) +
                                            " may be left on the server (" + connection.FailureText(error) + ")");
            if (error != ERROR_INTERNET_EXTENDED_ERROR)
                return Settled::unreachable;
        }
        job.Moved();
    }
    return Settled::previousKept;
}

// What the log says when the server could not be looked at after a failure: where the copies
// may be.
void LogUnsettled(UploadJob &job, const std::string &why)
{
    const UploadTarget t = job.Target();
    if (!t.aside.empty())
        LogUnlessAbandoned(job, "The previous copy may be on the server as " + RemotePath(t.storedIn, t.aside) +
                                    " rather than " + t.name + " (" + why + ")");
    LogUnlessAbandoned(job, "The temporary file " + RemotePath(t.storedIn, t.temporary) + " may be left on the server (" +
                                why + ")");
}

// Settles on `connection` where it still answers, else from a new session, which then takes
// its place. True when the new copy is in place after all.
bool SettleAfterFailure(std::unique_ptr<CFtpLink> &connection, UploadJob &job)
{
    if (connection) {
        Settled settled = Settle(*connection, job);
        if (settled != Settled::unreachable)
            return settled == Settled::inPlace;
    }
    std::string why;
    try {
        job.GoOn();
        std::unique_ptr<CFtpLink> fresh = Reconnect(job);
        Settled settled = Settle(*fresh, job);
        if (settled == Settled::unreachable) {
            why = fresh->FailureText(GetLastError());
        } else {
            connection = std::move(fresh);
            return settled == Settled::inPlace;
        }
    } catch (const CException &e) {
        why = e.Description();
    } catch (const std::bad_alloc &) {
        why = CMemoryException().Description();
    }
    LogUnsettled(job, why);
    return false;
}

// Removes the temporary files of our name pattern in the directory that are an hour older
// than the copy just put in place: left by runs that were killed, or a previous copy an earlier
// run could not put back. Only once the new copy has its name, so that none of them is ever
// the only whole copy. Those of the ZIP name's generations (KEEP) go too, as no later run
// stores under a killed run's generation name again. The server's own times are compared, so
// its clock need not agree with ours.
void RemoveStaleTemporaries(CFtpLink &connection, UploadJob &job)
{
    std::vector<WIN32_FIND_DATAA> entries;
    job.GoOn();
    bool listed = connection.List(entries) != FALSE;
    job.Moved();
    const WIN32_FIND_DATAA *ours = listed ? FindEntry(entries, job.target.name) : nullptr;
    if (ours == nullptr || EntrySize(*ours) != job.target.length)
        return;
    const ULONGLONG now = EntryTime(*ours);
    const std::wstring name = WidenAnsi(job.target.name);
    for (const WIN32_FIND_DATAA &entry : entries) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || &entry == ours)
            continue;
        if (!IsTemporaryArchiveName(WidenAnsi(entry.cFileName), name) &&
            !IsGenerationTemporaryName(entry.cFileName, job.target.zipName))
            continue;
        if (EntryTime(entry) + kStaleTemporaryAge100ns > now)
            continue;
        job.GoOn();
        if (connection.Remove(entry.cFileName)) {
            LogUnlessAbandoned(job, "Removed a temporary file an earlier run left on the server: " + std::string(entry.cFileName));
        } else {
            DWORD error = GetLastError();
            LogUnlessAbandoned(job, "A temporary file an earlier run left on the server could not be deleted: " +
                                        std::string(entry.cFileName) + " (" + connection.FailureText(error) + ")");
        }
        job.Moved();
    }
}

// Deletes the oldest generations of the ZIP name in the current directory beyond KEEP, the one
// just stored among those kept. A listing or deletion the server refuses leaves the run
// incomplete; the log names each archive deleted and each left.
void DeleteOldGenerations(CFtpLink &connection, UploadJob &job)
{
    const UploadTarget &t = job.target;
    std::vector<WIN32_FIND_DATAA> entries;
    job.GoOn();
    bool listed = connection.List(entries) != FALSE;
    DWORD listError = listed ? 0 : GetLastError();
    job.Moved();
    if (!listed) {
        LogUnlessAbandoned(job, "Old archives could not be listed on the server: " + connection.FailureText(listError));
        job.outcome.generationsLeft = true;
        return;
    }
    std::vector<std::string> names;
    for (const WIN32_FIND_DATAA &entry : entries) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    }
    for (const std::string &name : GenerationsToDelete(names, t.zipName, t.name, t.keep)) {
        job.GoOn();
        if (connection.Remove(name.c_str())) {
            LogUnlessAbandoned(job, "Deleted an old archive from " + t.shown + ": " + RemotePath(t.storedIn, name));
        } else {
            DWORD error = GetLastError();
            LogUnlessAbandoned(job, "An old archive could not be deleted from " + t.shown + ": " +
                                        RemotePath(t.storedIn, name) + " (" + connection.FailureText(error) + ")");
            job.outcome.generationsLeft = true;
        }
        job.Moved();
    }
}

std::string DescriptionOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CException &e) {
        return e.Description();
    } catch (...) {
        return std::string();
    }
}

// The upload itself, on the watched thread.
void SendArchive(UploadJob &job)
{
    const UploadTarget &t = job.target;
    bool passive = t.passive;
    std::unique_ptr<CFtpLink> connection = Connect(job, passive);
    if (!connection)
        return;
    EnterDirectory(*connection, job, job.outcome, true);

    LocalArchive local(t.zip.c_str());
    if (!local.IsOpen())
        throw CUploadException("Unable to open file " + t.zip);

    // The archive goes to a temporary name first and takes the remote name only once the
    // server has kept all of it: a failed upload leaves the previous copy as it was.
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.target.temporary = TemporaryArchiveName(t.name, NewTemporaryTag());
        job.target.length = local.Length();
    }
    try {
        std::unique_ptr<CFtpStore> remote;
        try {
            remote = connection->Store(t.temporary.c_str());
        } catch (const CFtpFailure &refused) {
            // Active mode fails where the server refuses PORT or cannot connect back (a client
            // behind NAT or a firewall): once more in passive mode, on a new session.
            if (passive)
                throw;
            job.GoOn();
            LogUnlessAbandoned(job, "Active mode failed (" + refused.Description() + "); trying passive mode");
            Quit(*connection);
            passive = true;
            {
                std::lock_guard<std::mutex> hold(job.lock);
                job.target.passive = true;
            }
            connection = Connect(job, passive);
            if (!connection)
                throw;
            EnterDirectory(*connection, job, job.outcome, false);
            remote = connection->Store(t.temporary.c_str());
        }
        job.Moved();
        if (!remote)
            throw CUploadException("Unable to open remote file " + t.temporary);
        unsigned long long sent = Store(*connection, local, std::move(remote), job);
        CheckStoredSize(*connection, job, sent);
        {
            std::lock_guard<std::mutex> hold(job.lock);
            job.target.renaming = true;
        }
        PutInPlace(*connection, job);
    } catch (...) {
        // Unwinding has ended the store, so the server takes commands again where it answers.
        std::exception_ptr failure = std::current_exception();
        if (job.abandoned)
            std::rethrow_exception(failure);
        if (!SettleAfterFailure(connection, job)) {
            if (connection)
                Quit(*connection);
            std::rethrow_exception(failure);
        }
        LogUnlessAbandoned(job, "The server did not confirm the rename (" + DescriptionOf(failure) +
                                    "), but the new copy is in place");
    }
    RemoveStaleTemporaries(*connection, job);
    job.outcome.uploaded = true;
    LogUnlessAbandoned(job, "Uploaded to " + t.shown + ": " + RemotePath(t.storedIn, t.name) +
                                (t.belowLogin ? " (below the login directory)" : "") + ", " + std::to_string(t.length) +
                                " bytes");
    // Old generations go from DIR only: an archive that landed elsewhere leaves the login
    // directory as it was.
    if (t.keep > 0 && !job.outcome.landedElsewhere)
        DeleteOldGenerations(*connection, job);
    Quit(*connection);
}

// After the upload thread was given up: from a new session, keeps a new copy that took its
// name after all, puts a previous copy moved aside back, and removes the temporary file where
// the server still answers.
void SettleStalled(UploadJob &job)
{
    Guarded(job, [&] {
        UploadTarget t = job.Target();
        if (t.temporary.empty())
            return;
        std::unique_ptr<CFtpLink> connection = Reconnect(job);
        if (!connection)
            return;
        Settled settled = Settle(*connection, job);
        if (settled == Settled::inPlace) {
            job.outcome.uploaded = true;
            LogUnlessAbandoned(job, "Uploaded to " + t.shown + ": " + RemotePath(t.storedIn, t.name) + ", " +
                                        std::to_string(t.length) + " bytes (the rename's reply never came)");
        } else if (settled == Settled::unreachable) {
            job.failure = connection->FailureText(GetLastError());
        }
        job.Moved();
        Quit(*connection);
    });
}

UploadOutcome Transfer(const CString &remoteName, unsigned keep, unsigned timeoutSeconds, std::string &failure)
{
    UploadTarget target;
    const RunPlan &plan = Plan();
    target.shown = plan.m_strFtp.Str();
    target.host = plan.ftpHost;
    target.port = plan.ftpPort;
    target.user = plan.user;
    target.password = plan.password;
    target.dir = plan.dir;
    target.zip = plan.archivePath.Str();
    target.name = remoteName.Str();
    target.timeoutMs = timeoutSeconds * 1000;
    target.passive = plan.passive;
    target.tls = plan.ftps;
    target.pin = plan.pinDigest;
    target.keep = keep;
    std::vector<char> zipName(plan.m_strZip.Str().begin(), plan.m_strZip.Str().end());
    zipName.push_back('\0');
    PathStripPathA(zipName.data());
    target.zipName = zipName.data();

    auto job = std::make_shared<UploadJob>(target);
    if (RunWatched(job, [](UploadJob &j) { Guarded(j, [&] { SendArchive(j); }); })) {
        failure = job->failure;
        if (!failure.empty())
            job->outcome.uploaded = false;
        return job->outcome;
    }
    failure = "The server did not answer for " + std::to_string(timeoutSeconds) + " seconds";
    UploadOutcome outcome;
    outcome.landedElsewhere = job->outcome.landedElsewhere;
    auto settle = std::make_shared<UploadJob>(job->Target());
    bool settled = RunWatched(settle, SettleStalled);
    const UploadTarget t = settle->Target();
    if (settled && settle->outcome.uploaded) {
        outcome.uploaded = true;
        failure.clear();
    } else if (!t.temporary.empty() && (!settled || !settle->failure.empty())) {
        if (!t.aside.empty())
            LogEvent("The previous copy may be on the server as " + RemotePath(t.storedIn, t.aside) + " rather than " +
                     t.name);
        LogEvent("The temporary file " + RemotePath(t.storedIn, t.temporary) + " may be left on the server" +
                 (settled ? " (" + settle->failure + ")" : std::string(" (no answer)")));
    }
    return outcome;
}

} // namespace

UploadOutcome UploadBackupArchive(const CString &remoteName, unsigned keep)
{
    g_progressWnd.ResetProgress(0, 100);
    CString connecting;
    connecting.Format("Connecting to %s", static_cast<const char *>(Plan().m_strFtp));
    g_progressWnd.ShowStatus(connecting, connecting, 0);

    std::string failed = "Upload to " + Plan().m_strFtp.Str() + " failed";
    const unsigned timeout = Plan().timeoutSeconds;
    std::string failure;
    UploadOutcome outcome;
    try {
        outcome = Transfer(remoteName, keep, timeout, failure);
    } catch (const std::bad_alloc &) {
        outcome.uploaded = false;
        failure = CMemoryException().Description();
    }
    if (!failure.empty())
        ShowWorkerError(RecodedText(failure, CP_ACP, CP_UTF8), kUploadErrorLength, failed.c_str());
    // "Done" only for an archive that is on the server; otherwise the bar stays where the
    // upload stopped.
    if (outcome.uploaded)
        g_progressWnd.ShowStatus("Done", "Done", 100);
    else
        g_progressWnd.ShowStatus("Upload failed", "Upload failed", -1);
    return outcome;
}
