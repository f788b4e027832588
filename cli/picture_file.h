// Writing a warped picture the tool holds in memory (one that came through a
// pipe) to a file, by the library's own route for outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace globewarp_cli {

// GLOBEWARP_OK, or GLOBEWARP_OUTPUT_OPEN / GLOBEWARP_OUTPUT_WRITE with errno
// as the system set it; the file keeps what it held on any failure.
int32_t WritePictureFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

} // namespace globewarp_cli
