/*
 * Reads source files and writes the archive through Win32 handles. CWin32Files converts each
 * listed path, opens it and hands the handle to a CWin32SourceFile, which closes it.
 * CWin32ArchiveSink writes on the caller's thread and, after enough bytes, wakes a second thread
 * that flushes the same handle; m_lock guards the flags that the two share.
 */
#include "win32io.h"

#include "entryname.h"
#include "tempname.h"

#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The extended-length form of a listed path (UTF-8): "\\?\C:\dir\x", "\\?\UNC\server\share\x", so
// that no path is too long and no name is changed on its way (a trailing dot or space stays).
// A relative path is made absolute first.
std::wstring ListedLongPath(const char *path)
{
    std::wstring wide = WidenUtf8(path);
    if (wide.empty())
        return wide;
    for (wchar_t &c : wide) {
        if (c == L'/')
            c = L'\\'; // the extended form takes no forward slashes
    }
    // Full paths bypass GetFullPathNameW, which would strip trailing dots and spaces. "C:x" fails
    // the test on the third character and is resolved against the current directory; a path
    // already in "\\?\" form passes by its two backslashes.
    bool full = wide.compare(0, 2, L"\\\\") == 0 || (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\');
    if (!full) {
        DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (n == 0)
            return std::wstring();
        std::vector<wchar_t> buffer(n + 1);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0 || n >= buffer.size())
            return std::wstring();
        wide.assign(buffer.data(), n);
    }
    return ExtendedLengthForm(wide);
}

class CWin32Files : public CFileSource {
public:
    bool AttributeData(const char *path, WIN32_FILE_ATTRIBUTE_DATA &data) override
    {
        std::wstring longPath = ListedLongPath(path);
        return !longPath.empty() && GetFileAttributesExW(longPath.c_str(), GetFileExInfoStandard, &data) != FALSE;
    }

    // `error` is set only on failure, so it means nothing unless INVALID_FILE_ATTRIBUTES comes
    // back.
    DWORD Attributes(const char *path, DWORD &error) override
    {
        std::wstring longPath = ListedLongPath(path);
        if (longPath.empty()) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return INVALID_FILE_ATTRIBUTES;
        }
        DWORD attributes = GetFileAttributesW(longPath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            error = GetLastError();
        return attributes;
    }

    std::unique_ptr<CSourceFile> Open(const char *path, DWORD &error) override
    {
        std::wstring longPath = ListedLongPath(path);
        if (longPath.empty()) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return nullptr;
        }
        // Sharing writes lets a file be read that another program has open for writing. Deletion
        // isn't shared, so the file can't be deleted or renamed while it is open here.
        HANDLE file = CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        return Wrap(file, error);
    }

    std::unique_ptr<CSourceFile> OpenExcludingWriters(const char *path) override
    {
        std::wstring longPath = ListedLongPath(path);
        if (longPath.empty())
            return nullptr;
        // Without FILE_SHARE_WRITE the open fails while someone holds the file for writing, and
        // new writers are refused until this handle closes.
        HANDLE file = CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return nullptr;
        DWORD error = 0;
        return Wrap(file, error);
    }

private:
    static std::unique_ptr<CSourceFile> Wrap(HANDLE file, DWORD &error)
    {
        // Owns the handle from here on. If the allocation fails, no object exists to close it, so
        // it is closed below.
        std::unique_ptr<CSourceFile> opened(new (std::nothrow) CWin32SourceFile(file));
        if (!opened) {
            CloseHandle(file);
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        return opened;
    }
};

// Moves `file`'s position to `offset` bytes from its start; false with the reason.
bool SeekFromStart(HANDLE file, uint64_t offset, DWORD &error)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(file, to, nullptr, FILE_BEGIN))
        return true;
    error = GetLastError();
    return false;
}

} // namespace

CFileSource &Win32Files()
{
    static CWin32Files files;
    return files;
}

CWin32SourceFile::~CWin32SourceFile()
{
    CloseHandle(m_file);
}

bool CWin32SourceFile::Read(void *buffer, DWORD length, DWORD &got, DWORD &error)
{
    got = 0;
    // At the end of the file this succeeds with `got` 0, so the end is no error.
    if (ReadFile(m_file, buffer, length, &got, nullptr))
        return true;
    error = GetLastError();
    return false;
}

bool CWin32SourceFile::Seek(uint64_t offset, DWORD &error)
{
    return SeekFromStart(m_file, offset, error);
}

bool CWin32SourceFile::Size(uint64_t &size)
{
    LARGE_INTEGER value;
    if (!GetFileSizeEx(m_file, &value))
        return false;
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool CWin32SourceFile::LastWriteTime(FILETIME &lastWrite)
{
    return GetFileTime(m_file, nullptr, nullptr, &lastWrite) != FALSE;
}

CWin32ArchiveSink::~CWin32ArchiveSink()
{
    // No thread was ever started if too little was written, or if starting it failed.
    if (!m_thread.joinable())
        return;
    {
        // The lock must be released before join(): the loop needs it to see m_stopping, and the
        // two would otherwise wait for each other.
        CLockHold hold(m_lock);
        m_stopping = true;
        m_wakes.WakeAll();
    }
    // The thread may be flushing m_file until this returns, so the caller must keep the handle
    // open until the sink is destroyed.
    m_thread.join();
}

bool CWin32ArchiveSink::Write(const void *data, DWORD length, DWORD &written, DWORD &error)
{
    written = 0;
    if (!WriteFile(m_file, data, length, &written, nullptr)) {
        error = GetLastError();
        return false;
    }
    // Counts bytes written, not the file's size, so parts rewritten after a Seek count again. With
    // writes of 1 MiB, each 32nd asks for a write-out.
    m_sinceWriteOut += written;
    if (m_sinceWriteOut >= kWriteOutEvery) {
        m_sinceWriteOut = 0;
        AskWriteOut();
    }
    return true;
}

void CWin32ArchiveSink::AskWriteOut()
{
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { WriteOutLoop(); });
        } catch (const std::system_error &) {
            // The byte count was reset already, so the next attempt comes after another
            // kWriteOutEvery bytes.
            return; // no thread: the writer's flush writes it all out at the end
        }
    }
    CLockHold hold(m_lock);
    // One asked while one is in progress is made after it, with what was written meanwhile.
    m_asked = true;
    m_wakes.WakeAll();
}

void CWin32ArchiveSink::WriteOutLoop()
{
    for (;;) {
        {
            CLockHold hold(m_lock);
            // Waits in a loop, as a wake-up alone doesn't prove that a flag is set. Stopping wins
            // over a request still pending, which is then dropped.
            while (!m_asked && !m_stopping)
                m_wakes.Wait(hold);
            if (m_stopping)
                return;
            // Cleared before the flush, so a request made during it survives; several such
            // requests merge into one.
            m_asked = false;
            ++m_writeOuts;
        }
        // Runs outside the lock, or AskWriteOut would hold the writer up for the whole flush.
        FlushFileBuffers(m_file);
    }
}

unsigned CWin32ArchiveSink::WriteOuts() const
{
    CLockHold hold(m_lock);
    return m_writeOuts;
}

bool CWin32ArchiveSink::Seek(uint64_t offset, DWORD &error)
{
    return SeekFromStart(m_file, offset, error);
}

// Cuts or extends the file at the current position, so a Seek to the wanted end comes first.
bool CWin32ArchiveSink::EndHere(DWORD &error)
{
    if (SetEndOfFile(m_file))
        return true;
    error = GetLastError();
    return false;
}
