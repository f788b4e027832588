// What the tool says about an input beside the library's one line: the reason
// for a failure in words a user can act on, and warnings for a file the
// library accepts but whose result will surprise. The reasons come from the
// library's own header inspection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace globewarp_cli {

struct InputDiagnosis {
    std::string refusal;               // why it will not be warped; empty when it will
    bool refusedByTool = false;        // the library would accept it, but nothing of it would be warped
    std::vector<std::string> warnings; // accepted, but the result will surprise
};

// Of a file, read from its start; of a file the tool holds in memory.
InputDiagnosis DiagnoseInput(const std::filesystem::path& input);
InputDiagnosis DiagnosePicture(const std::vector<uint8_t>& file);

} // namespace globewarp_cli
