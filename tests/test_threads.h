// Running one function on several threads at once, with the platform's own
// threads on Windows, whose default C++ runtime there has no std::thread.
#pragma once

#include <functional>

namespace fixture {

// Runs body(0) .. body(count - 1), each on a thread of its own, all at once,
// and returns when every one has finished.
void RunOnThreads(int count, const std::function<void(int)>& body);

} // namespace fixture
