// Files closed on a thread of their own. Closing a file is a request to the system that can take
// longer than reading a small one (under Wine a round trip to its server; on Windows the file
// system's filters, a virus scanner's among them, see every close): the threads that compress
// hand their files over and go on.
#pragma once

#include "sync.h"
#include "threadsafety.h"
#include "zipio.h"

#include <memory>
#include <thread>
#include <vector>

class CFileCloser {
public:
    // The thread is woken when this many files wait (a wake-up is a system call on both sides):
    // at most this many less one wait for the destructor.
    static const size_t kWakeAt = 8;

    // The thread starts with the first file handed over.
    CFileCloser() = default;
    // Closes the files still handed over and ends the thread.
    ~CFileCloser();
    CFileCloser(const CFileCloser &) = delete;
    CFileCloser &operator=(const CFileCloser &) = delete;

    // Takes `file` (null is taken too) to be closed on the closer's thread, with the next ones,
    // or by the destructor; on the calling thread when that thread cannot be started. Any thread
    // may call it.
    void Close(std::unique_ptr<CSourceFile> file) EXCLUDES(m_lock);

private:
    void Run() EXCLUDES(m_lock);

    CLock m_lock;
    CCondition m_wakes;
    std::vector<std::unique_ptr<CSourceFile>> m_files GUARDED_BY(m_lock);
    bool m_waiting GUARDED_BY(m_lock) = false;
    bool m_stopping GUARDED_BY(m_lock) = false;
    bool m_started GUARDED_BY(m_lock) = false; // a start was tried
    std::thread m_thread;                      // started under m_lock, joined by the destructor
};
