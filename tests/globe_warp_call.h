// Calling GlobeWarp from a test and catching the line it prints.
#pragma once

#include <filesystem>
#include <string>

#include "entry/globe_warp.h"

namespace fixture {

struct CallResult {
    int32_t status;
    std::string printed;
};

// Calls GlobeWarp with the two wide paths (either may be null) and returns the
// status and everything it printed on standard output.
CallResult CallGlobeWarp(const GlobeWarpChar* input, const GlobeWarpChar* output);
CallResult CallGlobeWarp(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace fixture
