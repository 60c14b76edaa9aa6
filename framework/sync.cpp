// The slim lock and condition variable are declared by the platform's headers only for the
// systems that have them; the program already needs one of those to load.
#undef _WIN32_WINNT
#undef NTDDI_VERSION
#define _WIN32_WINNT 0x0600
#define NTDDI_VERSION 0x06000000
#include "sync.h"

#include <windows.h>

static_assert(sizeof(SRWLOCK) == sizeof(void *), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void *), "a CONDITION_VARIABLE is one pointer");

namespace {

PSRWLOCK Slim(void *&lock)
{
    return reinterpret_cast<PSRWLOCK>(&lock);
}

} // namespace

void CLock::lock()
{
    AcquireSRWLockExclusive(Slim(m_lock));
}

void CLock::unlock()
{
    ReleaseSRWLockExclusive(Slim(m_lock));
}

void CCondition::Wait(CLockHold &hold)
{
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&m_condition), Slim(hold.m_lock.m_lock),
                              INFINITE, 0);
}

void CCondition::WakeAll()
{
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_condition));
}
