#include "parallel.h"

#include <atomic>
#include <exception>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <thread>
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

} // namespace globewarp_cli
