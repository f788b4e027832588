// The memory a run may use, shared among its jobs: each says what it will
// hold at once, from its picture's headers, before it makes the bulk of it,
// and starts only while its need fits beside those of the jobs in flight. A
// need that could never fit is refused with its reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <globewarp/globe_warp.h>

#include "formats/picture_formats.h"

namespace globewarp_cli {

// The most memory a process may use, and which limit says so.
struct MemoryLimit {
    uint64_t bytes = UINT64_MAX; // UINT64_MAX: none is known
    std::string source;          // "the memory available", "its cgroup's memory.max", ...
};

// The least of the limits on this process: the memory available
// (MemAvailable), its cgroup's (v2 memory.max, v1 memory.limit_in_bytes, of
// its own cgroup and those above it) and its address space (RLIMIT_AS, less
// what is mapped and room for threads threads' stacks). Files are read under
// root ("/" but in tests).
MemoryLimit ReadMemoryLimit(const std::filesystem::path& root, unsigned threads);

// Reads this run's budget, once, before its threads start; threads: the
// most it runs at once. Under an address-space limit, the threads then share
// one malloc arena: each of their own would reserve 64 MB of it.
void ReadMemoryBudget(unsigned threads);

// A job's share of the budget, given back as it ends.
class MemoryClaim {
public:
    MemoryClaim() = default;
    ~MemoryClaim();
    MemoryClaim(const MemoryClaim&) = delete;
    MemoryClaim& operator=(const MemoryClaim&) = delete;

    // Waits, first come first served, until need bytes fit beside the claims
    // in flight, and holds them; the caller has nothing at stake meanwhile.
    // Returns the reason a need that could never fit is refused, else empty.
    std::string Take(uint64_t need);

private:
    uint64_t held_ = 0;
};

// What a BMP job holds at once: its file, the file warped (in its own block,
// or the output's mapping), and for another target the picture and its
// encoding.
uint64_t BmpJobNeed(const GlobeWarpPictureFacts& facts, globewarp_formats::Format target);

// What a PNG or JPEG job holds at once, step by step: its file's bytes beside
// the decoded picture, the picture beside its warped copy, the copy beside its
// encoding; the profile throughout.
uint64_t CodedJobNeed(uint64_t fileBytes, const globewarp_formats::PictureShape& shape,
                      globewarp_formats::Format target);

// A coded job's claim, taken by the decoder's check (CheckCodedShape) once
// the picture's headers are read.
struct CodedClaim {
    MemoryClaim* claim;
    uint64_t fileBytes;
    globewarp_formats::Format target;
};
std::string CheckCodedShape(void* codedClaim, const globewarp_formats::PictureShape& shape);

} // namespace globewarp_cli
