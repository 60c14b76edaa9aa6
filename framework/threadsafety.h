// Annotations for clang's thread-safety analysis (-Wthread-safety): which lock guards a field,
// which lock a function needs held or must not hold, which functions take and release one. The
// analysis checks them at compile time, one function at a time; they cost nothing at run time.
// On compilers without the attribute (gcc and mingw-w64, which build the deliverables) they expand
// to nothing. The names are those of clang's documentation, so its examples read the same here.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef THREAD_ANNOTATION
#define THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; `x` names the kind in the analysis's messages ("mutex").
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock from their construction to their destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the lock held.
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
// Locks taken in this order when one thread holds both.
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called with the lock held, which it leaves held.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called without the lock (it takes the lock itself, or calls something that does).
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock and returns with it held; with no argument, a lock's own method.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the lock; with no argument, a lock's own method.
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it returns `result` (the first argument).
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that returns a reference to the lock.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
// A function the analysis leaves alone; say next to it why it is right.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
