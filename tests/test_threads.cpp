/*
 * Hands each index to one new thread and joins them all before returning, with CreateThread on
 * Windows, where a ThreadTask carries the index and a pointer to body, and std::thread elsewhere.
 */
#include "test_threads.h"

#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <thread>
#endif

namespace fixture {

#if defined(_WIN32)
namespace {

struct ThreadTask {
    const std::function<void(int)>* body;
    int index;
};

DWORD WINAPI RunTask(void* argument) {
    const auto* task = static_cast<const ThreadTask*>(argument);
    (*task->body)(task->index);
    return 0;
}

} // namespace

void RunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<ThreadTask> tasks;
    // All tasks are stored before the first thread starts: each thread keeps a pointer to its
    // element, and a later push_back could move them.
    for (int i = 0; i < count; ++i) tasks.push_back({&body, i});
    std::vector<HANDLE> threads;
    for (ThreadTask& task : tasks) threads.push_back(CreateThread(nullptr, 0, RunTask, &task, 0, nullptr));
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
#else
void RunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    for (std::thread& thread : threads) thread.join();
}
#endif

} // namespace fixture
