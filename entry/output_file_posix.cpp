// The output file on Linux and other POSIX systems: the route of the header,
// with the output's directory held by descriptor.

#include "entry/output_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "entry/narrow_path.h"

namespace globewarp {
namespace {

// The output as found: the directory that holds it, its name there, and what
// is there now, symbolic links followed.
struct Target {
    bool exists = false;
    struct stat status;
};

// Splits at the last slash; false when nothing follows it (a directory).
bool SplitPath(const std::string& path, std::string* directory, std::string* name) {
    const std::size_t slash = path.find_last_of('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    *directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return !name->empty();
}

int OpenDirectory(int at, const std::string& path) {
    return OpenAboveStandardStreams([&] { return openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// Finds the file the output path names, following symbolic links one at a
// time relative to directory descriptors, so that no path longer than one
// link's text is ever handed to the system.
bool FindTarget(const std::string& path, OutputFile* output, Target* target) {
    std::string directory;
    if (!SplitPath(path, &directory, &output->name)) return false;
    output->directory = OpenDirectory(AT_FDCWD, directory);
    if (output->directory < 0) return false;
    for (int links = 0; links < 40; ++links) {
        if (fstatat(output->directory, output->name.c_str(), &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
            target->exists = false;
            return errno == ENOENT;
        }
        target->exists = true;
        if (!S_ISLNK(target->status.st_mode)) return true;
        char text[PATH_MAX];
        const ssize_t length = readlinkat(output->directory, output->name.c_str(), text, sizeof text);
        if (length <= 0 || std::size_t(length) >= sizeof text) return false;
        std::string linkDirectory;
        if (!SplitPath(std::string(text, std::size_t(length)), &linkDirectory, &output->name)) return false;
        if (std::string(text, std::size_t(length)).find('/') != std::string::npos) {
            const int next = OpenDirectory(output->directory, linkDirectory);
            if (next < 0) return false;
            close(output->directory);
            output->directory = next;
        }
    }
    return false; // a loop of links
}

// Whether a plain open for writing would be refused: the caller may not write
// the file, or a regular file is immutable or append-only. (Only a regular
// file is opened to ask: opening a FIFO or a device may act on it.)
bool WriteWouldBeRefused(const OutputFile& output, const struct stat& existing) {
    if (faccessat(output.directory, output.name.c_str(), W_OK, AT_EACCESS) != 0) return true;
    if (!S_ISREG(existing.st_mode)) return false;
    const int fd = OpenAboveStandardStreams([&] {
        return openat(output.directory, output.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    });
    if (fd < 0) return false;
    int flags = 0;
    const bool fixed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    close(fd);
    return fixed;
}

// A new file beside an existing one could not stand in for it: it has other
// names, or it is another user's in a sticky directory, where only its owner
// may rename over it.
bool MustWriteInPlace(const OutputFile& output, const struct stat& existing) {
    if (existing.st_nlink > 1) return true;
    struct stat directory;
    if (fstat(output.directory, &directory) != 0) return true;
    const uid_t me = geteuid();
    return (directory.st_mode & S_ISVTX) != 0 && me != 0 && existing.st_uid != me && directory.st_uid != me;
}

// A short name that others cannot guess: ".gw" and ten random letters or digits.
std::string RandomName() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[10];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        // No random source: the clock and the address of a local still vary.
        const uint64_t mix = uint64_t(std::time(nullptr)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uintptr_t(&random));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 6));
    }
    std::string name = ".gw";
    for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
    return name;
}

enum class Created { kYes, kInPlaceInstead, kFailed };

// Makes the new file beside the output, with the mode, owner and group it is
// to have, before any byte goes in. A new file is made private (0600) and
// then given an existing file's mode; a file for a new output gets what any
// new file would (0666 under the umask).
Created CreateBeside(const Target& target, OutputFile* output) {
    const mode_t mode = target.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = RandomName();
        int openError = 0;
        const int fd = OpenAboveStandardStreams([&] {
            const int made = openat(output->directory, candidate.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
            openError = made < 0 ? errno : 0;
            return made;
        });
        if (fd < 0) {
            if (openError == EEXIST) continue;
            if (openError == 0) unlinkat(output->directory, candidate.c_str(), 0); // made, but not moved
            return openError == EACCES || openError == EPERM ? Created::kInPlaceInstead : Created::kFailed;
        }
        output->temporaryName = std::move(candidate);
        output->descriptor = fd;
        if (gNewOutputFileHook != nullptr) gNewOutputFileHook(output->descriptor);
        if (!target.exists) return Created::kYes;
        const struct stat& old = target.status;
        const bool kept = (old.st_uid == geteuid() && old.st_gid == getegid()) ||
                          fchown(output->descriptor, old.st_uid, old.st_gid) == 0;
        if (kept && fchmod(output->descriptor, old.st_mode & 07777) == 0) return Created::kYes;
        // The new file cannot be what the old one was.
        unlinkat(output->directory, output->temporaryName.c_str(), 0);
        output->temporaryName.clear();
        close(output->descriptor);
        output->descriptor = -1;
        return Created::kInPlaceInstead;
    }
    return Created::kFailed;
}

bool OpenInPlace(OutputFile* output) {
    output->descriptor = OpenAboveStandardStreams([&] {
        return openat(output->directory, output->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                      0666);
    });
    return output->descriptor >= 0;
}

// Hands the opened descriptor over to a stream.
bool StreamOverDescriptor(OutputFile* output) {
    output->stream = fdopen(output->descriptor, "wb");
    if (output->stream == nullptr) return false;
    output->descriptor = -1;
    return true;
}

} // namespace

void (*gNewOutputFileHook)(int descriptor) = nullptr;

QuietWriteSignals::QuietWriteSignals() {
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    sigpending(&pendingBefore_);
    pthread_sigmask(SIG_BLOCK, &quiet, &previousMask_);
}

QuietWriteSignals::~QuietWriteSignals() {
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        if (!sigismember(&pending, signal) || sigismember(&pendingBefore_, signal)) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec now{0, 0};
        sigtimedwait(&one, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

int KeepAboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

OutputFile::~OutputFile() {
    if (stream != nullptr) std::fclose(stream);
    if (descriptor >= 0) close(descriptor);
    if (!temporaryName.empty()) unlinkat(directory, temporaryName.c_str(), 0);
    if (directory >= 0) close(directory);
}

OutputRoute PrepareOutput(const GlobeWarpChar* outputPath, OutputFile* output) {
    const std::optional<std::string> path = NarrowPath(outputPath);
    if (!path) return OutputRoute::kRefused;
    Target target;
    if (!FindTarget(*path, output, &target)) return OutputRoute::kRefused;
    if (target.exists && S_ISDIR(target.status.st_mode)) return OutputRoute::kRefused;
    if (target.exists && WriteWouldBeRefused(*output, target.status)) return OutputRoute::kRefused;
    if (target.exists && (!S_ISREG(target.status.st_mode) || MustWriteInPlace(*output, target.status)))
        return OutputRoute::kInPlace;
    switch (CreateBeside(target, output)) {
    case Created::kYes: break;
    case Created::kInPlaceInstead: return OutputRoute::kInPlace;
    case Created::kFailed: return OutputRoute::kRefused;
    }
    return StreamOverDescriptor(output) ? OutputRoute::kNewFile : OutputRoute::kRefused;
}

bool OpenPreparedInPlace(OutputFile* output) { return OpenInPlace(output) && StreamOverDescriptor(output); }

bool CommitOutput(OutputFile* output) {
    const bool closed = std::fclose(output->stream) == 0;
    output->stream = nullptr;
    if (output->temporaryName.empty()) return closed;
    const bool replaced =
        closed && renameat(output->directory, output->temporaryName.c_str(), output->directory, output->name.c_str()) == 0;
    if (replaced) output->temporaryName.clear(); // nothing left to remove
    return replaced;
}

} // namespace globewarp
