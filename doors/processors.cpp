// How many processors a caller's threads may use, and how many of them are
// worth sharing one picture among: asked of the library, so that the tool,
// the Python package and any other caller count them one way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#  include <sched.h>
#elif defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

#include "globewarp/globe_warp.h"

namespace {

constexpr int64_t kSharedPixels = 1000000;
constexpr int64_t kPixelsPerThread = 250000;

#if defined(__linux__)
// The processors this process may run on (its affinity mask); 0 when the
// system does not say.
int32_t AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int count = CPU_COUNT(&set);
    return count > 0 ? int32_t(count) : 0;
}

// The processors' worth of time a cgroup v2 CPU quota grants ("QUOTA PERIOD"
// in cpu.max, rounded up); 0 when no quota is set ("max") or none is known.
int32_t QuotaProcessors() {
    std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "re");
    if (file == nullptr) return 0;
    char quota[32] = {};
    unsigned long long period = 0;
    const bool read = std::fscanf(file, "%31s %llu", quota, &period) == 2;
    std::fclose(file);
    if (!read || period == 0 || quota[0] < '0' || quota[0] > '9') return 0;
    const unsigned long long microseconds = std::strtoull(quota, nullptr, 10);
    const unsigned long long count = (microseconds + period - 1) / period;
    return count == 0 ? 1 : count > 65536 ? 65536 : int32_t(count);
}
#endif

} // namespace

extern "C" int32_t GlobeWarpProcessorCount(void) {
#if defined(__linux__)
    int32_t count = AllowedProcessors();
    if (count == 0) count = int32_t(std::thread::hardware_concurrency());
    const int32_t quota = QuotaProcessors();
    if (quota > 0 && (count == 0 || quota < count)) count = quota;
    return count > 0 ? count : 1;
#elif defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
#else
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? int32_t(count) : 1;
#endif
}

extern "C" int32_t GlobeWarpThreadsFor(int32_t width, int32_t height, int32_t threads) {
    if (threads <= 0) threads = GlobeWarpProcessorCount();
    const int64_t pixels = width > 0 && height > 0 ? int64_t(width) * height : 0;
    if (threads <= 1 || pixels < kSharedPixels) return 1;
    const int64_t worth = pixels / kPixelsPerThread;
    return int32_t(worth < threads ? worth : threads);
}
