// Sole ownership of a Win32 kernel handle: closed once, by its one owner, however the owner ends.
#pragma once

#include <windows.h>

#include <utility>

// Handles of kernel objects that the system gives as NULL when there is none (pipes, processes,
// threads, jobs, events) and those it gives as INVALID_HANDLE_VALUE (files, from CreateFile).
struct NullHandleTraits {
    static HANDLE Invalid() noexcept { return nullptr; }
};
struct FileHandleTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
};

// Owns one handle and closes it with CloseHandle when destroyed or reset. Movable, not copyable:
// a copy would close the handle twice.
template <class Traits>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() noexcept = default;
    explicit BasicUniqueHandle(HANDLE handle) noexcept : m_handle(handle) {}
    BasicUniqueHandle(BasicUniqueHandle &&other) noexcept : m_handle(other.release()) {}
    BasicUniqueHandle &operator=(BasicUniqueHandle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle &) = delete;
    BasicUniqueHandle &operator=(const BasicUniqueHandle &) = delete;
    ~BasicUniqueHandle() { reset(); }

    HANDLE get() const noexcept { return m_handle; }
    bool valid() const noexcept { return m_handle != Traits::Invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the handle up without closing it; the caller owns it now.
    HANDLE release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }
    // Closes the handle held (if any) and takes `handle`. FALSE when closing failed.
    BOOL reset(HANDLE handle = Traits::Invalid()) noexcept
    {
        HANDLE old = std::exchange(m_handle, handle);
        return old == Traits::Invalid() || old == handle ? TRUE : CloseHandle(old);
    }
    // Where a function that makes a handle writes it (CreatePipe, DuplicateHandle): the handle
    // held is closed first.
    HANDLE *put() noexcept
    {
        reset();
        return &m_handle;
    }

private:
    HANDLE m_handle = Traits::Invalid();
};

using UniqueHandle = BasicUniqueHandle<NullHandleTraits>;
using UniqueFileHandle = BasicUniqueHandle<FileHandleTraits>;
