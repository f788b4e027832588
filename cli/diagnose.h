// What the tool says about an input: the reason for a failure in words a
// user can act on, and warnings for a file the library accepts but whose
// result will surprise. The reasons come from the library's own inspection
// of the picture's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

namespace globewarp_cli {

struct InputDiagnosis {
    std::string refusal;               // why it will not be warped; empty when it will
    bool refusedByTool = false;        // the library would accept it, but nothing of it would be warped
    std::vector<std::string> warnings; // accepted, but the result will surprise
    GlobeWarpPictureFacts facts{};     // what the library's inspection tells of it
};

// Of a file the tool holds in memory: its size bytes at file, all of it or
// as much as was read before it ended.
InputDiagnosis DiagnosePicture(const uint8_t* file, std::size_t size);

} // namespace globewarp_cli
