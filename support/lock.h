// The one lock class, for the few records threads share: the tool's (the
// terminal's lines, the jobs in flight) and the library's registration with
// its host's framework, at load and unload (no call of the library's takes
// a lock). Windows builds use the system's own lock: their C++ runtime has no
// std::mutex. Header-only, in a namespace of its own, as support/wtf8.h.
#pragma once

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <mutex>
#endif

namespace globewarp_support {

// Constant-initialized, so that one at namespace scope is there before any
// code runs.
class Lock {
public:
    constexpr Lock() noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

#if defined(_WIN32)
    void Acquire() noexcept { AcquireSRWLockExclusive(&lock_); }
    void Release() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    void Acquire() noexcept { lock_.lock(); }
    void Release() noexcept { lock_.unlock(); }

private:
    std::mutex lock_;
#endif
};

// Holds a lock while it lives.
class Locked {
public:
    explicit Locked(Lock& lock) noexcept : lock_(lock) { lock_.Acquire(); }
    ~Locked() { lock_.Release(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Lock& lock_;
};

} // namespace globewarp_support
