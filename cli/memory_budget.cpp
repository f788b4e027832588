#include "memory_budget.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/resource.h>

#  include <condition_variable>
#  include <mutex>
#endif
#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#include "signals.h"

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace fmt = globewarp_formats;
namespace {

void TakeLeast(MemoryLimit* limit, uint64_t bytes, const char* source) {
    if (bytes < limit->bytes) *limit = {bytes, source};
}

#if !defined(_WIN32)
// A small file's text (a /proc or cgroup file), empty where it cannot be read.
std::string TextOf(const fs::path& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    for (std::size_t got; text.size() < (std::size_t(1) << 20) && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// The number text starts with, or UINT64_MAX where it starts with none
// ("max": no limit) or one past 64 bits.
uint64_t LeadingNumber(const std::string& text, std::size_t at = 0) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return UINT64_MAX;
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = uint64_t(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// A "Key:   N kB" line's bytes, as /proc/meminfo and /proc/self/status give
// them; UINT64_MAX where there is none.
uint64_t KilobytesLine(const std::string& text, const std::string& key) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size(), key) == 0) {
            const uint64_t kilobytes = LeadingNumber(text, at + key.size());
            return kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
        }
        at = end + 1;
    }
    return UINT64_MAX;
}

// The least limit in file of the cgroup at relative under mount and of each
// above it; a v1 "no limit" is a number near 2^63.
uint64_t CgroupLimit(const fs::path& mount, const fs::path& relative, const char* file) {
    constexpr uint64_t kUnlimited = uint64_t(1) << 62;
    uint64_t least = UINT64_MAX;
    for (fs::path at = relative;; at = at.parent_path()) {
        const uint64_t limit = LeadingNumber(TextOf(mount / at / file));
        if (limit < kUnlimited) least = std::min(least, limit);
        if (at.empty() || at == at.parent_path()) break;
    }
    return least;
}

// The limits of the cgroups /proc/self/cgroup names: the v2 hierarchy's
// ("0::/path") and the v1 memory controller's ("N:memory,...:/path").
void TakeCgroupLimits(const fs::path& root, MemoryLimit* limit) {
    const std::string text = TextOf(root / "proc/self/cgroup");
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers(1, ',');
        controllers.append(line, first + 1, second - first - 1).push_back(',');
        const fs::path relative = fs::path(line.substr(second + 1)).relative_path();
        if (line.compare(0, first, "0") == 0 && controllers == ",,")
            TakeLeast(limit, CgroupLimit(root / "sys/fs/cgroup", relative, "memory.max"), "its cgroup's memory.max");
        else if (controllers.find(",memory,") != std::string::npos)
            TakeLeast(limit, CgroupLimit(root / "sys/fs/cgroup/memory", relative, "memory.limit_in_bytes"),
                      "its cgroup's memory.limit_in_bytes");
    }
}

bool AddressSpaceLimited() {
    rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// RLIMIT_AS less what is mapped already, the stacks of threads threads and
// a little for the rest (libraries' own blocks, the malloc arena).
void TakeAddressSpaceLimit(const fs::path& root, unsigned threads, MemoryLimit* limit) {
    rlimit space, stack;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return;
    constexpr uint64_t kDefaultStack = uint64_t(8) << 20, kRest = uint64_t(32) << 20;
    const uint64_t stackSize = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                   ? std::min<uint64_t>(stack.rlim_cur, uint64_t(1) << 30)
                                   : kDefaultStack;
    const uint64_t mapped = KilobytesLine(TextOf(root / "proc/self/status"), "VmSize:");
    const uint64_t taken = (mapped == UINT64_MAX ? 0 : mapped) + uint64_t(threads) * stackSize + kRest;
    TakeLeast(limit, uint64_t(space.rlim_cur) > taken ? uint64_t(space.rlim_cur) - taken : 0,
              "its address-space limit");
}
#endif

// Sizes as people read them: "2.1 GB", "750.0 MB", to as many decimals as
// tell need and limit apart.
std::string Size(uint64_t bytes, int decimals) {
    char text[48];
    if (bytes >= 1000000000) std::snprintf(text, sizeof text, "%.*f GB", decimals, double(bytes) / 1e9);
    else std::snprintf(text, sizeof text, "%.*f MB", decimals, double(bytes) / 1e6);
    return text;
}

std::string NeverFits(uint64_t need, const MemoryLimit& limit) {
    int decimals = 1;
    while (decimals < 6 && Size(need, decimals) == Size(limit.bytes, decimals)) ++decimals;
    return "needs " + Size(need, decimals) + " of memory, more than the " + Size(limit.bytes, decimals) +
           " this process may use (" + limit.source + ")";
}

// The run's budget and the claims on it, under the lock below: tickets
// served in turn, so that a large need is not passed over for ever.
struct Budget {
    MemoryLimit limit;
    uint64_t held = 0;
    uint64_t nextTicket = 0, serving = 0;
} gBudget;

#if defined(_WIN32)
SRWLOCK gLock = SRWLOCK_INIT;
CONDITION_VARIABLE gFreed = CONDITION_VARIABLE_INIT;
struct Held {
    Held() { AcquireSRWLockExclusive(&gLock); }
    ~Held() { ReleaseSRWLockExclusive(&gLock); }
    void Wait() { SleepConditionVariableSRW(&gFreed, &gLock, INFINITE, 0); }
};
void WakeAll() { WakeAllConditionVariable(&gFreed); }
#else
std::mutex gLock;
std::condition_variable gFreed;
struct Held {
    std::unique_lock<std::mutex> lock{gLock};
    void Wait() { gFreed.wait(lock); }
};
void WakeAll() { gFreed.notify_all(); }
#endif

} // namespace

MemoryLimit ReadMemoryLimit(const fs::path& root, unsigned threads) {
    MemoryLimit limit;
#if defined(_WIN32)
    (void)root;
    (void)threads;
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        TakeLeast(&limit, status.ullAvailPhys, "the memory available");
        TakeLeast(&limit, status.ullAvailVirtual, "its address space");
    }
#else
    TakeLeast(&limit, KilobytesLine(TextOf(root / "proc/meminfo"), "MemAvailable:"), "the memory available");
    TakeCgroupLimits(root, &limit);
    TakeAddressSpaceLimit(root, threads, &limit);
#endif
    return limit;
}

void ReadMemoryBudget(unsigned threads) {
    const MemoryLimit limit = ReadMemoryLimit("/", threads);
#if defined(__GLIBC__)
    if (AddressSpaceLimited()) mallopt(M_ARENA_MAX, 1);
#endif
    const Held held;
    gBudget.limit = limit;
}

std::string MemoryClaim::Take(uint64_t need) {
    Held held;
    const MemoryLimit& limit = gBudget.limit;
    if (need > limit.bytes) return NeverFits(need, limit);
    const uint64_t ticket = gBudget.nextTicket++;
    // On a stop the job waits on, with nothing at stake, for the tool to end.
    while (ticket != gBudget.serving || need > limit.bytes - gBudget.held || StopSignal() != 0) held.Wait();
    ++gBudget.serving;
    gBudget.held += need;
    held_ += need;
    WakeAll(); // the next in turn may fit as well
    return "";
}

MemoryClaim::~MemoryClaim() {
    if (held_ == 0) return;
    const Held held;
    gBudget.held -= held_;
    WakeAll();
}

uint64_t BmpJobNeed(const GlobeWarpPictureFacts& facts, fmt::Format target) {
    // The file and its warped copy: a block of its own on threads, or the
    // output's mapping where the file warped in place is written.
    const uint64_t file = std::max<uint64_t>(fmt::kBmpHeadersSize, uint64_t(facts.fileSizeNeeded));
    const uint64_t warped = uint64_t(facts.outputSize);
    if (target == fmt::Format::Bmp) return file + warped;
    // Then the warped file beside its picture and that picture's encoding,
    // and beside the encoding and its copy.
    fmt::PictureShape shape;
    shape.width = facts.width;
    shape.height = facts.height;
    shape.channels = 3;
    shape.bytesPerSample = 1;
    shape.pixelBytes = uint64_t(facts.pixelBlockSize); // a 24-bit picture's rows, as a BMP file pads them
    const uint64_t encoding = fmt::EncodingBytes(shape, target);
    return std::max({file + warped, warped + shape.pixelBytes + encoding, warped + 2 * encoding});
}

uint64_t CodedJobNeed(uint64_t fileBytes, const fmt::PictureShape& shape, fmt::Format target) {
    const uint64_t decoding = fileBytes + shape.pixelBytes + shape.decoderBytes;
    const uint64_t warping = 2 * shape.pixelBytes;
    const uint64_t encoded = fmt::EncodingBytes(shape, target);
    const uint64_t encoding = shape.pixelBytes + encoded, copying = 2 * encoded;
    return std::max({decoding, warping, encoding, copying}) + 2 * shape.profileBytes;
}

std::string CheckCodedShape(void* codedClaim, const fmt::PictureShape& shape) {
    const CodedClaim& coded = *static_cast<const CodedClaim*>(codedClaim);
    const NothingAtStake waiting; // the file is decoded into memory alone
    return coded.claim->Take(CodedJobNeed(coded.fileBytes, shape, coded.target));
}

} // namespace globewarp_cli
