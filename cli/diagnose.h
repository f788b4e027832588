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
    int32_t status = GLOBEWARP_OK;     // the inspection's: GLOBEWARP_OK, GLOBEWARP_INPUT_READ or GLOBEWARP_UNSUPPORTED
    std::string refusal;               // why it will not be warped; empty when it will
    bool refusedByTool = false;        // the library would accept it, but nothing of it would be warped
    std::vector<std::string> warnings; // accepted, but the result will surprise
    GlobeWarpPictureFacts facts{};     // what the library's inspection tells of it
};

// Of a file by its first bytes: head, headSize bytes, its headers or the
// whole of a shorter file, and the length of the file (headSize where the
// file ended sooner; GLOBEWARP_UNKNOWN_LENGTH for a stream, checked as if
// long enough).
InputDiagnosis DiagnosePicture(const uint8_t* head, std::size_t headSize, uint64_t fileLength);

// Why a file so diagnosed is not warped where it turned out to end at length
// bytes, before its pixels did: what the diagnosis of the file cut there
// would say, from the same headers.
std::string CutShortReason(const InputDiagnosis& diagnosis, std::size_t length);

} // namespace globewarp_cli
