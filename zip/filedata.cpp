#include "filedata.h"

#include "exception.h"
#include "zipexception.h"

#include <new>

#include <string.h>

namespace {

const int kWindowBits = -15;                     // raw deflate, 32 KiB window

// zlib's memory level: 9 at the fast levels (1 to 3, deflate's without lazy matching), twice the
// hash table and the block of symbols (128 KiB more per stream), for 8 to 12 percent less time
// at about the same size. 8, zlib's default, at the others: the default level's archives stay
// byte for byte what they were, and the larger blocks can make level 9's output a little larger
// than the default's, which a level that promises the smallest archive must not be.
int MemoryLevel(int level)
{
    return level <= CFileDeflater::kStoreUnshrunkUpTo ? 9 : 8;
}

} // namespace

FileFacts LookUpFile(CFileSource &files, const char *path, uint64_t rulesBelow, std::unique_ptr<CSourceFile> &opened)
{
    FileFacts facts;
    opened.reset();
    if (LookUpAttributes(files, path, facts) && OpenShared(files, path, facts, opened)) {
        facts.sizeAtOpenKnown = opened->Size(facts.sizeAtOpen);
        FindRuleSize(files, path, rulesBelow, facts);
    }
    return facts;
}

FileFacts OpenListedFile(CFileSource &files, const char *path, const ListedFacts &listed, uint64_t rulesBelow,
                         std::unique_ptr<CSourceFile> &opened)
{
    FileFacts facts;
    opened.reset();
    facts.attributes = listed.attributes;
    facts.lastWrite = listed.lastWrite;
    facts.lastWriteKnown = true;
    if (OpenShared(files, path, facts, opened)) {
        facts.sizeAtOpenKnown = opened->Size(facts.sizeAtOpen);
        FindRuleSize(files, path, rulesBelow, facts);
    }
    return facts;
}

bool LookUpAttributes(CFileSource &files, const char *path, FileFacts &facts)
{
    // Attributes and time in one look-up; the attributes alone when that fails (the time is
    // then the current time). Under Wine every look-up of a path is a walk of the file system.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (files.AttributeData(path, data)) {
        facts.attributes = data.dwFileAttributes;
        facts.lastWrite = data.ftLastWriteTime;
        facts.lastWriteKnown = true;
        return true;
    }
    DWORD error = 0;
    facts.attributes = files.Attributes(path, error);
    if (facts.attributes == INVALID_FILE_ATTRIBUTES) {
        facts.skipped = true;
        facts.skipError = error;
        return false;
    }
    GetSystemTimeAsFileTime(&facts.lastWrite);
    return true;
}

bool OpenShared(CFileSource &files, const char *path, FileFacts &facts, std::unique_ptr<CSourceFile> &opened)
{
    DWORD error = 0;
    std::unique_ptr<CSourceFile> file = files.Open(path, error);
    return TakeOpen(std::move(file), error, facts, opened);
}

bool TakeOpen(std::unique_ptr<CSourceFile> file, DWORD error, FileFacts &facts, std::unique_ptr<CSourceFile> &opened)
{
    opened = std::move(file);
    if (!opened) {
        facts.skipped = true;
        facts.skipError = error;
        return false;
    }
    return true;
}

void FindRuleSize(CFileSource &files, const char *path, uint64_t rulesBelow, FileFacts &facts)
{
    // Opened for reading with read sharing only, the size is what was last written: with a
    // writer at work it cannot be had, and the size rules of the entry do not apply. A file
    // found at `rulesBelow` bytes or more is not opened for this at all: whether its size can be
    // had or not, no rule applies to it, and an open and a close are two requests to Wine's
    // server, most of a small file's cost.
    if (facts.sizeAtOpen >= rulesBelow)
        return;
    std::unique_ptr<CSourceFile> probe = files.OpenExcludingWriters(path);
    if (probe)
        facts.sizeKnown = probe->Size(facts.size);
}

CFileDeflater::CFileDeflater()
{
    ZeroMemory(&m_stream, sizeof m_stream);
}

CFileDeflater::~CFileDeflater()
{
    if (m_ready)
        deflateEnd(&m_stream);
}

void CFileDeflater::Prepare()
{
    if (m_in && m_out)
        return;
    try {
        m_in.reset(new uint8_t[kWindow + kChunk]);
        m_out.reset(new uint8_t[kOutputBlock]);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
}

bool CFileDeflater::SetLevel(int level)
{
    if (level < kFastestLevel || level > kSmallestLevel)
        return false;
    if (level != m_level && m_ready) {
        // Made again at its next use: a stream's level is set when it is made.
        deflateEnd(&m_stream);
        m_ready = false;
    }
    m_level = level;
    return true;
}

uint8_t *CFileDeflater::ChunkBuffer()
{
    Prepare();
    return m_in.get();
}

bool CFileDeflater::Run(CSourceFile *file, const std::string &path, bool deflate, const Sink &sink,
                        uint32_t &crc, uint64_t &read)
{
    return RunAfter(nullptr, 0, false, file, path, deflate, sink, crc, read);
}

bool CFileDeflater::RunAfter(uint8_t *start, size_t length, bool ended, CSourceFile *file, const std::string &path,
                             bool deflate, const Sink &sink, uint32_t &crc, uint64_t &read)
{
    Prepare();
    // The sum first: a sink that encrypts changes stored bytes in place.
    uLong sum = crc32(crc32(0, nullptr, 0), start, static_cast<uInt>(length));
    read = length;
    if (!deflate) {
        for (size_t done = 0; done < length;) {
            size_t block = length - done < kReadBlock ? length - done : kReadBlock;
            if (!sink(start + done, block))
                return false;
            done += block;
        }
        while (!ended) {
            DWORD got = 0;
            DWORD error = 0;
            if (!file->Read(m_in.get(), kReadBlock, got, error))
                throw CFileException::FromOsError(error, path.c_str(), CFileException::readFailed).NameInUtf8();
            sum = crc32(sum, m_in.get(), got);
            read += got;
            if (!sink(m_in.get(), got))
                return false;
            ended = got < kReadBlock;
        }
        crc = static_cast<uint32_t>(sum);
        return true;
    }
    uint8_t *chunk = m_in.get() + kWindow;
    size_t window = 0;
    if (length > 0 || ended) {
        // The bytes read already are the first chunk, the last one when the file ended there.
        if (!DeflateChunk(nullptr, 0, start, length, ended, path, sink))
            return false;
        if (!ended) {
            window = length < kWindow ? length : kWindow;
            memcpy(chunk - window, start + length - window, window);
        }
    }
    while (!ended) {
        size_t got = ReadChunk(*file, path, chunk);
        sum = crc32(sum, chunk, static_cast<uInt>(got));
        read += got;
        ended = got < kChunk;
        if (!DeflateChunk(chunk - window, window, chunk, got, ended, path, sink))
            return false;
        if (!ended) {
            // A whole chunk: its last kWindow bytes are the next one's window.
            memcpy(m_in.get(), chunk + kChunk - kWindow, kWindow);
            window = kWindow;
        }
    }
    crc = static_cast<uint32_t>(sum);
    return true;
}

size_t CFileDeflater::ReadChunk(CSourceFile &file, const std::string &path, uint8_t *chunk)
{
    return ReadUpTo(file, path, chunk, kChunk);
}

size_t CFileDeflater::ReadUpTo(CSourceFile &file, const std::string &path, uint8_t *buffer, size_t capacity)
{
    size_t length = 0;
    while (length < capacity) {
        DWORD want = capacity - length < kReadBlock ? static_cast<DWORD>(capacity - length) : kReadBlock;
        DWORD got = 0;
        DWORD error = 0;
        if (!file.Read(buffer + length, want, got, error))
            throw CFileException::FromOsError(error, path.c_str(), CFileException::readFailed).NameInUtf8();
        length += got;
        if (got < want)
            break;
    }
    return length;
}

bool CFileDeflater::DeflateChunk(const uint8_t *window, size_t windowLength, const uint8_t *chunk, size_t length,
                                 bool last, const std::string &path, const Sink &sink)
{
    Prepare();
    Reset(path);
    if (windowLength > 0) {
        int result = deflateSetDictionary(&m_stream, window, static_cast<uInt>(windowLength));
        if (result != Z_OK)
            throw CZipException(CZipException::compressionFailed, path.c_str(), result);
    }
    // deflate does not write to its input; zlib's interface just does not say so.
    uint8_t *data = const_cast<uint8_t *>(chunk);
    if (m_level <= kStoreUnshrunkUpTo && length > kProbe) {
        uLong before = m_stream.total_out;
        if (!Deflate(data, kProbe, Z_SYNC_FLUSH, path, sink))
            return false;
        if (m_stream.total_out - before > kProbe - kProbe / 32) {
            if (!SwitchLevel(Z_NO_COMPRESSION, path, sink))
                return false;
            m_storing = true;
        }
        data += kProbe;
        length -= kProbe;
    }
    return Deflate(data, length, last ? Z_FINISH : Z_SYNC_FLUSH, path, sink);
}

bool CFileDeflater::SwitchLevel(int level, const std::string &path, const Sink &sink)
{
    // The flush before left nothing pending: the block that deflateParams may end is empty, and
    // its output, if any, still goes to the sink.
    m_stream.next_out = m_out.get();
    m_stream.avail_out = kOutputBlock;
    int result = deflateParams(&m_stream, level, Z_DEFAULT_STRATEGY);
    if (result != Z_OK && result != Z_BUF_ERROR)
        throw CZipException(CZipException::compressionFailed, path.c_str(), result);
    size_t produced = kOutputBlock - m_stream.avail_out;
    return produced == 0 || sink(m_out.get(), produced);
}

void CFileDeflater::Reset(const std::string &path)
{
    int result;
    if (m_ready) {
        result = deflateReset(&m_stream);
        if (result == Z_OK && m_storing) {
            // A reset keeps the level of the chunk before; no input yet, so nothing is flushed.
            result = deflateParams(&m_stream, m_level, Z_DEFAULT_STRATEGY);
            m_storing = false;
        }
    } else {
        ZeroMemory(&m_stream, sizeof m_stream);
        result = deflateInit2(&m_stream, m_level, Z_DEFLATED, kWindowBits, MemoryLevel(m_level),
                              Z_DEFAULT_STRATEGY);
        m_ready = result == Z_OK;
        m_storing = false;
    }
    if (result == Z_MEM_ERROR)
        throw CZipException(CZipException::noMemory, path.c_str(), result);
    if (result != Z_OK)
        throw CZipException(CZipException::compressionFailed, path.c_str(), result);
}

bool CFileDeflater::Deflate(uint8_t *data, size_t length, int flush, const std::string &path,
                            const Sink &sink)
{
    m_stream.next_in = data;
    m_stream.avail_in = static_cast<uInt>(length);
    for (;;) {
        m_stream.next_out = m_out.get();
        m_stream.avail_out = kOutputBlock;
        int result = deflate(&m_stream, flush);
        if (result == Z_MEM_ERROR)
            throw CZipException(CZipException::noMemory, path.c_str(), result);
        if (result == Z_STREAM_ERROR)
            throw CZipException(CZipException::compressionFailed, path.c_str(), result);
        size_t produced = kOutputBlock - m_stream.avail_out;
        if (produced > 0 && !sink(m_out.get(), produced))
            return false;
        if (flush == Z_FINISH ? result == Z_STREAM_END : m_stream.avail_out != 0)
            break;
    }
    return true;
}
