#include "entry/output_file.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <atomic>
#  include <cerrno>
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

#if !defined(_WIN32)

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

#endif

} // namespace

bool OpenOutput(const std::string& path, OutputFile* output) {
#if defined(_WIN32)
    return OpenDirectly(path, output);
#else
    std::string target;
    if (!ResolveLinks(path, &target) || target.empty() || target.back() == '/') return OpenDirectly(path, output);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return OpenDirectly(path, output);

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
    if (closed && std::rename(output->temporaryPath.c_str(), output->path.c_str()) == 0) return true;
    std::remove(output->temporaryPath.c_str());
    return false;
}

void AbandonOutput(OutputFile* output) {
    std::fclose(output->stream);
    output->stream = nullptr;
    if (!output->temporaryPath.empty()) std::remove(output->temporaryPath.c_str());
}

} // namespace globewarp
