// Compression of the files of a list on several threads, ahead of the ZIP writer, which takes the
// entries in list order and so writes exactly the bytes it writes alone. What follows is the
// outline; the threads' contract (the words used here, which lock guards what, why the head always
// goes on, when a thread is woken) is written at the top of compressahead.cpp.
//
// Each file is one job: its look-up (attributes, time, size, open) and its CRC-32 and deflate
// stream (or stored bytes), kept as a queue of pieces. The writer takes the job at the head of
// the list and writes its pieces as they come, so a large file is written while it is
// compressed. Jobs ahead of the head hold their pieces in memory within one budget for all of
// them; a job whose next piece would pass the budget waits for room until it reaches the head,
// and then goes on. Failures are kept with their job and raised when the writer reaches it.
//
// One thread at a time is the reader: it takes the files in list order and reads each one shorter
// than kReadWhole whole into memory, where any thread looks up its attributes and time and
// deflates it. Opening, reading and closing such a file are three requests to the system, each
// of which waits for its reply (under Wine a round trip to its server; on Windows the file
// system's filters, a virus scanner's among them, see every open and close), so each has a
// thread: the opener opens the files in list order a few ahead of the reader, the reader reads
// them, and the thread that deflates a file hands it to a CFileCloser. The reader gives its part
// up when a few files' worth is read whole and not yet deflated, and when it reaches a file it
// cannot read whole: it stays with that one, reading and deflating it, and another thread
// becomes the reader.
//
// A file to be deflated that is at least two chunks long (see filedata.h) is shared: once it is
// open, every thread that has nothing earlier to do takes its next chunk. The chunks are read
// one after the other, each with the window before it kept from the read before, and deflated
// side by side; their pieces join the job's queue in order.
#pragma once

#include "filecloser.h"
#include "filedata.h"
#include "sync.h"
#include "threadsafety.h"

#include <windows.h>
#include <stdint.h>

#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CCompressAhead {
public:
    // Pieces ahead of the head, in all (the budget): about what one thread's output buffer is,
    // times 512.
    static const size_t kDefaultBudget = 32u << 20;
    // The head job's pieces waiting for the writer: enough to keep both sides busy.
    static const size_t kHeadPieces = 8;
    // Chunks of a shared head job being deflated or waiting for an earlier one, at most.
    static const size_t kHeadChunks = 4;
    // What a chunk's output is reckoned at while it is deflated: more than deflate makes of it.
    static const size_t kChunkOutput = CFileDeflater::kChunk + CFileDeflater::kChunk / 64 + 64;
    // The most the head job holds on top of the budget.
    static const size_t kHeadHold = kHeadPieces * CFileDeflater::kOutputBlock + kHeadChunks * kChunkOutput;
    // A file to be deflated this long or longer is shared (its chunks deflated side by side).
    static const uint64_t kShareFrom = 2 * CFileDeflater::kChunk;
    // A file shorter than this is read whole by the reader (it is deflated as one chunk).
    static const uint64_t kReadWhole = CFileDeflater::kChunk;
    // The reader gives its part up when this many files, or this many bytes, are read whole and
    // not deflated yet.
    static const size_t kReadAheadJobs = 64;
    static const size_t kReadAheadBytes = 2u << 20;
    // Files the opener keeps open for the reader, at most (see THE OPENER in the .cpp).
    static const size_t kOpenAhead = 16;

    // Starts `threads` threads on the files of `list` at `indices`, in that order, found in
    // `files`; both outlive this. What the list's listing said of a file is not asked again:
    // such a file read whole is opened and read, and its time after the read must be the listed
    // one, else it is read again and looked up as one the listing did not describe; a longer one
    // keeps its listed attributes and takes its time from the open file before its chunks.
    // Files shorter than `storeBelow` bytes (size known) are stored, the others deflated with
    // the writer's settings at `level` (1 fastest .. 9 smallest; 0 stores every file).
    // `lookUpHook`, when given, is called with a file's path between the read of a file read
    // whole and its size look-up, or the first read of a larger one and the rest (tests change
    // the file there).
    using LookUpHook = std::function<void(const std::string &path)>;
    CCompressAhead(CFileSource &files, const CFileList &list, std::vector<uint32_t> indices, unsigned threads,
                   size_t budget, uint64_t storeBelow, int level = CFileDeflater::kDefaultLevel,
                   LookUpHook lookUpHook = nullptr);
    // Stops the threads (jobs not taken yet are never started) and closes every file.
    ~CCompressAhead();
    CCompressAhead(const CCompressAhead &) = delete;
    CCompressAhead &operator=(const CCompressAhead &) = delete;

    // The writer's side. One thread, the writer's, calls these.

    // The path of the job at the head; empty when every job was taken.
    const std::string &HeadPath() const;
    // Waits for the head job's facts.
    FileFacts HeadFacts() EXCLUDES(m_lock);
    // Waits for the head job's next piece into `piece`; false when the job has no more pieces
    // (all of them taken). A failure of the job (reading or compressing) is raised here, at its
    // place in the list.
    bool NextPiece(std::vector<uint8_t> &piece) EXCLUDES(m_lock);
    // The bytes of the head job's file whose pieces NextPiece has given out, whole chunks of a
    // shared job (a chunk counts once its last piece is taken), 0 for a job not shared. Called
    // by the writer's thread only.
    uint64_t HeadBytesTaken() const { return m_headTaken; }
    // The head job's CRC-32 and byte count, once NextPiece said it has no more pieces. Moves the
    // head on.
    void FinishHead(uint32_t &crc, uint64_t &read) EXCLUDES(m_lock);
    // The same, with the file's last-write time from the other side of its read than the time
    // in its facts (`readTimeKnown` false when it could not be had): the writer compares them.
    void FinishHead(uint32_t &crc, uint64_t &read, FILETIME &readTime, bool &readTimeKnown) EXCLUDES(m_lock);
    // Moves the head on past a job whose file was skipped.
    void SkipHead() EXCLUDES(m_lock);

    // Bytes held in pieces now, and the most ever held (for tests of the budget).
    size_t HeldBytes() const EXCLUDES(m_lock);
    size_t PeakHeldBytes() const EXCLUDES(m_lock);
    // The most chunks deflated at once (for tests of the sharing out).
    size_t PeakChunksInWork() const EXCLUDES(m_lock);

private:
    struct Job;
    struct Active;
    struct Chunk;
    struct Shared;
    // A file the opener opened for the reader: null, with the reason in `error`, when it cannot be
    // opened; `failure` when the open itself failed (no memory for the path).
    struct Opened {
        size_t index = 0;
        std::string path;
        std::unique_ptr<CSourceFile> file;
        DWORD error = 0;
        std::exception_ptr failure;
    };
    // deflate: a job read whole, to be looked up first (Describe); deflateDescribed: one whose
    // listing described it.
    enum class Task { end, chunk, read, deflate, deflateDescribed };

    // A worker thread's loop: a task from NextTask, done, and the next.
    void Work() EXCLUDES(m_lock);
    void StopThreads() EXCLUDES(m_lock);
    // A thread's next task: a chunk of the earliest shared job that has room for one; else the
    // earliest job read whole (`index` set); else the reader's part, when no thread has it and
    // the reader has room. Waits while none is there but work still is. Task::end: the thread
    // ends.
    Task NextTask(CLockHold &hold, size_t &index) REQUIRES(m_lock);
    bool ReadRoom() const REQUIRES(m_lock);
    // The reader's part: reads jobs in list order while the reader has room. The job the thread
    // stays with (the reader's part given up then), or the list's end when it gave its part up
    // without one.
    size_t ReadAhead() EXCLUDES(m_lock);
    // The opener's loop: opens the files after the reader's, in list order.
    void OpenAhead() EXCLUDES(m_lock);
    // Takes the opener's open of job `index`, waiting while the opener is making it: false when
    // the opener has not come to it, and the reader opens it itself.
    bool TakeOpened(CLockHold &hold, size_t index, Opened &opened) REQUIRES(m_lock);
    // Opens job `index` (or takes the opener's open, when `opened`) and reads it whole when it is
    // shorter than kReadWhole, or else looks it up; true when the calling thread stays with it.
    bool ReadJob(Job &job, size_t index, Opened *opened) EXCLUDES(m_lock);
    uint8_t *ReadBuffer();
    bool Deflates(const FileFacts &facts) const;
    // Whether the job's chunks are deflated side by side (see the header).
    bool Shares(const FileFacts &facts) const;
    // Looks up the attributes and time of a job read whole, and makes its facts known; false
    // when they cannot be read and the file is skipped.
    bool Describe(Job &job) EXCLUDES(m_lock);
    // Compresses the job's data: the file read whole when `ended`, else the file itself.
    void Stream(Job &job, size_t index, CFileDeflater &deflater, bool ended) EXCLUDES(m_lock);
    void DropReadAhead(Job &job) REQUIRES(m_lock);
    void Fail(Job &job) EXCLUDES(m_lock);
    bool ChunkRoom(const Job &job, size_t index) const REQUIRES(m_lock);
    void TakeChunk(Job &job) REQUIRES(m_lock);
    void ShareOut(Job &job, size_t index, CFileDeflater &deflater) EXCLUDES(m_lock);
    void RunChunk(Job &job, size_t index, CFileDeflater &deflater) EXCLUDES(m_lock);
    void MarkAllTaken(Job &job, size_t index) REQUIRES(m_lock);
    void QueueChunks(Job &job) REQUIRES(m_lock);
    bool Put(Job &job, size_t index, const uint8_t *data, size_t length) EXCLUDES(m_lock);
    void Advance() EXCLUDES(m_lock);
    // The writer waits until `ready` holds for the head job, and then, when it did have to
    // wait, until there is a batch to write (see WriterHasBatch).
    template <class Ready> void WaitForHead(CLockHold &hold, Ready ready) REQUIRES(m_lock);
    bool WriterHasBatch() const REQUIRES(m_lock);
    // A job's thread waits until `room` holds, the job marked as waiting for room meanwhile.
    template <class Room> void WaitForRoom(CLockHold &hold, Job &job, Room room) REQUIRES(m_lock);
    // Called with the lock held after a job's state changed: wakes whoever that change lets go.
    void WakeWriterIfBatch() REQUIRES(m_lock);
    void WakeWorkers() REQUIRES(m_lock);

    // The path of job `index` (trailing separators removed), and what its listing said of it.
    std::string PathOf(size_t index) const;
    bool ListedOf(size_t index, ListedFacts &listed) const;

    // Set by the constructor and not changed after.
    CFileSource &m_files;
    const CFileList &m_list;
    std::vector<uint32_t> m_indices;
    std::vector<Job> m_jobs; // one per path; the fields of each say what guards them
    size_t m_budget;
    uint64_t m_storeBelow;
    int m_level;
    LookUpHook m_lookUpHook;

    mutable CLock m_lock;
    // A wake-up costs a system call on both sides and a switch of threads, so the writer and the
    // threads wait on their own conditions and each is woken only when it is waiting and can go
    // on.
    CCondition m_writerWakes;
    CCondition m_workerWakes;
    bool m_writerWaiting GUARDED_BY(m_lock) = false;
    unsigned m_workersWaiting GUARDED_BY(m_lock) = 0;
    size_t m_nextJob GUARDED_BY(m_lock) = 0;     // the next job the reader takes
    bool m_hasReader GUARDED_BY(m_lock) = false; // a thread is the reader
    // Jobs read whole and not taken by a thread yet, in list order.
    std::deque<size_t> m_readWhole GUARDED_BY(m_lock);
    size_t m_readAheadBytes GUARDED_BY(m_lock) = 0; // their data and that of those being deflated

    // The opener (see THE OPENER): its files open for the reader, and the next job it opens
    // (its flags are below, with m_stopping).
    CCondition m_openerWakes;
    CCondition m_readerWakes;
    std::deque<Opened> m_opened GUARDED_BY(m_lock);
    size_t m_nextOpen GUARDED_BY(m_lock) = 0;

    // Where the threads' files are closed (each thread hands its over and goes on).
    CFileCloser m_closer;

    std::unique_ptr<uint8_t[]> m_readBuffer; // the reader's own (see ReadJob)
    // The job the writer takes next; changed by the writer only.
    size_t m_head GUARDED_BY(m_lock) = 0;
    std::string m_headPath; // see HeadPath; the writer's own
    uint64_t m_headTaken = 0; // see HeadBytesTaken; the writer's own
    // Bytes in pieces held: the head's, those of jobs ahead, those of chunks not queued yet.
    size_t m_held GUARDED_BY(m_lock) = 0;
    // For the output of chunks being deflated, kChunkOutput each.
    size_t m_reserved GUARDED_BY(m_lock) = 0;
    size_t m_peakHeld GUARDED_BY(m_lock) = 0;
    size_t m_peakChunksInWork GUARDED_BY(m_lock) = 0;
    std::vector<size_t> m_shared GUARDED_BY(m_lock); // the shared jobs not allTaken, in list order
    bool m_stopping GUARDED_BY(m_lock) = false;
    bool m_opening GUARDED_BY(m_lock) = false; // the opener is opening job m_nextOpen - 1 now
    bool m_openerWaiting GUARDED_BY(m_lock) = false;
    bool m_readerWaiting GUARDED_BY(m_lock) = false; // for the opener's open in progress
    std::vector<std::thread> m_threads; // the constructor's and the destructor's only
    std::thread m_opener;               // the same
};
