#include "memoryio.h"

#include <string.h>

#include <algorithm>

// A file of the map open for reading: it stays readable when the map drops the file, as a file
// deleted while open does.
class CMemoryFiles::OpenFile : public CSourceFile {
public:
    OpenFile(CMemoryFiles &files, std::shared_ptr<File> file) : m_files(files), m_file(std::move(file)) {}
    ~OpenFile() override
    {
        std::lock_guard<std::mutex> hold(m_files.m_lock);
        --m_files.m_open;
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    OpenFile(OpenFile &&) = delete;
    OpenFile &operator=(OpenFile &&) = delete;

    bool Read(void *buffer, DWORD length, DWORD &got, DWORD &error) override
    {
        std::lock_guard<std::mutex> hold(m_files.m_lock);
        File &file = *m_file;
        got = 0;
        // The length asked for counts, not the bytes left. With readErrorAt 100000 and reads of
        // 65536, the first read passes and the second fails (131072 > 100000), even if the content
        // ends at 70000.
        if (m_position + length > file.readErrorAt) {
            error = file.readError;
            return false;
        }
        if (m_position < file.content.size()) {
            got = static_cast<DWORD>(std::min<uint64_t>(length, file.content.size() - m_position));
            memcpy(buffer, file.content.data() + m_position, got);
            m_position += got;
        }
        // Comes after the copy, so this read still returns the old bytes. Clearing both strings
        // makes the change happen once per File, whichever reader gets there first. A step of the
        // high half is 2^32 units of 100 ns, about seven minutes.
        if (m_position > file.growAt && !(file.growth.empty() && file.rewrite.empty())) {
            file.content += file.growth;
            file.content.replace(0, file.rewrite.size(), file.rewrite);
            file.growth.clear();
            file.rewrite.clear();
            ++file.lastWrite.dwHighDateTime;
        }
        return true;
    }

    // An offset past the end is accepted; Read then has nothing to copy. The position belongs to
    // this reader alone, so no lock is taken.
    bool Seek(uint64_t offset, DWORD &) override
    {
        m_position = offset;
        return true;
    }

    bool Size(uint64_t &size) override
    {
        std::lock_guard<std::mutex> hold(m_files.m_lock);
        size = m_file->content.size();
        return true;
    }

    bool LastWriteTime(FILETIME &lastWrite) override
    {
        std::lock_guard<std::mutex> hold(m_files.m_lock);
        lastWrite = m_file->lastWrite;
        return true;
    }

private:
    CMemoryFiles &m_files;
    std::shared_ptr<File> m_file;
    uint64_t m_position = 0;
};

void CMemoryFiles::Put(const std::string &path, const File &file)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A new File takes the old one's place, so readers opened earlier keep the old content.
    m_files[path] = std::make_shared<File>(file);
}

void CMemoryFiles::Put(const std::string &path, const std::string &content)
{
    File file;
    file.content = content;
    Put(path, file);
}

void CMemoryFiles::Remove(const std::string &path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_files.erase(path);
}

int CMemoryFiles::OpenCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
}

int CMemoryFiles::OpensOf(const std::string &path) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_opensOf.find(path);
    return found == m_opensOf.end() ? 0 : found->second;
}

// The caller must hold m_lock: a std::mutex cannot be taken twice by one thread.
std::shared_ptr<CMemoryFiles::File> CMemoryFiles::Find(const char *path) const
{
    auto found = m_files.find(path);
    return found == m_files.end() ? nullptr : found->second;
}

bool CMemoryFiles::AttributeData(const char *path, WIN32_FILE_ATTRIBUTE_DATA &data)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::shared_ptr<File> file = Find(path);
    if (!file)
        return false;
    data = {};
    data.dwFileAttributes = file->attributes;
    data.ftLastWriteTime = file->lastWrite;
    data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(file->content.size()) >> 32);
    data.nFileSizeLow = static_cast<DWORD>(file->content.size());
    return true;
}

DWORD CMemoryFiles::Attributes(const char *path, DWORD &error)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::shared_ptr<File> file = Find(path);
    if (!file) {
        error = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    return file->attributes;
}

std::unique_ptr<CSourceFile> CMemoryFiles::Open(const char *path, DWORD &error)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_opensOf[path];
    std::shared_ptr<File> file = Find(path);
    if (!file || file->openError != 0) {
        error = file ? file->openError : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ++m_open;
    return std::unique_ptr<CSourceFile>(new OpenFile(*this, file));
}

std::unique_ptr<CSourceFile> CMemoryFiles::OpenExcludingWriters(const char *path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::shared_ptr<File> file = Find(path);
    if (!file || file->openError != 0 || file->beingWritten)
        return nullptr;
    ++m_open;
    return std::unique_ptr<CSourceFile>(new OpenFile(*this, file));
}

bool CMemoryArchive::Write(const void *data, DWORD length, DWORD &written, DWORD &failure)
{
    written = 0;
    if (m_position + length > failAt) {
        failure = writeError;
        return false;
    }
    // Grows only when the write ends beyond the string: with 100 bytes held, 4 bytes written at 10
    // leave 100. A gap left by seeking past the end is filled with zeros.
    if (bytes.size() < m_position + length)
        bytes.resize(m_position + length);
    memcpy(&bytes[m_position], data, length);
    m_position += length;
    written = length;
    return true;
}

bool CMemoryArchive::Seek(uint64_t offset, DWORD &)
{
    m_position = static_cast<size_t>(offset);
    return true;
}

// Drops what lies behind the position, or pads with zeros up to it.
bool CMemoryArchive::EndHere(DWORD &)
{
    bytes.resize(m_position);
    return true;
}
