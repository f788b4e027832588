// The output file on Windows: the route of the header, by the system's calls.
#define _CRT_RAND_S // declares rand_s, the system's random numbers

#include "entry/output_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include "entry/narrow_path.h"

namespace globewarp {
namespace {

enum class ExistingOutput { kNone, kRegular, kReadOnly, kOther };

// What is at path now. A file with other hard links, a device, a pipe or a
// directory is "other": it is written directly, as a plain open would.
ExistingOutput ClassifyOutput(const std::string& path) {
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ExistingOutput::kNone : ExistingOutput::kOther;
    ExistingOutput kind = ExistingOutput::kOther;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks == 1) {
        kind = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? ExistingOutput::kReadOnly
                                                                       : ExistingOutput::kRegular;
    }
    CloseHandle(handle);
    return kind;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2); // "C:name"
    return "";
}

// A new file beside target under a short unguessable name, open for writing
// and not inherited by child processes. Returns the descriptor, or -1.
int CreateBesides(const std::string& target, std::string* temporaryPath) {
    const std::string directory = DirectoryOf(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned int random[2];
        if (rand_s(&random[0]) != 0 || rand_s(&random[1]) != 0) return -1;
        char name[32];
        std::snprintf(name, sizeof name, ".gw%08x%08x.tmp", random[0], random[1]);
        const std::string candidate = directory + name;
        const int fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *temporaryPath = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool ReplaceWith(const std::string& temporaryPath, const std::string& target) {
    return MoveFileExA(temporaryPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Hands the opened descriptor over to a stream.
bool StreamOverDescriptor(OutputFile* output) {
    output->stream = _fdopen(output->descriptor, "wb");
    if (output->stream == nullptr) return false;
    output->descriptor = -1;
    return true;
}

} // namespace

int KeepAboveStandardStreams(int fd) { return fd; }

OutputFile::~OutputFile() {
    if (stream != nullptr) std::fclose(stream);
    if (descriptor >= 0) _close(descriptor);
    if (!temporaryName.empty()) std::remove(temporaryName.c_str());
}

OutputRoute PrepareOutput(const GlobeWarpChar* outputPath, OutputFile* output) {
    const std::optional<std::string> path = NarrowPath(outputPath);
    if (!path) return OutputRoute::kRefused;
    output->name = *path;
    switch (ClassifyOutput(*path)) {
    case ExistingOutput::kReadOnly: return OutputRoute::kRefused; // as a plain open for writing is refused
    case ExistingOutput::kOther: return OutputRoute::kInPlace;
    case ExistingOutput::kNone:
    case ExistingOutput::kRegular: break;
    }
    std::string temporaryPath;
    output->descriptor = CreateBesides(*path, &temporaryPath);
    // No new file may be made in the directory: the file itself is written.
    // Any other reason (a full disk) is a failure, and the output stays.
    if (output->descriptor < 0) return errno == EACCES ? OutputRoute::kInPlace : OutputRoute::kRefused;
    output->temporaryName = std::move(temporaryPath);
    return StreamOverDescriptor(output) ? OutputRoute::kNewFile : OutputRoute::kRefused;
}

bool OpenPreparedInPlace(OutputFile* output) {
    output->stream = std::fopen(output->name.c_str(), "wb");
    return output->stream != nullptr;
}

bool ReserveRoom(OutputFile*, int64_t) { return true; }

Committed CommitOutput(OutputFile* output) {
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (output->temporaryName.empty()) return closed ? Committed::kDone : Committed::kFailed;
    const bool replaced = closed && ReplaceWith(output->temporaryName, output->name);
    if (replaced) output->temporaryName.clear(); // nothing left to remove
    return replaced ? Committed::kDone : Committed::kFailed;
}

} // namespace globewarp
