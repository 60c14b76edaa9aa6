// A lock and a condition for the threads of one process, on the system's slim reader/writer lock
// and condition variable. Neither owns a kernel object: an uncontended lock is one atomic
// operation, and a wait or wake-up goes to the system only when a thread must sleep (under Wine
// without a request to its server, which a mutex or semaphore object costs on every wait and
// wake-up).
//
// CLock meets the standard's BasicLockable requirements, so std::lock_guard and std::unique_lock
// hold it.
#pragma once

#include <mutex>

class CLock {
public:
    CLock() = default;
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void lock();
    void unlock();

private:
    friend class CCondition;
    void *m_lock = nullptr; // an SRWLOCK: one pointer, zero when free
};

class CCondition {
public:
    CCondition() = default;
    CCondition(const CCondition &) = delete;
    CCondition &operator=(const CCondition &) = delete;

    // Releases the held lock, sleeps until woken (or spuriously) and takes the lock again.
    void Wait(std::unique_lock<CLock> &hold);
    template <class Predicate> void Wait(std::unique_lock<CLock> &hold, Predicate ready)
    {
        while (!ready())
            Wait(hold);
    }
    void WakeAll();

private:
    void *m_condition = nullptr; // a CONDITION_VARIABLE: one pointer, zero when none waits
};
