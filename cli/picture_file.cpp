/*
 * Sends bytes already in memory through the library's prepare-and-write route, then returns its
 * status with errno set to match.
 */
#include "cli/picture_file.h"

#include <cerrno>
#include <cstdio>

#include "globewarp/globe_warp.h"
#include "files/output_file.h"

namespace globewarp_cli {
int32_t WritePictureFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    globewarp::ClearSystemError();
    int error = 0;
    int32_t status;
    {
        globewarp::OutputFile output; // released before errno is given back
        status = globewarp::WriteByRoute(globewarp::PrepareOutput(path.c_str(), &output), &output, int64_t(bytes.size()),
                                         [&](std::FILE* stream) {
                                             // Flushing here makes an error in stdio's buffered
                                             // bytes fail the callback.
                                             return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
                                                    std::fflush(stream) == 0;
                                         });
        // Taken while output still lives, as its release could change the error.
        error = globewarp::LastSystemError();
    }
    errno = status == GLOBEWARP_OK ? 0 : error;
    return status;
}

} // namespace globewarp_cli
