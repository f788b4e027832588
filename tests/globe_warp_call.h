// Calling GlobeWarp from a test and catching the line it prints.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"

namespace fixture {

// The lines GlobeWarp prints.
namespace messages {
inline constexpr const char* kSaved = "Sphere effect applied and saved to output.bmp\n";
inline constexpr const char* kOpenInput = "Failed to open input file.\n";
inline constexpr const char* kReadInput = "Failed to read input file.\n";
inline constexpr const char* kUnsupported = "Unsupported input file.\n";
inline constexpr const char* kNoMemory = "Not enough memory.\n";
inline constexpr const char* kOpenOutput = "Failed to open output file.\n";
inline constexpr const char* kWriteOutput = "Failed to write output file.\n";
} // namespace messages

struct CallResult {
    int32_t status;
    std::string printed;
    int leakedDescriptors = 0; // from a child: descriptors open after the call that were not before
};

// Calls GlobeWarp with the two wide paths (either may be null) and returns the
// status and everything it printed on standard output.
CallResult CallGlobeWarp(const GlobeWarpChar* input, const GlobeWarpChar* output);
CallResult CallGlobeWarp(const std::filesystem::path& input, const std::filesystem::path& output);

// The file GlobeWarp should write for this input of this shape, built with the
// literal warp: its 54 header bytes, zeros up to the pixel offset, then the
// warped pixel block at the offset (which, below 54, overwrites the headers'
// tail).
std::vector<uint8_t> LiterallyWarpedFile(const BmpShape& shape, const std::vector<uint8_t>& input);

#if !defined(_WIN32)
// Calls GlobeWarp in a child process, after running prepare there (to set a
// resource limit, say); status -1 when the child did not exit normally.
// Counts the child's open descriptors around the call.
CallResult CallGlobeWarpInChild(const std::filesystem::path& input, const std::filesystem::path& output,
                                const std::function<void()>& prepare);

// Whether the system enforces an address-space limit (RLIMIT_AS) on this
// process; an emulator may accept the limit and not apply it. Probed once, in
// a child: an allocation far beyond a small limit must fail.
bool AddressSpaceLimitTakesEffect();

// How many descriptors this process has open.
int OpenDescriptorCount();
#endif

} // namespace fixture
