// Compression of the files of a list on several threads, ahead of the ZIP writer, which takes the
// entries in list order and so writes exactly the bytes it writes alone.
//
// Each file is one job, taken by the threads in list order: its look-up (attributes, time,
// size, open) and its CRC-32 and deflate stream (or stored bytes), kept as a queue of pieces.
// The writer takes the job at the head of the list and writes its pieces as they come, so a
// large file is written while it is compressed. Jobs ahead of the head hold their pieces in
// memory within one budget for all of them; a job whose next piece would pass the budget stops
// until it reaches the head, and then goes on. Failures are kept with their job and raised when
// the writer reaches it.
#pragma once

#include "filedata.h"

#include <windows.h>
#include <stdint.h>

#include <condition_variable>
#include <list>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCompressAhead {
public:
    // Pieces ahead of the head, in all: about what one thread's output buffer is, times 512.
    static const size_t kDefaultBudget = 32u << 20;

    // Starts `threads` threads on the files of `paths` (trailing separators already removed).
    // Files shorter than `storeBelow` bytes (size known) are stored, the others deflated with
    // the writer's settings.
    CCompressAhead(const std::vector<std::string> &paths, unsigned threads, size_t budget,
                   uint64_t storeBelow);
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
    // The head job's CRC-32 and byte count, once its data has ended. Moves the head on.
    void FinishHead(uint32_t &crc, uint64_t &read);
    // Moves the head on past a job whose file was skipped.
    void SkipHead();

    // Bytes held in pieces now, and the most ever held (for tests of the budget).
    size_t HeldBytes() const;
    size_t PeakHeldBytes() const;

private:
    struct Job;

    void Work();
    void Run(Job &job, size_t index, CFileDeflater &deflater);
    bool Put(Job &job, size_t index, const uint8_t *data, size_t length);
    void Advance();
    // The writer waits until `ready` holds for the head job, and then, when it did have to
    // wait, until there is a batch to write (see WriterHasBatch).
    template <class Ready> void WaitForHead(std::unique_lock<std::mutex> &hold, Ready ready);
    bool WriterHasBatch() const;
    // Called with the lock held after a job's state changed: wakes whoever that change lets go.
    void WakeWriterIfBatch();
    void WakeWorkers();

    std::vector<std::unique_ptr<Job>> m_jobs;
    size_t m_budget;
    uint64_t m_storeBelow;

    mutable std::mutex m_lock;
    // A wake-up costs a round trip to the system on both sides (under Wine, two requests to its
    // server), so the writer and the threads wait on their own conditions and each is woken
    // only when it is waiting and can go on.
    std::condition_variable m_writerWakes;
    std::condition_variable m_workerWakes;
    bool m_writerWaiting = false;
    unsigned m_workersWaiting = 0;
    size_t m_nextJob = 0;   // the next job a thread takes
    size_t m_head = 0;      // the job the writer takes next
    size_t m_held = 0;
    size_t m_peakHeld = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
