#include "parallel.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cstdio>
#  include <system_error>
#  include <thread>
#endif
#if defined(__linux__)
#  include <sched.h>
#endif

namespace globewarp_cli {
namespace {

struct Work {
    std::size_t count;
    const std::function<void(std::size_t)>* job;
    std::atomic<std::size_t> next{0};

    void Drain() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) (*job)(i);
    }
};

#if defined(_WIN32)
DWORD WINAPI DrainOnThread(void* work) {
    static_cast<Work*>(work)->Drain();
    return 0;
}
#endif

} // namespace

void RunInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    Work work{count, &job};
    if (threads < 1) threads = 1;
    if (threads > count) threads = unsigned(count);
#if defined(_WIN32)
    std::vector<HANDLE> handles;
    for (unsigned t = 1; t < threads; ++t) {
        const HANDLE handle = CreateThread(nullptr, 0, DrainOnThread, &work, 0, nullptr);
        if (handle != nullptr) handles.push_back(handle);
    }
    work.Drain();
    for (HANDLE handle : handles) {
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }
#else
    // The helpers start on the work only once all are made: the page faults
    // of the first ones' work would otherwise hold up the making of the rest.
    std::atomic<bool> go{false};
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back([&work, &go] {
                go.wait(false);
                work.Drain();
            });
    } catch (const std::exception&) {
        // No more threads to be had: the ones there are, and this one, do the work.
    }
    go.store(true);
    go.notify_all();
    work.Drain();
    for (std::thread& helper : helpers) helper.join();
#endif
}

#if defined(__linux__)
namespace {

// The processors this process may run on (its affinity mask); 0 when the
// system does not say.
unsigned AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int count = CPU_COUNT(&set);
    return count > 0 ? unsigned(count) : 0;
}

// The processors' worth of time a cgroup v2 CPU quota grants ("QUOTA PERIOD"
// in cpu.max, rounded up); 0 when no quota is set ("max") or none is known.
unsigned QuotaProcessors() {
    std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "re");
    if (file == nullptr) return 0;
    char quota[32] = {};
    unsigned long long period = 0;
    const bool read = std::fscanf(file, "%31s %llu", quota, &period) == 2;
    std::fclose(file);
    if (!read || period == 0 || quota[0] < '0' || quota[0] > '9') return 0;
    const unsigned long long microseconds = std::strtoull(quota, nullptr, 10);
    const unsigned long long count = (microseconds + period - 1) / period;
    return count == 0 ? 1 : count > 65536 ? 65536 : unsigned(count);
}

} // namespace
#endif

unsigned ProcessorCount() {
#if defined(__linux__)
    unsigned count = AllowedProcessors();
    if (count == 0) count = std::thread::hardware_concurrency();
    const unsigned quota = QuotaProcessors();
    if (quota > 0 && (count == 0 || quota < count)) count = quota;
    return count > 0 ? count : 1;
#elif defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1;
#else
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
#endif
}

} // namespace globewarp_cli
