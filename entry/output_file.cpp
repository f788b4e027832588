#if defined(_WIN32)
#  define _CRT_RAND_S // declares rand_s, the system's random numbers
#endif

#include "entry/output_file.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <stdlib.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <atomic>
#  include <climits>
#  include <cstdlib>
#endif

namespace globewarp {
namespace {

bool OpenDirectly(const std::string& path, OutputFile* output) {
    output->stream = std::fopen(path.c_str(), "wb");
    output->path = path;
    output->temporaryPath.clear();
    return output->stream != nullptr;
}

#if defined(_WIN32)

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

#else

// The file that path finally names, symbolic links followed; the path itself
// when it does not exist yet. False for a link to nothing.
bool ResolveLinks(const std::string& path, std::string* target) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        *target = resolved;
        return true;
    }
    struct stat link;
    *target = path;
    return !(lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside target, open for writing, with the permission bits the
// output should have: the existing file's, or what a new file would get.
// Returns the descriptor, or -1.
int CreateBesides(const std::string& target, const struct stat* existing, std::string* temporaryPath) {
    static std::atomic<unsigned> counter{0};
    const std::string directory = DirectoryOf(target);
    const std::string base = target.substr(target.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = directory + "/." + base + ".globewarp-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        // Mode 0666 lets the process's umask decide, as for any new file.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (existing != nullptr && fchmod(fd, existing->st_mode & 07777) != 0) {
            close(fd);
            unlink(name.c_str());
            return -1;
        }
        *temporaryPath = name;
        return fd;
    }
    return -1;
}

bool ReplaceWith(const std::string& temporaryPath, const std::string& target) {
    return std::rename(temporaryPath.c_str(), target.c_str()) == 0;
}

#endif

} // namespace

bool OpenOutput(const std::string& path, OutputFile* output) {
#if defined(_WIN32)
    switch (ClassifyOutput(path)) {
    case ExistingOutput::kReadOnly: return false; // as a plain open for writing is refused
    case ExistingOutput::kOther: return OpenDirectly(path, output);
    case ExistingOutput::kNone:
    case ExistingOutput::kRegular: break;
    }
    std::string temporaryPath;
    const int fd = CreateBesides(path, &temporaryPath);
    if (fd < 0) return OpenDirectly(path, output);
    output->stream = _fdopen(fd, "wb");
    if (output->stream == nullptr) {
        _close(fd);
        std::remove(temporaryPath.c_str());
        return OpenDirectly(path, output);
    }
    output->path = path;
    output->temporaryPath = temporaryPath;
    return true;
#else
    std::string target;
    if (!ResolveLinks(path, &target) || target.empty() || target.back() == '/') return OpenDirectly(path, output);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return OpenDirectly(path, output);
    // Refused where a plain open for writing would be: a file this caller may not write.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

    std::string temporaryPath;
    const int fd = CreateBesides(target, exists ? &existing : nullptr, &temporaryPath);
    if (fd < 0) return OpenDirectly(path, output);
    output->stream = fdopen(fd, "wb");
    if (output->stream == nullptr) {
        close(fd);
        unlink(temporaryPath.c_str());
        return OpenDirectly(path, output);
    }
    output->path = target;
    output->temporaryPath = temporaryPath;
    return true;
#endif
}

bool CommitOutput(OutputFile* output) {
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (output->temporaryPath.empty()) return closed;
    if (closed && ReplaceWith(output->temporaryPath, output->path)) return true;
    std::remove(output->temporaryPath.c_str());
    return false;
}

void AbandonOutput(OutputFile* output) {
    std::fclose(output->stream);
    output->stream = nullptr;
    if (!output->temporaryPath.empty()) std::remove(output->temporaryPath.c_str());
}

} // namespace globewarp
