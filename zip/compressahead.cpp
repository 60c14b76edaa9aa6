// The threads' contract: who does what, which lock guards which field, why the head always goes
// on, and when a thread is woken. The header has the outline; keep this account true when the
// code changes.
//
// WORDS. Each is used in this one sense in this file and in compressahead.h.
//
//   job        One listed file's work: its look-up (facts), its data compressed into pieces, its
//              CRC-32 and byte count. m_jobs[i] is the job of the list's file m_indices[i], all
//              made at the start.
//   piece      A block of a job's output, deflated or stored, in the job's queue (Job::pieces)
//              until the writer takes it.
//   head       The job the writer takes next (m_head). The jobs before it are done with.
//   ahead      Said of a job after the head: it is read and compressed before the writer gets
//              to it.
//   budget     The bytes that pieces may hold in all for jobs ahead to go on (m_budget). m_held
//              counts the bytes in pieces (the head's too), m_reserved what the chunks being
//              deflated may add.
//   room       Leave for a thread to take its next step; each step has its rule:
//              - a piece (Put) or chunk (ChunkRoom) of a job ahead: it fits in the budget;
//              - the head: fewer than kHeadPieces pieces wait for the writer and, for a shared
//                head, fewer than kHeadChunks chunks are in work or deflated and not queued.
//                The head's room never depends on the budget, only on the writer taking pieces;
//              - the reader (ReadRoom): fewer than kReadAheadJobs jobs, and kReadAheadBytes
//                bytes, are read whole and not yet deflated.
//              A job's thread with no room waits for room (WaitForRoom), the job marked
//              `waitsForRoom` meanwhile.
//   reader     The one thread at a time (m_hasReader) that takes the jobs in list order
//              (m_nextJob), opens their files or takes the opener's opens of them, and reads
//              ahead (ReadAhead). That is the reader's part; a thread takes it in NextTask and
//              gives it up in ReadAhead or ReadJob.
//   opener     The thread that opens the files of the jobs after the reader's, in list order
//              (m_nextOpen), at most kOpenAhead ahead (m_opened). See THE OPENER.
//   read whole Said of a job whose file the reader read to its end at once (it is shorter than
//              kReadWhole): its data waits in Job::data and its index in m_readWhole until a
//              thread takes it, looks up its attributes and time (Describe) and deflates it
//              (Stream). `ended` in ReadJob and Stream is RunAfter's word (filedata.h) for it:
//              the file ended within the bytes read ahead.
//   stays      A reader that opens a file it cannot read whole stays with the job: it gives the
//              reader's part up and becomes the job's thread, which reads and compresses the
//              file to its end (Stream) or, for a shared job, until it is allTaken (ShareOut).
//   shared     Said of a job whose file is deflated and at least kShareFrom bytes long: its
//              chunks (see filedata.h) are read one after the other and deflated side by side
//              by every thread free for them. (OpenShared's word is another: a file opened
//              letting others read and write it.)
//   allRead    (Shared) The file's last chunk was read, or a read failed: no chunk is left.
//   allTaken   (Shared) No thread takes a chunk of the job any more: it is allRead, or a chunk
//              failed. m_shared lists the shared jobs not allTaken.
//   allQueued  (Job) No piece joins the job's queue any more: its data is all compressed, or
//              it failed (the failure kept with it), or its file was skipped. The writer then
//              takes what is left in the queue and finishes the job.
//   batch      What a writer that had to wait waits for before it is woken: enough to write
//              that it does not wait again at once (WriterHasBatch).
//   stopping   The destructor's m_stopping: every thread ends when it next looks.
//
// THREADS.
//
//   The writer: the one thread that calls the public functions (the ZIP writer's). It takes the
//   head's facts and pieces, then moves the head on (Advance). It alone changes m_head and
//   m_headTaken.
//   The workers (`threads` of them, in Work): each asks NextTask for a task, in this order: a
//   chunk of the earliest shared job with room for one, if no job read whole comes before it;
//   the earliest job read whole; the reader's part, if no thread has it and the reader has room.
//   With none there it waits; it ends on stopping, or once no job is left to open or share out.
//   A worker done with a file hands it to m_closer, whose thread closes it (filecloser.h).
//   The opener (OpenAhead), started with the workers when the list has two files or more: see
//   THE OPENER. Without it (it could not be started) the reader opens every file itself.
//
// LOCKS.
//
//   m_lock, one per CCompressAhead, guards the state the threads share: the fields below marked
//   GUARDED_BY(m_lock), and the fields of Job and Shared under a comment that starts "[m_lock]"
//   (clang's analysis cannot name the enclosing object's lock from a nested struct: those are
//   checked by reading). Nothing slow is done under it: no file is opened, read or closed,
//   nothing is deflated, the look-up hook is not called.
//   Shared::readLock, one per shared job, orders the reads of its chunks: it guards allRead,
//   chunksRead and window (GUARDED_BY), and, while the job is shared out, the job's file and its
//   time after the read (Job::file, readTime, readTimeKnown, "[readLock]").
//   Lock order: there is none to keep, because no thread ever holds two locks: readLock is
//   released before m_lock is taken (RunChunk), and nothing takes a lock of another object
//   under m_lock (the writer's progress goes out after NextPiece returns, and files go to
//   m_closer with no lock held).
//   The rest is owned by one thread at a time, and handed to the next under m_lock:
//   - m_readBuffer is the reader's.
//   - An Opened is the opener's until it joins m_opened, then the reader's that takes it.
//   - A job's facts, data and file are its reader's until ReadJob publishes the job under
//     m_lock. Then the data and file of a job read whole are the thread's that takes it from
//     m_readWhole (the file still open, for that thread to hand to the closer); the file of a
//     job not read whole is the thread's that stays with it ([readLock] for a shared job). The facts change only under m_lock and only until factsKnown, and only the
//     job's own thread changes them, so that thread reads them without the lock.
//   - readTime and readTimeKnown are written by the reader before ReadJob publishes a job read
//     whole, and for any other job by its thread (under readLock, for a shared job) before the
//     job is allQueued; the writer reads them only after.
//   - m_headTaken is the writer's.
//   - Not changed after the constructor: m_list, m_indices, m_jobs (the vector, not its jobs),
//     m_budget, m_storeBelow, m_level, m_lookUpHook; m_threads (constructor and destructor only);
//     Job::shared (set before ReadJob publishes the job). Job::active is made by the reader under
//     m_lock and goes in Advance under m_lock; Active::path is set by the reader before it
//     publishes the job.
//   - A job's Active state is only touched while the job is not done with: a thread that took a
//     chunk of a shared job that another thread read to its end touches only Job::shared.
//
// WHY THE HEAD ALWAYS GOES ON (no deadlock when the budget is full). Only jobs ahead wait for the
// budget; the head's room depends only on the writer, who takes its pieces and wakes the
// workers. So the head is held up only if no thread works on it, and with two threads or more
// one always does:
//   - While the head is not open yet, no thread waits for room (files are opened in list order,
//     and the jobs before the head are done with) and nothing is read ahead, so the reader has
//     room, and a thread becomes the reader and opens the head (or takes the opener's open of
//     it, waiting at most for an open in progress, see THE OPENER).
//   - A head not read whole has the thread that stays with it; if it was waiting for room as a
//     job ahead, Advance woke it and it now has the head's room.
//   - A head read whole waits in m_readWhole until a thread takes it. m_readWhole is taken in
//     list order, and before the reader's part or a chunk of a later shared job, so no thread
//     holds a later job read whole, and chunks never wait for room once taken. A thread becomes
//     the reader only when m_readWhole is empty, and files are opened in list order, so the only
//     thread that can have stayed with a job after the head is the reader that read the head.
//     Every other thread is free, or soon is, and takes the head: when the reader stays or the
//     head is read whole, the workers are woken.
//   With a single thread that last step fails: the reader may stay with a job ahead whose output
//   passes the budget while the head, read whole before it, waits in m_readWhole. So there are
//   never fewer than two: CZipWriter never asks for fewer, and when threads cannot be started
//   and fewer than two did, the constructor stops them and fails (the writer then compresses
//   every file itself).
//   A shared head gets its chunks in turn: a chunk in work never waits (its room was checked
//   when it was taken), so the chunks before a deflated one are queued, and the writer takes
//   their pieces. And the writer's own wait for a batch ends: the head and the first job after it
//   that is not allQueued each go on (by the above, as the earliest job with work) until they
//   are allQueued or wait for room, and either makes a batch.
//
// THE OPENER. Opens the files of the jobs from m_nextJob on, in list order, while fewer than
// kOpenAhead wait in m_opened; the reader takes each job's open there (TakeOpened). An open
// waits for its reply, and so the reader no longer does: the opener's wait overlaps the reader's
// read of the file before, as the closer's close overlaps the next deflate. Each file is opened
// once, by one of the two:
//   - The opener opens m_nextOpen, first moved up to m_nextJob: it never opens a job the reader
//     has taken, and m_opened holds opens of the jobs from m_nextJob on, in order.
//   - The reader takes job m_nextJob. The front of m_opened is its open, if any is there.
//     Else, while the opener is opening it (m_opening, m_nextOpen one past it), the reader
//     waits for that open (m_readerWakes); else the opener has not come to it, and the reader
//     opens it itself.
// No deadlock: the reader waits only for an open in progress, which ends; the opener waits only
// for room in m_opened, which the reader makes. An open that failed is kept as it came (no file,
// its error), for the reader to end the job as it would have, and the path goes with it.
// The opener is woken (m_openerWakes) when the reader has taken half of m_opened, and on
// stopping; it ends on stopping or when every job has been opened or taken. What is left in
// m_opened is closed by the destructor.
//
// SHARED JOBS. The thread that opens a shared job stays with it until the job is allTaken
// (ShareOut), so the job has a thread even when no other is free; every thread free for it
// takes chunks as well (NextTask, over m_shared). Taking a chunk (TakeChunk, under m_lock) counts
// it in chunksInWork and reserves kChunkOutput bytes of the budget. The taker then reads the next
// chunk under readLock (chunks are numbered in the order they are read, each primed with the
// window the read before it kept), deflates it with no lock held, and under m_lock puts its
// pieces in `deflated`, from which QueueChunks moves every chunk next in line into the job's
// queue, combining the CRC-32s. A taker that finds the job allRead under readLock (another one
// read the last chunk meanwhile) gives its chunk back. The thread that reads the last chunk, or
// has a chunk fail, marks the job allTaken; the job is allQueued when that chunk is queued.
// inQueue keeps the length of each queued chunk whose pieces the writer has not all taken, for
// HeadBytesTaken.
//
// WAKE-UPS. The writer and the workers wait on their own conditions (m_writerWakes,
// m_workerWakes), and each is woken only when one of them waits (m_writerWaiting,
// m_workersWaiting) and can go on: a wake-up costs a system call on both sides and a switch of
// threads. Everyone waits in a loop that tests, under m_lock, what it waits for.
//   The writer (WakeWriterIfBatch) after every change that can make a batch: a piece queued, a
//   job allQueued, a job's thread starting to wait for room.
//   The workers (WakeWorkers): when the writer takes a piece or moves the head on (room); when a
//   chunk is deflated (room for the next, and what NextTask looks at); when the reader gives its
//   part up or stays with a job (another may read); when the head is read whole, or kWakeRead
//   jobs are (one wake-up per file would cost about what reading it does); on stopping. A thread
//   that frees read-ahead bytes needs to wake nobody: it goes to NextTask itself.
//   The opener, and a reader waiting for one of its opens: see THE OPENER.

#include "compressahead.h"

#include "entryname.h"
#include "exception.h"
#include "filedata.h"

#include <algorithm>
#include <new>
#include <utility>

#include <string.h>

namespace {

// A writer that had to wait goes on once it has a batch to write: this many pieces of the head,
// or the head and the jobs after it allQueued, this many in all (see WriterHasBatch).
const size_t kBatchPieces = 4;
const size_t kBatchJobs = 16;
// A thread waiting for work is woken when this many jobs are read whole (or the head is, or the
// reader gives its part up): a wake-up per file would cost about what reading the file does.
const size_t kWakeRead = 8;

} // namespace

// A deflated chunk of a shared job, kept until the chunks before it are in the job's queue. Its
// taker's own until it goes into Shared::deflated, under m_lock.
struct CCompressAhead::Chunk {
    std::list<std::vector<uint8_t>> pieces;
    size_t bytes = 0;  // in pieces
    uint32_t crc = 0;  // of the chunk's data
    size_t length = 0; // the chunk's data
    bool last = false; // the file ends with it, or it failed
    std::exception_ptr failure;
};

// The state of a shared job's chunks (see SHARED JOBS above), made by the reader when the job
// turns out to be shared.
struct CCompressAhead::Shared {
    // [m_lock]
    bool allTaken = false;
    size_t chunksInWork = 0;          // taken by a thread, not yet in `deflated`
    std::map<size_t, Chunk> deflated; // by number, until the chunks before it are queued
    size_t chunksQueued = 0;          // moved into the job's queue: the next one's number
    // One thread reads the next chunk at a time.
    CLock readLock;
    bool allRead GUARDED_BY(readLock) = false;
    size_t chunksRead GUARDED_BY(readLock) = 0;       // the next chunk's number
    std::vector<uint8_t> window GUARDED_BY(readLock); // the last bytes read, the next chunk's window
    // [m_lock] The chunks in the job's queue whose pieces the writer has not all taken, in order:
    // their pieces left and their length.
    std::deque<std::pair<size_t, size_t>> inQueue;
};

// The state of a job from the moment the reader takes it until the writer is done with it (see
// Job). What guards the fields is said first in the comment above them, for `file` in LOCKS above.
struct CCompressAhead::Active {
    std::string path; // set by the reader, before the job is published
    // [m_lock]
    uint32_t crc = 0;
    // [m_lock] to change; the job's own thread reads it without (see LOCKS)
    FileFacts facts;
    // [m_lock]
    std::list<std::vector<uint8_t>> pieces; // (a deque would allocate 600 bytes per job up front)
    uint64_t read = 0;
    // The file's last-write time on the other side of its read from the time in its facts: after
    // the read for a file not read whole, whose facts are looked up before it (written by the
    // job's thread, under readLock for a shared job); before the read for a file read whole,
    // whose facts are looked up after it, in Describe, or after it for one its listing described
    // (written by the reader before ReadJob publishes the job). The writer compares the two: a
    // file written to while it was read is left out.
    FILETIME readTime = {};
    bool readTimeKnown = false;

    // [the reader, then the thread that takes it] The bytes read ahead: all of a file read whole.
    std::vector<uint8_t> data;
    size_t readAheadBytes = 0; // [m_lock] of them counted in m_readAheadBytes

    std::unique_ptr<CSourceFile> file; // open while its thread reads it, or a shared job's
                                       // until the last chunk is read (see ReadJob)
};

// One per listed file, made for all of them at the start: kept small (32 bytes), as a list may
// hold a great many files. Its Active state is made when the reader takes the job and goes when
// the writer is done with it; `shared` stays to the end, as a thread that took a chunk of a job
// whose last chunk another thread read still counts its chunk off there. What guards the fields
// is said first in the comment above them, for `shared` in LOCKS above.
struct CCompressAhead::Job {
    // [m_lock]
    bool factsKnown = false;
    bool allQueued = false;
    bool waitsForRoom = false; // its thread waits for room, which as the head it has
    std::exception_ptr failure;
    std::unique_ptr<Active> active; // null before the reader takes the job and after the head left it
    std::unique_ptr<Shared> shared;
};

CCompressAhead::CCompressAhead(CFileSource &files, const CFileList &list, std::vector<uint32_t> indices,
                               unsigned threads, size_t budget, uint64_t storeBelow, int level, LookUpHook lookUpHook)
    : m_files(files), m_list(list), m_indices(std::move(indices)), m_jobs(m_indices.size()), m_budget(budget),
      m_storeBelow(storeBelow), m_level(level), m_lookUpHook(std::move(lookUpHook))
{
    if (!m_indices.empty())
        m_headPath = PathOf(0);
    try {
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back(&CCompressAhead::Work, this);
    } catch (...) {
        // Two threads or more that started do the work. With fewer the head may wait for good
        // (see WHY THE HEAD ALWAYS GOES ON): the one started is stopped, and the writer falls
        // back to compressing every file itself.
        if (m_threads.size() < 2) {
            StopThreads();
            throw;
        }
    }
    // Without the opener the reader opens every file itself.
    if (m_indices.size() > 1) {
        try {
            m_opener = std::thread(&CCompressAhead::OpenAhead, this);
        } catch (const std::exception &) {
        }
    }
}

CCompressAhead::~CCompressAhead()
{
    StopThreads();
}

void CCompressAhead::StopThreads()
{
    {
        CLockHold hold(m_lock);
        m_stopping = true;
        m_workerWakes.WakeAll();
        m_openerWakes.WakeAll();
    }
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_opener.joinable())
        m_opener.join();
}

void CCompressAhead::Work()
{
    CFileDeflater deflater;
    if (m_level > 0)
        deflater.SetLevel(m_level);
    for (;;) {
        size_t index;
        Task task;
        {
            CLockHold hold(m_lock);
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
            } else if (task == Task::deflateDescribed) {
                Stream(job, index, deflater, true);
            } else if (job.shared)
                ShareOut(job, index, deflater);
            else
                Stream(job, index, deflater, false);
        } catch (...) {
            Fail(job);
        }
    }
}

CCompressAhead::Task CCompressAhead::NextTask(CLockHold &hold, size_t &index)
{
    index = m_jobs.size();
    for (;;) {
        if (m_stopping)
            return Task::end;
        // The earliest job with work to take first: a chunk of a shared job, or a job read whole.
        // Jobs read whole are taken before the thread becomes the reader, so that none is left
        // behind a reader that stays with a later job: while threads wait for room, only the
        // head may go on, and it may be one of them (see WHY THE HEAD ALWAYS GOES ON).
        for (size_t shared : m_shared) {
            if (!m_readWhole.empty() && m_readWhole.front() < shared)
                break;
            Job &job = m_jobs[shared];
            if (ChunkRoom(job, shared)) {
                TakeChunk(job);
                index = shared;
                return Task::chunk;
            }
        }
        if (!m_readWhole.empty()) {
            index = m_readWhole.front();
            m_readWhole.pop_front();
            // A file its listing described has its facts already.
            return m_jobs[index].factsKnown ? Task::deflateDescribed : Task::deflate;
        }
        if (!m_hasReader && m_nextJob < m_jobs.size() && ReadRoom()) {
            m_hasReader = true;
            return Task::read;
        }
        // While a thread reads, the job it reads may turn out to be shared or read whole: this
        // thread waits on for it.
        if (m_shared.empty() && !m_hasReader && m_nextJob == m_jobs.size())
            return Task::end;
        ++m_workersWaiting;
        m_workerWakes.Wait(hold);
        --m_workersWaiting;
    }
}

bool CCompressAhead::ReadRoom() const
{
    return m_readWhole.size() < kReadAheadJobs && m_readAheadBytes < kReadAheadBytes;
}

size_t CCompressAhead::ReadAhead()
{
    for (;;) {
        size_t index;
        // Closed, when not taken, once the lock is released.
        Opened opened;
        bool preOpened;
        {
            CLockHold hold(m_lock);
            if (m_stopping || m_nextJob == m_jobs.size() || !ReadRoom()) {
                m_hasReader = false;
                WakeWorkers();
                return m_jobs.size();
            }
            index = m_nextJob++;
            preOpened = TakeOpened(hold, index, opened);
            Job &job = m_jobs[index];
            job.active.reset(new (std::nothrow) Active);
            if (!job.active) {
                job.failure = std::make_exception_ptr(CMemoryException());
                job.factsKnown = true;
                job.allQueued = true;
                WakeWriterIfBatch();
                continue;
            }
        }
        if (ReadJob(m_jobs[index], index, preOpened ? &opened : nullptr))
            return index;
    }
}

bool CCompressAhead::TakeOpened(CLockHold &hold, size_t index, Opened &opened)
{
    while (m_opening && m_opened.empty() && m_nextOpen == index + 1) {
        m_readerWaiting = true;
        m_readerWakes.Wait(hold);
        m_readerWaiting = false;
    }
    // Opens are made from m_nextJob on, in list order: the first is this job's, if any is.
    // (One of an earlier job would be a fault of this class: it is closed, never read.)
    while (!m_opened.empty() && m_opened.front().index < index)
        m_opened.pop_front();
    if (m_opened.empty() || m_opened.front().index != index)
        return false;
    opened = std::move(m_opened.front());
    m_opened.pop_front();
    if (m_openerWaiting && m_opened.size() <= kOpenAhead / 2)
        m_openerWakes.WakeAll();
    return true;
}

void CCompressAhead::OpenAhead()
{
    for (;;) {
        Opened opened;
        {
            CLockHold hold(m_lock);
            for (;;) {
                if (m_stopping)
                    return;
                // The reader opens what the opener has not come to yet.
                m_nextOpen = std::max(m_nextOpen, m_nextJob);
                if (m_nextOpen == m_jobs.size())
                    return;
                if (m_opened.size() < kOpenAhead)
                    break;
                m_openerWaiting = true;
                m_openerWakes.Wait(hold);
                m_openerWaiting = false;
            }
            opened.index = m_nextOpen++;
            m_opening = true;
        }
        try {
            opened.path = PathOf(opened.index);
            opened.file = m_files.Open(opened.path.c_str(), opened.error);
        } catch (const std::bad_alloc &) {
            opened.failure = std::make_exception_ptr(CMemoryException());
        } catch (...) {
            opened.failure = std::current_exception();
        }
        CLockHold hold(m_lock);
        m_opening = false;
        // The reader waits for an open in progress, so it has not passed this one.
        m_opened.push_back(std::move(opened));
        if (m_readerWaiting)
            m_readerWakes.WakeAll();
    }
}

bool CCompressAhead::Deflates(const FileFacts &facts) const
{
    return m_level > 0 && !(facts.sizeKnown && facts.size < m_storeBelow);
}

bool CCompressAhead::Shares(const FileFacts &facts) const
{
    static_assert(kReadWhole <= kShareFrom, "a file read whole is never shared");
    return !facts.skipped && Deflates(facts) && facts.sizeAtOpen >= kShareFrom;
}

bool CCompressAhead::ReadJob(Job &job, size_t index, Opened *opened)
{
    std::unique_ptr<CSourceFile> file;
    FileFacts facts;
    ListedFacts listed;
    bool isListed = ListedOf(index, listed);
    bool ended = false;
    bool described = true;
    std::exception_ptr failure;
    if (opened) {
        failure = opened->failure;
        job.active->path = std::move(opened->path);
    } else {
        try {
            job.active->path = PathOf(index);
        } catch (const std::bad_alloc &) {
            failure = std::make_exception_ptr(CMemoryException());
        }
    }
    bool open = !failure && (opened ? TakeOpen(std::move(opened->file), opened->error, facts, file)
                                    : OpenShared(m_files, job.active->path.c_str(), facts, file));
    if (open) {
        try {
            // A short read ends the file: a file shorter than the buffer is read whole, and its
            // size is what was read, with no request for it. A longer one is read again from its
            // start by the thread that stays with it.
            uint8_t *buffer = ReadBuffer();
            FILETIME before = {};
            // A listed file's time before the read is the listing's.
            bool beforeKnown = !isListed && file->LastWriteTime(before);
            size_t length = CFileDeflater::ReadUpTo(*file, job.active->path, buffer, kReadWhole);
            bool hooked = false;
            bool whole = length < kReadWhole;
            if (whole && isListed) {
                if (m_lookUpHook)
                    m_lookUpHook(job.active->path);
                hooked = true;
                // The time after the read: the listing's when the bytes read are those the listing
                // saw. Otherwise the file was written to since, and it is read again from its
                // start and looked up as a file the listing did not describe.
                FILETIME after;
                bool afterKnown = file->LastWriteTime(after);
                if (afterKnown && CompareFileTime(&after, &listed.lastWrite) != 0) {
                    whole = false;
                    isListed = false;
                } else {
                    job.active->readTime = after;
                    job.active->readTimeKnown = afterKnown;
                    facts.attributes = listed.attributes;
                    facts.lastWrite = listed.lastWrite;
                    facts.lastWriteKnown = true;
                }
            }
            if (whole) {
                // Unless listed, its facts' time is looked up after this read (see Describe): the
                // time before it is the other.
                if (!isListed) {
                    job.active->readTime = before;
                    job.active->readTimeKnown = beforeKnown;
                }
                job.active->data.assign(buffer, buffer + length);
                facts.sizeAtOpen = length;
                facts.sizeAtOpenKnown = true;
                ended = true;
            } else {
                DWORD error = 0;
                if (!file->Seek(0, error))
                    throw CFileException::FromOsError(error, job.active->path.c_str(), CFileException::readFailed)
                        .NameInUtf8();
                facts.sizeAtOpenKnown = file->Size(facts.sizeAtOpen);
                if (!facts.sizeAtOpenKnown)
                    facts.sizeAtOpen = length;
                // Looked up here, before any thread takes a chunk of it: the time it had before
                // the rest is read, which the time after must match. (A file read whole is
                // looked up by the thread that deflates it, see Describe.) A listed file's
                // attributes are the listing's, its time the open file's.
                facts.attributes = listed.attributes;
                facts.lastWriteKnown = isListed && file->LastWriteTime(facts.lastWrite);
                if (!facts.lastWriteKnown)
                    described = LookUpAttributes(m_files, job.active->path.c_str(), facts);
            }
            if (m_lookUpHook && !hooked)
                m_lookUpHook(job.active->path);
            FindRuleSize(m_files, job.active->path.c_str(), m_storeBelow, facts);
        } catch (const std::bad_alloc &) {
            failure = std::make_exception_ptr(CMemoryException());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || !described)
            file.reset();
        if (failure)
            std::vector<uint8_t>().swap(job.active->data);
    }
    // A listed file read whole needs no look-up after its read.
    bool factsKnown = !ended || isListed;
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

    // The job is published: from here on its fields are those of LOCKS above.
    CLockHold hold(m_lock);
    job.active->facts = facts;
    job.factsKnown = factsKnown; // else a file read whole is looked up later, in Describe
    if (facts.skipped || failure) {
        job.failure = failure;
        job.allQueued = true;
    } else if (ended) {
        job.active->file = std::move(file);
        m_readWhole.push_back(index);
        job.active->readAheadBytes = job.active->data.size();
        m_readAheadBytes += job.active->readAheadBytes;
        if (m_readWhole.size() >= kWakeRead || index == m_head)
            WakeWorkers();
    }
    if (stays) {
        // The file is the job's now, and the thread's that stays with it (every thread's that
        // is free for it, when shared); another thread may read on.
        job.active->file = std::move(file);
        if (job.shared)
            m_shared.insert(std::upper_bound(m_shared.begin(), m_shared.end(), index), index);
        m_hasReader = false;
        WakeWorkers();
    }
    WakeWriterIfBatch();
    return stays;
}

// The reader's buffer, made when first needed (one thread at a time is the reader, and the
// buffer is its own).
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
    FileFacts facts = job.active->facts;
    bool found = LookUpAttributes(m_files, job.active->path.c_str(), facts);
    if (!found)
        std::vector<uint8_t>().swap(job.active->data);
    CLockHold hold(m_lock);
    job.active->facts = facts;
    job.factsKnown = true;
    if (!found) {
        DropReadAhead(job);
        job.allQueued = true;
        WakeWriterIfBatch();
    }
    return found;
}

void CCompressAhead::Stream(Job &job, size_t index, CFileDeflater &deflater, bool ended)
{
    std::unique_ptr<CSourceFile> file(std::move(job.active->file));
    uint32_t crc = 0;
    uint64_t read = 0;
    auto put = [&](uint8_t *data, size_t length) { return Put(job, index, data, length); };
    bool done = deflater.RunAfter(job.active->data.data(), job.active->data.size(), ended, file.get(), job.active->path,
                                  Deflates(job.active->facts), put, crc, read);
    // A file read here, not whole by the reader: its time now tells whether it was written
    // to while it was read.
    if (!ended)
        job.active->readTimeKnown = file->LastWriteTime(job.active->readTime);
    std::vector<uint8_t>().swap(job.active->data);
    {
        CLockHold hold(m_lock);
        DropReadAhead(job);
        if (done) { // else stopping
            job.active->crc = crc;
            job.active->read = read;
            job.allQueued = true;
            WakeWriterIfBatch();
        }
    }
    m_closer.Close(std::move(file));
}

// The job's bytes read ahead no longer count against the reader's room (called once they are
// freed).
void CCompressAhead::DropReadAhead(Job &job)
{
    m_readAheadBytes -= job.active->readAheadBytes;
    job.active->readAheadBytes = 0;
}

// A job whose compressing failed ends with the failure, raised when the writer reaches it.
void CCompressAhead::Fail(Job &job)
{
    std::vector<uint8_t>().swap(job.active->data);
    CLockHold hold(m_lock);
    DropReadAhead(job);
    job.failure = std::current_exception();
    job.factsKnown = true;
    job.allQueued = true;
    WakeWriterIfBatch();
}

// Whether a thread may take the next chunk of shared job `index`: the head within a few chunks
// and pieces, a job ahead of it within the budget.
bool CCompressAhead::ChunkRoom(const Job &job, size_t index) const
{
    if (job.shared->allTaken)
        return false;
    if (index == m_head)
        return job.shared->chunksInWork + job.shared->deflated.size() < kHeadChunks && job.active->pieces.size() < kHeadPieces;
    return m_held + m_reserved + kChunkOutput <= m_budget;
}

// The thread that opened a shared job stays with it until it is allTaken (others come and go):
// the job always has a thread, which waits for room as a job's thread does in Put.
void CCompressAhead::ShareOut(Job &job, size_t index, CFileDeflater &deflater)
{
    for (;;) {
        {
            CLockHold hold(m_lock);
            auto room = [&]() REQUIRES(m_lock) { return m_stopping || job.shared->allTaken || ChunkRoom(job, index); };
            WaitForRoom(hold, job, room);
            if (m_stopping || job.shared->allTaken)
                return;
            TakeChunk(job);
        }
        RunChunk(job, index, deflater);
    }
}

// Counts a chunk of the job as taken by the calling thread.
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
    std::unique_ptr<CSourceFile> closing; // the file, once its last chunk is read
    size_t number = 0;
    bool taken = false;
    uint8_t *data = nullptr;
    size_t window = 0;
    {
        CLockHold reading(job.shared->readLock);
        if (!job.shared->allRead) {
            number = job.shared->chunksRead++;
            taken = true;
            try {
                data = deflater.ChunkBuffer() + CFileDeflater::kWindow;
                window = job.shared->window.size();
                if (window > 0) // the first chunk has none, and memcpy no null source
                    memcpy(data - window, job.shared->window.data(), window);
                chunk.length = CFileDeflater::ReadChunk(*job.active->file, job.active->path, data);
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
                std::vector<uint8_t>().swap(job.shared->window);
                job.active->readTimeKnown = job.active->file->LastWriteTime(job.active->readTime);
                closing = std::move(job.active->file);
            }
        }
    }
    m_closer.Close(std::move(closing));
    if (taken && chunk.last) {
        // No chunk is left to take: no thread comes for one any more.
        CLockHold hold(m_lock);
        MarkAllTaken(job, index);
    }
    if (taken && !chunk.failure) {
        try {
            chunk.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(chunk.length)));
            auto keep = [&](uint8_t *out, size_t length) {
                chunk.pieces.emplace_back(out, out + length);
                chunk.bytes += length;
                return true;
            };
            deflater.DeflateChunk(data - window, window, data, chunk.length, chunk.last, job.active->path, keep);
        } catch (const std::bad_alloc &) {
            chunk.failure = std::make_exception_ptr(CMemoryException());
        } catch (...) {
            chunk.failure = std::current_exception();
        }
    }

    CLockHold hold(m_lock);
    --job.shared->chunksInWork;
    m_reserved -= kChunkOutput;
    if (taken) {
        if (chunk.failure) {
            // The job ends with the failure at this chunk's place; later chunks are not taken.
            chunk.last = true;
            chunk.pieces.clear();
            chunk.bytes = 0;
            MarkAllTaken(job, index);
        }
        size_t bytes = chunk.bytes;
        try {
            job.shared->deflated.emplace(number, std::move(chunk));
            m_held += bytes;
            if (m_held > m_peakHeld)
                m_peakHeld = m_held;
            QueueChunks(job);
        } catch (const std::bad_alloc &) {
            // The chunk cannot be kept: the job ends here with that failure.
            MarkAllTaken(job, index);
            job.failure = std::make_exception_ptr(CMemoryException());
            job.allQueued = true;
        }
    }
    WakeWorkers();
    WakeWriterIfBatch();
}

// No more chunks of the job are taken.
void CCompressAhead::MarkAllTaken(Job &job, size_t index)
{
    job.shared->allTaken = true;
    auto listed = std::find(m_shared.begin(), m_shared.end(), index);
    if (listed != m_shared.end())
        m_shared.erase(listed);
}

// Moves the chunks that follow the job's queue into it, in order, with their CRC-32 and length.
void CCompressAhead::QueueChunks(Job &job)
{
    for (auto next = job.shared->deflated.find(job.shared->chunksQueued); next != job.shared->deflated.end();
         next = job.shared->deflated.find(job.shared->chunksQueued)) {
        Chunk &chunk = next->second;
        job.shared->inQueue.emplace_back(chunk.pieces.size(), chunk.length);
        job.active->pieces.splice(job.active->pieces.end(), chunk.pieces);
        job.active->crc = static_cast<uint32_t>(crc32_combine(job.active->crc, chunk.crc, static_cast<z_off_t>(chunk.length)));
        job.active->read += chunk.length;
        ++job.shared->chunksQueued;
        bool last = chunk.last;
        if (chunk.failure)
            job.failure = chunk.failure;
        job.shared->deflated.erase(next);
        if (last) {
            job.allQueued = true;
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
    CLockHold hold(m_lock);
    // The head's pieces go to the writer at once; a job ahead holds its pieces only within the
    // budget, else it waits here (its file open) until it is the head.
    auto room = [&]() REQUIRES(m_lock) {
        return m_stopping || (index == m_head ? job.active->pieces.size() < kHeadPieces : m_held + length <= m_budget);
    };
    WaitForRoom(hold, job, room);
    if (m_stopping)
        return false;
    job.active->pieces.push_back(std::move(piece));
    m_held += length;
    if (m_held > m_peakHeld)
        m_peakHeld = m_held;
    WakeWriterIfBatch();
    return true;
}

template <class Room> void CCompressAhead::WaitForRoom(CLockHold &hold, Job &job, Room room)
{
    if (room())
        return;
    job.waitsForRoom = true;
    ++m_workersWaiting;
    WakeWriterIfBatch();
    while (!room())
        m_workerWakes.Wait(hold);
    --m_workersWaiting;
    job.waitsForRoom = false;
}

// The writer's thread, the only one that calls this, is the only one that changes it.
const std::string &CCompressAhead::HeadPath() const
{
    return m_headPath;
}

std::string CCompressAhead::PathOf(size_t index) const
{
    return TrimTrailingSeparators(m_list.Path(m_indices[index]));
}

bool CCompressAhead::ListedOf(size_t index, ListedFacts &listed) const
{
    return m_list.Facts(m_indices[index], listed);
}

FileFacts CCompressAhead::HeadFacts()
{
    CLockHold hold(m_lock);
    Job &job = m_jobs[m_head];
    WaitForHead(hold, [&]() REQUIRES(m_lock) { return job.factsKnown; });
    // A job with no state failed before it was read (no memory for it): NextPiece raises that.
    return job.active ? job.active->facts : FileFacts();
}

bool CCompressAhead::NextPiece(std::vector<uint8_t> &piece)
{
    CLockHold hold(m_lock);
    Job &job = m_jobs[m_head];
    WaitForHead(hold, [&]() REQUIRES(m_lock) { return (job.active && !job.active->pieces.empty()) || job.allQueued; });
    if (job.active && !job.active->pieces.empty()) {
        piece = std::move(job.active->pieces.front());
        job.active->pieces.pop_front();
        m_held -= piece.size();
        if (job.shared) {
            std::deque<std::pair<size_t, size_t>> &inQueue = job.shared->inQueue;
            if (!inQueue.empty() && inQueue.front().first > 0)
                --inQueue.front().first;
            for (; !inQueue.empty() && inQueue.front().first == 0; inQueue.pop_front())
                m_headTaken += inQueue.front().second;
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
    FILETIME readTime;
    bool known;
    FinishHead(crc, read, readTime, known);
}

void CCompressAhead::FinishHead(uint32_t &crc, uint64_t &read, FILETIME &readTime, bool &readTimeKnown)
{
    {
        CLockHold hold(m_lock);
        const Active none;
        const Active &job = m_jobs[m_head].active ? *m_jobs[m_head].active : none;
        crc = job.crc;
        read = job.read;
        readTime = job.readTime;
        readTimeKnown = job.readTimeKnown;
    }
    Advance();
}

void CCompressAhead::SkipHead()
{
    Advance();
}

void CCompressAhead::Advance()
{
    std::unique_ptr<Active> done;
    size_t head;
    {
        CLockHold hold(m_lock);
        // The job's memory goes now: 20,000 jobs of small files are not kept to the end.
        done = std::move(m_jobs[m_head].active);
        head = ++m_head;
        m_headTaken = 0;
        WakeWorkers();
    }
    m_headPath = head < m_jobs.size() ? PathOf(head) : std::string();
}

template <class Ready> void CCompressAhead::WaitForHead(CLockHold &hold, Ready ready)
{
    if (ready())
        return;
    m_writerWaiting = true;
    while (!(ready() && WriterHasBatch()))
        m_writerWakes.Wait(hold);
    m_writerWaiting = false;
}

// Whether a writer waiting for the head has enough to write: a large head's pieces as they come,
// else the head allQueued and, after it, jobs allQueued up to kBatchJobs in all, up to the end of
// the list or up to a job that waits for room (it goes on only once it is the head). The pieces
// held reaching half the budget also make a batch, before the threads ahead wait for room.
bool CCompressAhead::WriterHasBatch() const
{
    const Job &head = m_jobs[m_head];
    if ((head.active && head.active->pieces.size() >= kBatchPieces) || head.waitsForRoom)
        return true;
    if (!head.allQueued)
        return false;
    if (2 * m_held >= m_budget)
        return true;
    for (size_t i = m_head + 1; i < m_head + kBatchJobs && i < m_jobs.size(); ++i) {
        const Job &job = m_jobs[i];
        if (job.waitsForRoom)
            return true;
        if (!job.allQueued)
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
    CLockHold hold(m_lock);
    return m_held;
}

size_t CCompressAhead::PeakHeldBytes() const
{
    CLockHold hold(m_lock);
    return m_peakHeld;
}

size_t CCompressAhead::PeakChunksInWork() const
{
    CLockHold hold(m_lock);
    return m_peakChunksInWork;
}
