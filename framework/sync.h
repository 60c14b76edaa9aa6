// A lock and a condition for the threads of one process, on the system's slim reader/writer lock
// and condition variable. Neither owns a kernel object: an uncontended lock is one atomic
// operation, and a wait or wake-up goes to the system only when a thread must sleep (under Wine
// without a request to its server, which a mutex or semaphore object costs on every wait and
// wake-up).
//
// CLockHold holds a CLock for its scope, and a CCondition waits with one. CLock also meets the
// standard's BasicLockable requirements, so std::lock_guard holds it too, but only CLockHold is
// known to clang's thread-safety analysis (see threadsafety.h): code whose fields are GUARDED_BY
// a CLock holds it with CLockHold.
#pragma once

#include "threadsafety.h"

#include <mutex>

class CAPABILITY("mutex") CLock {
public:
    CLock() = default;
    ~CLock() = default; // a slim lock has nothing to release
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void lock() ACQUIRE();
    void unlock() RELEASE();

private:
    friend class CCondition;
    void *m_lock = nullptr; // an SRWLOCK: one pointer, zero when free
};

class SCOPED_CAPABILITY CLockHold {
public:
    explicit CLockHold(CLock &lock) ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
    ~CLockHold() RELEASE() { m_lock.unlock(); }
    CLockHold(const CLockHold &) = delete;
    CLockHold &operator=(const CLockHold &) = delete;

private:
    friend class CCondition;
    CLock &m_lock;
};

class CCondition {
public:
    CCondition() = default;
    ~CCondition() = default; // nor has a condition variable
    CCondition(const CCondition &) = delete;
    CCondition &operator=(const CCondition &) = delete;

    // Releases the lock `hold` holds, sleeps until woken (or spuriously) and takes the lock again
    // before it returns. To the thread-safety analysis the lock stays held throughout, which is
    // what the caller sees: call it in a loop that tests, with the lock held, what it waits for.
    void Wait(CLockHold &hold);
    void WakeAll();

private:
    void *m_condition = nullptr; // a CONDITION_VARIABLE: one pointer, zero when none waits
};
