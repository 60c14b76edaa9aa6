// Compression of the files of a list on several threads, ahead of the ZIP writer, which takes the
// entries in list order and so writes exactly the bytes it writes alone.
//
// Each file is one job: its look-up (attributes, time, size, open) and its CRC-32 and deflate
// stream (or stored bytes), kept as a queue of pieces. The writer takes the job at the head of
// the list and writes its pieces as they come, so a large file is written while it is
// compressed. Jobs ahead of the head hold their pieces in memory within one budget for all of
// them; a job whose next piece would pass the budget stops until it reaches the head, and then
// goes on. Failures are kept with their job and raised when the writer reaches it.
//
// One thread at a time reads ahead: it opens the files in list order and reads each small one
// whole into memory, where any thread looks up its attributes and time and deflates it. Opening,
// reading and closing a file are the requests that a small file costs the system (under Wine three
// to its server, two of them under one lock of the process), and one thread making them one after
// the other is faster than several taking turns; the other threads deflate meanwhile. The reader
// stops when a few files' worth is read and not yet deflated, and when it reaches a file that is
// not small: it stays with that one, reading and deflating it, and another thread becomes the
// reader.
//
// A file to be deflated that is at least two chunks long (see filedata.h) is shared: once it is
// open, every thread that has nothing earlier to do takes its next chunk. The chunks are read
// one after the other, each with the window before it kept from the read before, and deflated
// side by side; their pieces join the job's queue in order.
#pragma once

#include "filedata.h"
#include "sync.h"

#include <windows.h>
#include <stdint.h>

#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCompressAhead {
public:
    // Pieces ahead of the head, in all: about what one thread's output buffer is, times 512.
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
    // The reader stops when this many files, or this many bytes, are read and not deflated yet.
    static const size_t kReadAheadJobs = 64;
    static const size_t kReadAheadBytes = 2u << 20;

    // Starts `threads` threads on the files of `paths` (trailing separators already removed),
    // found in `files`, which outlives this.
    // Files shorter than `storeBelow` bytes (size known) are stored, the others deflated with
    // the writer's settings.
    // `lookUpHook`, when given, is called with a file's path between the read of a small file and
    // its size look-up, or the first read of a larger one and the rest (tests change the file
    // there).
    using LookUpHook = std::function<void(const std::string &path)>;
    CCompressAhead(CFileSource &files, std::vector<std::string> paths, unsigned threads, size_t budget,
                   uint64_t storeBelow, LookUpHook lookUpHook = nullptr);
    // Stops the threads (jobs not taken yet are never started) and closes every file.
    ~CCompressAhead();
    CCompressAhead(const CCompressAhead &) = delete;
    CCompressAhead &operator=(const CCompressAhead &) = delete;

    // The path of the job at the head; empty when every job was taken.
    const std::string &HeadPath() const;
    // Waits for the head job's facts.
    FileFacts HeadFacts();
    // Waits for the head job's next piece into `piece`; false when its data has ended. A failure
    // of the job (reading or compressing) is raised here, at its place in the list.
    bool NextPiece(std::vector<uint8_t> &piece);
    // The bytes of the head job's file whose pieces NextPiece has given out, whole chunks of a
    // shared job (a chunk counts once its last piece is taken), 0 for a job not shared. Called
    // by the writer's thread only.
    uint64_t HeadBytesTaken() const { return m_headTaken; }
    // The head job's CRC-32 and byte count, once its data has ended. Moves the head on.
    void FinishHead(uint32_t &crc, uint64_t &read);
    // The same, with the file's last-write time once its data was read (`afterKnown` false when
    // it was not asked: a small file read whole, whose time is looked up after its read).
    void FinishHead(uint32_t &crc, uint64_t &read, FILETIME &lastWriteAfter, bool &afterKnown);
    // Moves the head on past a job whose file was skipped.
    void SkipHead();

    // Bytes held in pieces now, and the most ever held (for tests of the budget).
    size_t HeldBytes() const;
    size_t PeakHeldBytes() const;
    // The most chunks deflated at once (for tests of the sharing out).
    size_t PeakChunksInWork() const;

private:
    struct Job;
    struct Chunk;
    struct Shared;
    enum class Task { end, chunk, read, deflate };

    void Work();
    // A thread's next task: a chunk of the earliest shared job that has room for one; else the
    // reader's part, when no thread has it and there is room to read ahead; else the earliest
    // job read whole (`index` set). Waits while none is there but work still is. Task::end: the
    // thread ends.
    Task NextTask(std::unique_lock<CLock> &hold, size_t &index);
    bool ReadRoom() const;
    // The reader's part: reads jobs in list order while there is room. The job it stays with
    // (its part given up then), or the list's end when it gave its part up without one.
    size_t ReadAhead();
    // Opens job `index` and reads it whole when it is small, or else looks it up; true when the
    // calling thread stays with it (it is not small).
    bool ReadJob(Job &job, size_t index);
    uint8_t *ReadBuffer();
    bool Deflates(const FileFacts &facts) const;
    // Whether the job's chunks are deflated side by side (see the header).
    bool Shares(const FileFacts &facts) const;
    // Looks up the attributes and time of a job read whole, and makes its facts known; false
    // when they cannot be read and the file is skipped.
    bool Describe(Job &job);
    // Compresses the job's data: the file read whole when `ended`, else the file itself.
    void Stream(Job &job, size_t index, CFileDeflater &deflater, bool ended);
    void DropReadAhead(Job &job);
    void Fail(Job &job);
    bool ChunkRoom(const Job &job, size_t index) const;
    void TakeChunk(Job &job);
    void ShareOut(Job &job, size_t index, CFileDeflater &deflater);
    void RunChunk(Job &job, size_t index, CFileDeflater &deflater);
    void EndReading(Job &job, size_t index);
    void PublishChunks(Job &job);
    bool Put(Job &job, size_t index, const uint8_t *data, size_t length);
    void Advance();
    // The writer waits until `ready` holds for the head job, and then, when it did have to
    // wait, until there is a batch to write (see WriterHasBatch).
    template <class Ready> void WaitForHead(std::unique_lock<CLock> &hold, Ready ready);
    bool WriterHasBatch() const;
    // A job's thread waits until `room` holds, the job marked as stopped meanwhile.
    template <class Room> void StopForRoom(std::unique_lock<CLock> &hold, Job &job, Room room);
    // Called with the lock held after a job's state changed: wakes whoever that change lets go.
    void WakeWriterIfBatch();
    void WakeWorkers();

    CFileSource &m_files;
    std::vector<std::string> m_paths;
    std::vector<Job> m_jobs; // one per path
    size_t m_budget;
    uint64_t m_storeBelow;
    LookUpHook m_lookUpHook;

    mutable CLock m_lock;
    // A wake-up costs a system call on both sides and a switch of threads, so the writer and the
    // threads wait on their own conditions and each is woken only when it is waiting and can go
    // on.
    CCondition m_writerWakes;
    CCondition m_workerWakes;
    bool m_writerWaiting = false;
    unsigned m_workersWaiting = 0;
    size_t m_nextJob = 0;   // the next job the reader takes
    bool m_reading = false; // a thread is the reader
    std::deque<size_t> m_read; // jobs read whole and not taken by a thread yet, in list order
    size_t m_readBytes = 0;    // their data and that of those being deflated
    std::unique_ptr<uint8_t[]> m_readBuffer; // the reader's (see ReadJob)
    size_t m_head = 0;      // the job the writer takes next
    uint64_t m_headTaken = 0; // see HeadBytesTaken
    size_t m_held = 0;
    size_t m_reserved = 0;  // for the output of chunks being deflated, at most a chunk's each
    size_t m_peakHeld = 0;
    size_t m_peakChunksInWork = 0;
    std::vector<size_t> m_shared; // the shared jobs still being read, in list order
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
