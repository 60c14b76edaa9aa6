#include "compressahead.h"

#include "exception.h"
#include "filedata.h"

#include <new>

namespace {

// The head job's pieces waiting for the writer: enough to keep both sides busy.
const size_t kHeadPieces = 8;
// A writer that had to wait goes on once it has a batch to write: this many pieces of the head,
// or the head and the jobs after it ended, this many in all (see WriterHasBatch).
const size_t kBatchPieces = 4;
const size_t kBatchJobs = 16;

} // namespace

struct CCompressAhead::Job {
    std::string path;
    bool factsKnown = false;
    FileFacts facts;
    std::list<std::vector<uint8_t>> pieces; // (a deque would allocate 600 bytes per job up front)
    bool ended = false;
    bool stopped = false; // its thread waits for room, which it may have only as the head
    std::exception_ptr failure;
    uint32_t crc = 0;
    uint64_t read = 0;
};

CCompressAhead::CCompressAhead(const std::vector<std::string> &paths, unsigned threads, size_t budget,
                               uint64_t storeBelow)
    : m_budget(budget), m_storeBelow(storeBelow)
{
    m_jobs.reserve(paths.size());
    for (const std::string &path : paths) {
        m_jobs.emplace_back(new Job);
        m_jobs.back()->path = path;
    }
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
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_workerWakes.notify_all();
    }
    for (std::thread &thread : m_threads)
        thread.join();
}

void CCompressAhead::Work()
{
    CFileDeflater deflater;
    for (;;) {
        size_t index;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping || m_nextJob == m_jobs.size())
                return;
            index = m_nextJob++;
        }
        Job &job = *m_jobs[index];
        try {
            Run(job, index, deflater);
        } catch (...) {
            std::lock_guard<std::mutex> hold(m_lock);
            job.failure = std::current_exception();
            job.factsKnown = true;
            job.ended = true;
            WakeWriterIfBatch();
        }
    }
}

void CCompressAhead::Run(Job &job, size_t index, CFileDeflater &deflater)
{
    HANDLE file;
    FileFacts facts = LookUpFile(job.path.c_str(), file);
    CScopedFile closer(file);
    bool deflates = !(facts.sizeKnown && facts.size < m_storeBelow);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        job.facts = facts;
        job.factsKnown = true;
        if (facts.skipped)
            job.ended = true;
        WakeWriterIfBatch();
    }
    if (facts.skipped)
        return;

    uint32_t crc = 0;
    uint64_t read = 0;
    auto put = [&](uint8_t *data, size_t length) { return Put(job, index, data, length); };
    if (!deflater.Run(file, job.path, deflates, put, crc, read))
        return; // stopping
    {
        std::lock_guard<std::mutex> hold(m_lock);
        job.crc = crc;
        job.read = read;
        job.ended = true;
        WakeWriterIfBatch();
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
    std::unique_lock<std::mutex> hold(m_lock);
    // The head's pieces go to the writer at once; a job ahead holds its pieces only within the
    // budget, else it waits here (its file open) until it is the head.
    auto room = [&] {
        return m_stopping || (index == m_head ? job.pieces.size() < kHeadPieces : m_held + length <= m_budget);
    };
    if (!room()) {
        job.stopped = true;
        ++m_workersWaiting;
        WakeWriterIfBatch();
        m_workerWakes.wait(hold, room);
        --m_workersWaiting;
        job.stopped = false;
    }
    if (m_stopping)
        return false;
    job.pieces.push_back(std::move(piece));
    m_held += length;
    if (m_held > m_peakHeld)
        m_peakHeld = m_held;
    WakeWriterIfBatch();
    return true;
}

const std::string &CCompressAhead::HeadPath() const
{
    static const std::string none;
    return m_head < m_jobs.size() ? m_jobs[m_head]->path : none;
}

FileFacts CCompressAhead::HeadFacts()
{
    std::unique_lock<std::mutex> hold(m_lock);
    Job &job = *m_jobs[m_head];
    WaitForHead(hold, [&] { return job.factsKnown; });
    return job.facts;
}

bool CCompressAhead::NextPiece(std::vector<uint8_t> &piece)
{
    std::unique_lock<std::mutex> hold(m_lock);
    Job &job = *m_jobs[m_head];
    WaitForHead(hold, [&] { return !job.pieces.empty() || job.ended; });
    if (!job.pieces.empty()) {
        piece = std::move(job.pieces.front());
        job.pieces.pop_front();
        m_held -= piece.size();
        WakeWorkers();
        return true;
    }
    if (job.failure)
        std::rethrow_exception(job.failure);
    return false;
}

void CCompressAhead::FinishHead(uint32_t &crc, uint64_t &read)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Job &job = *m_jobs[m_head];
        crc = job.crc;
        read = job.read;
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
        std::lock_guard<std::mutex> hold(m_lock);
        // The job's memory goes now: 20,000 small jobs are not kept to the end.
        m_jobs[m_head]->pieces.clear();
        ++m_head;
        WakeWorkers();
    }
}

template <class Ready> void CCompressAhead::WaitForHead(std::unique_lock<std::mutex> &hold, Ready ready)
{
    if (ready())
        return;
    m_writerWaiting = true;
    m_writerWakes.wait(hold, [&] { return ready() && WriterHasBatch(); });
    m_writerWaiting = false;
}

// Whether a writer waiting for the head has enough to write: a large head's pieces as they come,
// else the head ended and, after it, jobs ended up to kBatchJobs in all, up to the end of the
// list or up to a job that goes on only once it is the head. The pieces held reaching half the
// budget also make a batch, before the threads ahead stop for room.
bool CCompressAhead::WriterHasBatch() const
{
    const Job &head = *m_jobs[m_head];
    if (head.pieces.size() >= kBatchPieces || head.stopped)
        return true;
    if (!head.ended)
        return false;
    if (2 * m_held >= m_budget)
        return true;
    for (size_t i = m_head + 1; i < m_head + kBatchJobs && i < m_jobs.size(); ++i) {
        const Job &job = *m_jobs[i];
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
        m_writerWakes.notify_all();
}

void CCompressAhead::WakeWorkers()
{
    if (m_workersWaiting > 0)
        m_workerWakes.notify_all();
}

size_t CCompressAhead::HeldBytes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held;
}

size_t CCompressAhead::PeakHeldBytes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_peakHeld;
}
