// Running a job for each of many items on a few threads at once, with the
// platform's own threads on Windows, whose default C++ runtime there has no
// std::thread.
#pragma once

#include <cstddef>
#include <functional>

namespace globewarp_cli {

// Calls job(i) once for every i below count, on up to threads threads at a
// time, and returns when all have run.
void RunInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

} // namespace globewarp_cli
