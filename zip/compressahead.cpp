#include "compressahead.h"

#include "exception.h"
#include "filedata.h"

#include <algorithm>
#include <new>
#include <utility>

#include <string.h>

namespace {

// A writer that had to wait goes on once it has a batch to write: this many pieces of the head,
// or the head and the jobs after it ended, this many in all (see WriterHasBatch).
const size_t kBatchPieces = 4;
const size_t kBatchJobs = 16;
// A thread waiting for work is woken when this many jobs are read whole (or the head is, or the
// reader gives its part up): a wake-up per file would cost about what reading the file does.
const size_t kWakeRead = 8;

} // namespace

// A deflated chunk of a shared job, kept until the chunks before it are in the job's queue.
struct CCompressAhead::Chunk {
    std::list<std::vector<uint8_t>> pieces;
    size_t bytes = 0;  // in pieces
    uint32_t crc = 0;  // of the chunk's data
    size_t length = 0; // the chunk's data
    bool last = false; // the file ends with it, or it failed
    std::exception_ptr failure;
};

// The state of a shared job's chunks (see the header), made when the job turns out to be shared.
struct CCompressAhead::Shared {
    bool readEnded = false;   // the last chunk was read: no more chunks to take
    size_t chunksInWork = 0;  // taken by a thread, not yet deflated
    std::map<size_t, Chunk> done;
    size_t chunksPublished = 0;
    // Guarded by `reading`, not the lock: one thread reads the next chunk at a time.
    CLock reading;
    bool allRead = false;
    size_t chunksRead = 0;
    std::vector<uint8_t> window; // the last bytes read, the next chunk's window
    // The chunks in the job's queue whose pieces the writer has not all taken, in order: their
    // pieces left and their length.
    std::deque<std::pair<size_t, size_t>> queued;
};

// One per listed file, made for all of them at the start: kept small, as a list may hold a
// great many files.
struct CCompressAhead::Job {
    const std::string *path = nullptr; // in m_paths
    bool factsKnown = false;
    bool ended = false;
    bool stopped = false; // its thread waits for room, which it may have only as the head
    uint32_t crc = 0;
    FileFacts facts;
    std::list<std::vector<uint8_t>> pieces; // (a deque would allocate 600 bytes per job up front)
    std::exception_ptr failure;
    uint64_t read = 0;
    FILETIME lastWriteAfter = {}; // once its data was read, for a file not read whole
    bool lastWriteAfterKnown = false;

    // The bytes read ahead: a small file's all.
    std::vector<uint8_t> data;
    size_t readAhead = 0; // of them counted in m_readBytes

    std::unique_ptr<CSourceFile> file; // open while its thread reads it, or a shared job's
                                       // until the last chunk is read (see ReadJob)
    std::unique_ptr<Shared> shared;
};

CCompressAhead::CCompressAhead(CFileSource &files, std::vector<std::string> paths, unsigned threads, size_t budget,
                               uint64_t storeBelow, LookUpHook lookUpHook)
    : m_files(files), m_paths(std::move(paths)), m_jobs(m_paths.size()), m_budget(budget), m_storeBelow(storeBelow),
      m_lookUpHook(std::move(lookUpHook))
{
    for (size_t i = 0; i < m_jobs.size(); ++i)
        m_jobs[i].path = &m_paths[i];
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back(&CCompressAhead::Work, this);
    } catch (...) {
        // Whatever threads started do the work; with none, the destructor's join is empty and
        // the writer falls back to compressing itself.
        if (m_threads.empty())
            throw;
    }
}

CCompressAhead::~CCompressAhead()
{
    {
        std::lock_guard<CLock> hold(m_lock);
        m_stopping = true;
        m_workerWakes.WakeAll();
    }
    for (std::thread &thread : m_threads)
        thread.join();
}

void CCompressAhead::Work()
{
    CFileDeflater deflater;
    for (;;) {
        size_t index;
        Task task;
        {
            std::unique_lock<CLock> hold(m_lock);
            task = NextTask(hold, index);
        }
        if (task == Task::end)
            return;
        if (task == Task::read)
            index = ReadAhead();
        if (index == m_jobs.size())
            continue;
        Job &job = m_jobs[index];
        if (task == Task::chunk) {
            RunChunk(job, index, deflater);
            continue;
        }
        try {
            if (task == Task::deflate) {
                if (Describe(job))
                    Stream(job, index, deflater, true);
            }
            else if (job.shared)
                ShareOut(job, index, deflater);
            else
                Stream(job, index, deflater, false);
        } catch (...) {
            Fail(job);
        }
    }
}

CCompressAhead::Task CCompressAhead::NextTask(std::unique_lock<CLock> &hold, size_t &index)
{
    index = m_jobs.size();
    for (;;) {
        if (m_stopping)
            return Task::end;
        // The earliest job with work to take first: a chunk of a shared job, or a job read whole.
        // Jobs read whole are taken before the thread becomes the reader, so that none is left
        // behind a reader that stays with a later job (see the header): while threads are
        // stopped for room, only the head may go on, and it may be one of them.
        for (size_t shared : m_shared) {
            if (!m_read.empty() && m_read.front() < shared)
                break;
            Job &job = m_jobs[shared];
            if (ChunkRoom(job, shared)) {
                TakeChunk(job);
                index = shared;
                return Task::chunk;
            }
        }
        if (!m_read.empty()) {
            index = m_read.front();
            m_read.pop_front();
            return Task::deflate;
        }
        if (!m_reading && m_nextJob < m_jobs.size() && ReadRoom()) {
            m_reading = true;
            return Task::read;
        }
        // While a thread reads, the job it reads may turn out to be shared or read whole: the
        // thread stays for it.
        if (m_shared.empty() && !m_reading && m_nextJob == m_jobs.size())
            return Task::end;
        ++m_workersWaiting;
        m_workerWakes.Wait(hold);
        --m_workersWaiting;
    }
}

bool CCompressAhead::ReadRoom() const
{
    return m_read.size() < kReadAheadJobs && m_readBytes < kReadAheadBytes;
}

size_t CCompressAhead::ReadAhead()
{
    for (;;) {
        size_t index;
        {
            std::lock_guard<CLock> hold(m_lock);
            if (m_stopping || m_nextJob == m_jobs.size() || !ReadRoom()) {
                m_reading = false;
                WakeWorkers();
                return m_jobs.size();
            }
            index = m_nextJob++;
        }
        if (ReadJob(m_jobs[index], index))
            return index;
    }
}

bool CCompressAhead::Deflates(const FileFacts &facts) const
{
    return !(facts.sizeKnown && facts.size < m_storeBelow);
}

bool CCompressAhead::Shares(const FileFacts &facts) const
{
    static_assert(kReadWhole <= kShareFrom, "a file read whole is never shared");
    return !facts.skipped && Deflates(facts) && facts.sizeAtOpen >= kShareFrom;
}

bool CCompressAhead::ReadJob(Job &job, size_t index)
{
    std::unique_ptr<CSourceFile> file;
    FileFacts facts;
    bool ended = false;
    bool described = true;
    std::exception_ptr failure;
    if (OpenShared(m_files, job.path->c_str(), facts, file)) {
        try {
            // A short read ends the file: a file shorter than the buffer is read whole, and its
            // size is what was read, with no request for it. A longer one is read again from its
            // start by the thread that stays with it.
            uint8_t *buffer = ReadBuffer();
            size_t length = CFileDeflater::ReadUpTo(*file, *job.path, buffer, kReadWhole);
            if (length < kReadWhole) {
                job.data.assign(buffer, buffer + length);
                facts.sizeAtOpen = length;
                facts.sizeAtOpenKnown = true;
                ended = true;
            } else {
                DWORD error = 0;
                if (!file->Seek(0, error))
                    throw CFileException::FromOsError(error, job.path->c_str(), CFileException::readFailed);
                facts.sizeAtOpenKnown = file->Size(facts.sizeAtOpen);
                if (!facts.sizeAtOpenKnown)
                    facts.sizeAtOpen = length;
                // Looked up here, before any thread takes a chunk of it: the time it had before
                // the rest is read, which the time after must match. (A file read whole is
                // looked up by the thread that deflates it, see Describe.)
                described = LookUpAttributes(m_files, job.path->c_str(), facts);
            }
            if (m_lookUpHook)
                m_lookUpHook(*job.path);
            FindRuleSize(m_files, job.path->c_str(), m_storeBelow, facts);
        } catch (const std::bad_alloc &) {
            failure = std::make_exception_ptr(CMemoryException());
        } catch (...) {
            failure = std::current_exception();
        }
        if (ended || failure || !described)
            file.reset();
        if (failure)
            std::vector<uint8_t>().swap(job.data);
    }
    bool stays = !facts.skipped && !failure && !ended;
    if (stays && Shares(facts)) {
        try {
            job.shared.reset(new Shared);
        } catch (const std::bad_alloc &) {
            file.reset();
            failure = std::make_exception_ptr(CMemoryException());
            stays = false;
        }
    }

    std::lock_guard<CLock> hold(m_lock);
    job.facts = facts;
    job.factsKnown = !ended; // a file read whole is looked up later, in Describe
    if (facts.skipped || failure) {
        job.failure = failure;
        job.ended = true;
    } else if (ended) {
        m_read.push_back(index);
        job.readAhead = job.data.size();
        m_readBytes += job.readAhead;
        if (m_read.size() >= kWakeRead || index == m_head)
            WakeWorkers();
    }
    if (stays) {
        // The file is the job's now, and the thread's that stays with it (every thread's that
        // is free for it, when shared); another thread may read on.
        job.file = std::move(file);
        if (job.shared)
            m_shared.insert(std::upper_bound(m_shared.begin(), m_shared.end(), index), index);
        m_reading = false;
        WakeWorkers();
    }
    WakeWriterIfBatch();
    return stays;
}

// The reader's buffer, made when first needed (one thread at a time is the reader).
uint8_t *CCompressAhead::ReadBuffer()
{
    if (!m_readBuffer)
        m_readBuffer.reset(new uint8_t[kReadWhole]);
    return m_readBuffer.get();
}

bool CCompressAhead::Describe(Job &job)
{
    // The reader's part of the facts, published with the job (nobody changes them until they
    // are known).
    FileFacts facts = job.facts;
    bool found = LookUpAttributes(m_files, job.path->c_str(), facts);
    if (!found)
        std::vector<uint8_t>().swap(job.data);
    std::lock_guard<CLock> hold(m_lock);
    job.facts = facts;
    job.factsKnown = true;
    if (!found) {
        DropReadAhead(job);
        job.ended = true;
        WakeWriterIfBatch();
    }
    return found;
}

void CCompressAhead::Stream(Job &job, size_t index, CFileDeflater &deflater, bool ended)
{
    std::unique_ptr<CSourceFile> file(std::move(job.file));
    uint32_t crc = 0;
    uint64_t read = 0;
    auto put = [&](uint8_t *data, size_t length) { return Put(job, index, data, length); };
    bool done = deflater.RunAfter(job.data.data(), job.data.size(), ended, file.get(), *job.path,
                                  Deflates(job.facts), put, crc, read);
    // A file read here, not whole by the reader: its time now tells whether it was written
    // to while it was read.
    if (!ended)
        job.lastWriteAfterKnown = file->LastWriteTime(job.lastWriteAfter);
    std::vector<uint8_t>().swap(job.data);
    std::lock_guard<CLock> hold(m_lock);
    DropReadAhead(job);
    if (!done)
        return; // stopping
    job.crc = crc;
    job.read = read;
    job.ended = true;
    WakeWriterIfBatch();
}

// The job's bytes read ahead no longer count against the reader's room (called with the lock
// held, once they are freed).
void CCompressAhead::DropReadAhead(Job &job)
{
    m_readBytes -= job.readAhead;
    job.readAhead = 0;
}

// A job whose compressing failed ends with the failure, raised when the writer reaches it.
void CCompressAhead::Fail(Job &job)
{
    std::vector<uint8_t>().swap(job.data);
    std::lock_guard<CLock> hold(m_lock);
    DropReadAhead(job);
    job.failure = std::current_exception();
    job.factsKnown = true;
    job.ended = true;
    WakeWriterIfBatch();
}

// Whether a thread may take the next chunk of shared job `index`: the head within a few chunks
// and pieces, a job ahead of it within the budget.
bool CCompressAhead::ChunkRoom(const Job &job, size_t index) const
{
    if (job.shared->readEnded)
        return false;
    if (index == m_head)
        return job.shared->chunksInWork + job.shared->done.size() < kHeadChunks && job.pieces.size() < kHeadPieces;
    return m_held + m_reserved + kChunkOutput <= m_budget;
}

// The thread that opened a shared job stays with it until its last chunk is read (others come
// and go): the job always has a thread, which waits for room as a job's thread does in Put.
void CCompressAhead::ShareOut(Job &job, size_t index, CFileDeflater &deflater)
{
    for (;;) {
        {
            std::unique_lock<CLock> hold(m_lock);
            StopForRoom(hold, job, [&] { return m_stopping || job.shared->readEnded || ChunkRoom(job, index); });
            if (m_stopping || job.shared->readEnded)
                return;
            TakeChunk(job);
        }
        RunChunk(job, index, deflater);
    }
}

// Counts a chunk of the job as taken by the calling thread (called with the lock held).
void CCompressAhead::TakeChunk(Job &job)
{
    ++job.shared->chunksInWork;
    m_reserved += kChunkOutput;
    m_peakChunksInWork = std::max(m_peakChunksInWork, m_reserved / kChunkOutput);
}

// Reads the job's next chunk, if any is left, and deflates it; a thread's chunk taken in
// NextTask or ShareOut (counted in chunksInWork) ends here.
void CCompressAhead::RunChunk(Job &job, size_t index, CFileDeflater &deflater)
{
    Chunk chunk;
    size_t number = 0;
    bool taken = false;
    uint8_t *data = nullptr;
    size_t window = 0;
    {
        std::lock_guard<CLock> reading(job.shared->reading);
        if (!job.shared->allRead) {
            number = job.shared->chunksRead++;
            taken = true;
            try {
                data = deflater.ChunkBuffer() + CFileDeflater::kWindow;
                window = job.shared->window.size();
                if (window > 0) // the first chunk has none, and memcpy no null source
                    memcpy(data - window, job.shared->window.data(), window);
                chunk.length = CFileDeflater::ReadChunk(*job.file, *job.path, data);
                chunk.last = chunk.length < CFileDeflater::kChunk;
                if (!chunk.last)
                    job.shared->window.assign(data + CFileDeflater::kChunk - CFileDeflater::kWindow,
                                      data + CFileDeflater::kChunk);
            } catch (...) {
                chunk.failure = std::current_exception();
                chunk.last = true;
            }
            if (chunk.last) {
                job.shared->allRead = true;
                job.lastWriteAfterKnown = job.file->LastWriteTime(job.lastWriteAfter);
                job.file.reset();
            }
        }
    }
    if (taken && chunk.last) {
        // No chunk is left to take: no thread comes for one any more.
        std::lock_guard<CLock> hold(m_lock);
        EndReading(job, index);
    }
    if (taken && !chunk.failure) {
        try {
            chunk.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(chunk.length)));
            auto keep = [&](uint8_t *out, size_t length) {
                chunk.pieces.emplace_back(out, out + length);
                chunk.bytes += length;
                return true;
            };
            deflater.DeflateChunk(data - window, window, data, chunk.length, chunk.last, *job.path, keep);
        } catch (const std::bad_alloc &) {
            chunk.failure = std::make_exception_ptr(CMemoryException());
        } catch (...) {
            chunk.failure = std::current_exception();
        }
    }

    std::lock_guard<CLock> hold(m_lock);
    --job.shared->chunksInWork;
    m_reserved -= kChunkOutput;
    if (taken) {
        if (chunk.failure) {
            // The job ends with the failure at this chunk's place; later chunks are not taken.
            chunk.last = true;
            chunk.pieces.clear();
            chunk.bytes = 0;
            EndReading(job, index);
        }
        size_t bytes = chunk.bytes;
        try {
            job.shared->done.emplace(number, std::move(chunk));
            m_held += bytes;
            if (m_held > m_peakHeld)
                m_peakHeld = m_held;
            PublishChunks(job);
        } catch (const std::bad_alloc &) {
            // The chunk cannot be kept: the job ends here with that failure.
            EndReading(job, index);
            job.failure = std::make_exception_ptr(CMemoryException());
            job.ended = true;
        }
    }
    WakeWorkers();
    WakeWriterIfBatch();
}

// No more chunks of the job are taken (called with the lock held).
void CCompressAhead::EndReading(Job &job, size_t index)
{
    job.shared->readEnded = true;
    auto listed = std::find(m_shared.begin(), m_shared.end(), index);
    if (listed != m_shared.end())
        m_shared.erase(listed);
}

// Moves the chunks that follow the job's queue into it, in order, with their CRC-32 and length.
void CCompressAhead::PublishChunks(Job &job)
{
    for (auto next = job.shared->done.find(job.shared->chunksPublished); next != job.shared->done.end();
         next = job.shared->done.find(job.shared->chunksPublished)) {
        Chunk &chunk = next->second;
        job.shared->queued.emplace_back(chunk.pieces.size(), chunk.length);
        job.pieces.splice(job.pieces.end(), chunk.pieces);
        job.crc = static_cast<uint32_t>(crc32_combine(job.crc, chunk.crc, static_cast<z_off_t>(chunk.length)));
        job.read += chunk.length;
        ++job.shared->chunksPublished;
        bool last = chunk.last;
        if (chunk.failure)
            job.failure = chunk.failure;
        job.shared->done.erase(next);
        if (last) {
            job.ended = true;
            break;
        }
    }
}

bool CCompressAhead::Put(Job &job, size_t index, const uint8_t *data, size_t length)
{
    std::vector<uint8_t> piece;
    try {
        piece.assign(data, data + length);
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
    std::unique_lock<CLock> hold(m_lock);
    // The head's pieces go to the writer at once; a job ahead holds its pieces only within the
    // budget, else it waits here (its file open) until it is the head.
    auto room = [&] {
        return m_stopping || (index == m_head ? job.pieces.size() < kHeadPieces : m_held + length <= m_budget);
    };
    StopForRoom(hold, job, room);
    if (m_stopping)
        return false;
    job.pieces.push_back(std::move(piece));
    m_held += length;
    if (m_held > m_peakHeld)
        m_peakHeld = m_held;
    WakeWriterIfBatch();
    return true;
}

template <class Room> void CCompressAhead::StopForRoom(std::unique_lock<CLock> &hold, Job &job, Room room)
{
    if (room())
        return;
    job.stopped = true;
    ++m_workersWaiting;
    WakeWriterIfBatch();
    m_workerWakes.Wait(hold, room);
    --m_workersWaiting;
    job.stopped = false;
}

const std::string &CCompressAhead::HeadPath() const
{
    static const std::string none;
    return m_head < m_paths.size() ? m_paths[m_head] : none;
}

FileFacts CCompressAhead::HeadFacts()
{
    std::unique_lock<CLock> hold(m_lock);
    Job &job = m_jobs[m_head];
    WaitForHead(hold, [&] { return job.factsKnown; });
    return job.facts;
}

bool CCompressAhead::NextPiece(std::vector<uint8_t> &piece)
{
    std::unique_lock<CLock> hold(m_lock);
    Job &job = m_jobs[m_head];
    WaitForHead(hold, [&] { return !job.pieces.empty() || job.ended; });
    if (!job.pieces.empty()) {
        piece = std::move(job.pieces.front());
        job.pieces.pop_front();
        m_held -= piece.size();
        if (job.shared) {
            std::deque<std::pair<size_t, size_t>> &queued = job.shared->queued;
            if (!queued.empty() && queued.front().first > 0)
                --queued.front().first;
            for (; !queued.empty() && queued.front().first == 0; queued.pop_front())
                m_headTaken += queued.front().second;
        }
        WakeWorkers();
        return true;
    }
    if (job.failure)
        std::rethrow_exception(job.failure);
    return false;
}

void CCompressAhead::FinishHead(uint32_t &crc, uint64_t &read)
{
    FILETIME lastWriteAfter;
    bool known;
    FinishHead(crc, read, lastWriteAfter, known);
}

void CCompressAhead::FinishHead(uint32_t &crc, uint64_t &read, FILETIME &lastWriteAfter, bool &afterKnown)
{
    {
        std::lock_guard<CLock> hold(m_lock);
        Job &job = m_jobs[m_head];
        crc = job.crc;
        read = job.read;
        lastWriteAfter = job.lastWriteAfter;
        afterKnown = job.lastWriteAfterKnown;
    }
    Advance();
}

void CCompressAhead::SkipHead()
{
    Advance();
}

void CCompressAhead::Advance()
{
    {
        std::lock_guard<CLock> hold(m_lock);
        // The job's memory goes now: 20,000 small jobs are not kept to the end.
        m_jobs[m_head].pieces.clear();
        ++m_head;
        m_headTaken = 0;
        WakeWorkers();
    }
}

template <class Ready> void CCompressAhead::WaitForHead(std::unique_lock<CLock> &hold, Ready ready)
{
    if (ready())
        return;
    m_writerWaiting = true;
    m_writerWakes.Wait(hold, [&] { return ready() && WriterHasBatch(); });
    m_writerWaiting = false;
}

// Whether a writer waiting for the head has enough to write: a large head's pieces as they come,
// else the head ended and, after it, jobs ended up to kBatchJobs in all, up to the end of the
// list or up to a job that goes on only once it is the head. The pieces held reaching half the
// budget also make a batch, before the threads ahead stop for room.
bool CCompressAhead::WriterHasBatch() const
{
    const Job &head = m_jobs[m_head];
    if (head.pieces.size() >= kBatchPieces || head.stopped)
        return true;
    if (!head.ended)
        return false;
    if (2 * m_held >= m_budget)
        return true;
    for (size_t i = m_head + 1; i < m_head + kBatchJobs && i < m_jobs.size(); ++i) {
        const Job &job = m_jobs[i];
        if (job.stopped)
            return true;
        if (!job.ended)
            return false;
    }
    return true;
}

void CCompressAhead::WakeWriterIfBatch()
{
    if (m_writerWaiting && WriterHasBatch())
        m_writerWakes.WakeAll();
}

void CCompressAhead::WakeWorkers()
{
    if (m_workersWaiting > 0)
        m_workerWakes.WakeAll();
}

size_t CCompressAhead::HeldBytes() const
{
    std::lock_guard<CLock> hold(m_lock);
    return m_held;
}

size_t CCompressAhead::PeakHeldBytes() const
{
    std::lock_guard<CLock> hold(m_lock);
    return m_peakHeld;
}

size_t CCompressAhead::PeakChunksInWork() const
{
    std::lock_guard<CLock> hold(m_lock);
    return m_peakChunksInWork;
}
