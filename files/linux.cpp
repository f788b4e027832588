// The output file on Linux, by its own calls (renameat2, O_TMPFILE, statx,
// /proc): the route of the header, with the output's directory, and the file
// the route was decided on, held by descriptor.

#include "files/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>


namespace globewarp {
namespace {

// The output as found: what is at the name in the output's directory now,
// symbolic links followed.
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

// One of the kernel's fs.protected_* settings. Where it cannot be read, the
// protection is taken to be on, as Debian's systems set it.
int ProtectionSetting(const char* name) {
    const std::string path = std::string("/proc/sys/fs/") + name;
    const int fd = OpenAboveStandardStreams([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return 1;
    char text[16] = {};
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    return length > 0 && text[0] >= '0' && text[0] <= '9' ? std::atoi(text) : 1;
}

// False, with errno set to error.
bool Refuse(int error) {
    errno = error;
    return false;
}

bool IsSticky(const struct stat& directory) { return (directory.st_mode & S_ISVTX) != 0; }

// The kernel's rule for following a symbolic link (fs.protected_symlinks): a
// link in a sticky world-writable directory is followed only by its owner, or
// when the directory's owner owns it too.
bool KernelWouldFollow(const struct stat& directory, const struct stat& link) {
    if (link.st_uid == geteuid() || !IsSticky(directory) || (directory.st_mode & S_IWOTH) == 0 ||
        directory.st_uid == link.st_uid)
        return true;
    return ProtectionSetting("protected_symlinks") == 0;
}

// The kernel's rule for a plain open with O_CREAT of an existing file: in a
// sticky directory, another user's file that the directory's owner does not
// own is refused where the directory is world-writable (a regular file or a
// FIFO only where fs.protected_regular or fs.protected_fifos is on), and, for
// a regular file or a FIFO with its setting at 2, where it is group-writable.
bool KernelWouldRefuseCreatingOpen(const struct stat& directory, const struct stat& file) {
    if (!IsSticky(directory) || file.st_uid == geteuid() || file.st_uid == directory.st_uid) return false;
    const bool regular = S_ISREG(file.st_mode), fifo = S_ISFIFO(file.st_mode);
    const int setting = regular ? ProtectionSetting("protected_regular")
                        : fifo  ? ProtectionSetting("protected_fifos")
                                : 1;
    if (setting == 0) return false;
    if ((directory.st_mode & S_IWOTH) != 0) return true;
    return (regular || fifo) && setting >= 2 && (directory.st_mode & S_IWGRP) != 0;
}

// Whether a directory belongs to a file system of the kernel's own making
// (/proc, /sys), whose links are not paths and whose files are not files.
bool IsKernelFileSystem(int directory) {
    struct statfs status;
    return fstatfs(directory, &status) == 0 && (status.f_type == PROC_SUPER_MAGIC || status.f_type == SYSFS_MAGIC);
}

// Finds the file the output path names, following symbolic links one at a
// time relative to directory descriptors, so that no path longer than one
// link's text is ever handed to the system, and following only the links the
// kernel itself would follow.
// errno as open() would set it: ENOENT for an empty path, EISDIR for one that
// ends in a slash, EACCES for a link the kernel would not follow, ELOOP;
// with noReplace, EEXIST for anything at the name, a link too (as O_EXCL).
// With noFollow, ELOOP for a symbolic link at the name.
bool FindTargetInDirectory(OutputFile* output, Target* target) {
    for (int links = 0; links < 40; ++links) {
        if (fstatat(output->directory, output->name.c_str(), &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
            target->exists = false;
            return errno == ENOENT;
        }
        target->exists = true;
        if (output->noReplace) return Refuse(EEXIST);
        // A descriptor's or a process's link (/dev/stdout, /dev/fd/3) names
        // what the kernel resolves it to, not its text: the kernel opens it.
        if (S_ISLNK(target->status.st_mode) && output->noFollow) return Refuse(ELOOP);
        if (!S_ISLNK(target->status.st_mode) || IsKernelFileSystem(output->directory)) return true;
        struct stat directoryStatus;
        if (fstat(output->directory, &directoryStatus) != 0) return false;
        if (!KernelWouldFollow(directoryStatus, target->status)) return Refuse(EACCES);
        char text[PATH_MAX];
        const ssize_t length = readlinkat(output->directory, output->name.c_str(), text, sizeof text);
        if (length < 0) return false;
        if (length == 0 || std::size_t(length) >= sizeof text) return Refuse(ENAMETOOLONG);
        std::string linkDirectory;
        if (!SplitPath(std::string(text, std::size_t(length)), &linkDirectory, &output->name)) return Refuse(EISDIR);
        if (std::string(text, std::size_t(length)).find('/') != std::string::npos) {
            const int next = OpenDirectory(output->directory, linkDirectory);
            if (next < 0) return false;
            close(output->directory);
            output->directory = next;
        }
    }
    return Refuse(ELOOP);
}

bool FindTarget(const std::string& path, OutputFile* output, Target* target) {
    std::string directory;
    if (!SplitPath(path, &directory, &output->name)) return Refuse(path.empty() ? ENOENT : EISDIR);
    output->directory = OpenDirectory(AT_FDCWD, directory);
    return output->directory >= 0 && FindTargetInDirectory(output, target);
}

// Whether the output's directory is append-only: names may be added to it,
// but none removed or renamed over.
bool IsAppendOnlyDirectory(int directory) {
    struct statx status;
    if (statx(directory, "", AT_EMPTY_PATH, 0, &status) == 0 && (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0)
        return (status.stx_attributes & STATX_ATTR_APPEND) != 0;
    // A file system that does not report the flag through statx.
    const int fd = OpenAboveStandardStreams([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    int flags = 0;
    const bool appendOnly = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    close(fd);
    return appendOnly;
}

bool IsFifo(int directory, const char* name) {
    struct stat status;
    return fstatat(directory, name, &status, 0) == 0 && S_ISFIFO(status.st_mode);
}

// The descriptor, opened with O_NONBLOCK, made blocking as a plain open's
// is, so that a write to a full pipe waits; -1 where it cannot be.
int Blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && ((flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)) return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// Opens an existing file in directory for writing, as a plain blocking open
// ends, without blocking in open() and holding nothing while it waits: a
// FIFO no reader has open refuses an open with O_NONBLOCK (ENXIO), and is
// tried again after a pause, until a reader has it open (one waiting in its
// own open counts), as a plain open would have waited for one.
int OpenToWrite(int directory, const char* name, int flags) {
    for (int pause = 1;; pause = std::min(pause * 2, 50)) {
        const int fd = OpenAboveStandardStreams(
            [&] { return openat(directory, name, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
        if (fd >= 0) return Blocking(fd);
        if (errno != ENXIO) return -1;
        if (!IsFifo(directory, name)) { // a socket, a device with nothing behind it
            errno = ENXIO;
            return -1;
        }
        poll(nullptr, 0, pause);
    }
}

// Opens the existing output for writing as a plain open would, without
// following a link, truncating or creating anything, and only if it is still
// the file that was found. This open is also the permission check: a file
// the caller may not write, an immutable or append-only file, a read-only
// file system all refuse it.
int OpenFoundFile(const OutputFile& output, const struct stat& found) {
    const int fd = OpenToWrite(output.directory, output.name.c_str(), O_NOFOLLOW);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino)) {
        close(fd);
        errno = EBUSY; // another file took the name between the look and the open
        return -1;
    }
    return fd;
}

// Whether this process may rename over and remove others' files in sticky
// directories (CAP_FOWNER), which root may have been denied.
bool MayOverrideStickyDirectories() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// A new file beside an existing one could not stand in for it: it has other
// names, it is mounted there (a bind-mounted file), it is another user's in a
// sticky directory, where only its owner may rename over it, or the directory
// is append-only.
bool MustWriteInPlace(const OutputFile& output, const struct stat& existing, const struct stat& directory) {
    if (existing.st_nlink > 1 || existing.st_dev != directory.st_dev || IsAppendOnlyDirectory(output.directory))
        return true;
    const uid_t me = geteuid();
    return IsSticky(directory) && existing.st_uid != me && directory.st_uid != me && !MayOverrideStickyDirectories();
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

// The names of a file's extended attributes; false where they cannot be
// listed. A file system without them lists none.
bool AttributeNames(int fd, std::vector<std::string>* names) {
    names->clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(std::size_t(size));
        const ssize_t got = size == 0 ? 0 : flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE) return false; // grown meanwhile: ask again
    }
    for (std::size_t at = 0; at < list.size(); at += std::strlen(list.data() + at) + 1)
        names->emplace_back(list.data() + at);
    return true;
}

bool AttributeValue(int fd, const std::string& name, std::vector<char>* value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value->resize(std::size_t(size));
        const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), value->data(), value->size());
        if (got >= 0) {
            value->resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Gives the new file exactly the old one's extended attributes, its access
// control list among them: each of the old one's is copied (or already there,
// as a security label the system gave the new file may be), and any the new
// file got that the old one lacks (a directory's default ACL) is dropped.
// False when that cannot be done: the new file would be less than the old.
bool CopyExtendedAttributes(int from, int to) {
    std::vector<std::string> old, fresh;
    if (!AttributeNames(from, &old) || !AttributeNames(to, &fresh)) return false;
    for (const std::string& name : fresh)
        if (std::find(old.begin(), old.end(), name) == old.end() && fremovexattr(to, name.c_str()) != 0) return false;
    std::vector<char> value, given;
    for (const std::string& name : old) {
        if (!AttributeValue(from, name, &value)) return false;
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
            !(AttributeValue(to, name, &given) && given == value))
            return false;
    }
    return true;
}

// The inode flags a file's owner sets and a plain write keeps (no dump, no
// access times, synchronous writes, no copy on write); the new file gets the
// old one's. False when it cannot.
bool CopyInodeFlags(int from, int to) {
    constexpr int kKept = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_NOCOW_FL;
    int old = 0, fresh = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &old) != 0) return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    if (ioctl(to, FS_IOC_GETFLAGS, &fresh) != 0) return (old & kKept) == 0;
    const int wanted = (fresh & ~kKept) | (old & kKept);
    return wanted == fresh || ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

// Gives the new file the old one's owner, group, mode and extended
// attributes, in that order: a change of owner clears the set-user-ID bits
// the mode then restores, and the ACL set last agrees with the mode's group
// bits, which hold its mask.
bool KeepWhatTheOldFileWas(int old, const struct stat& status, int fresh) {
    struct stat made; // its group may be the directory's (set-group-ID directories, grpid mounts)
    if (fstat(fresh, &made) != 0) return false;
    const bool owned = (made.st_uid == status.st_uid && made.st_gid == status.st_gid) ||
                       fchown(fresh, status.st_uid, status.st_gid) == 0;
    return owned && fchmod(fresh, status.st_mode & 07777) == 0 && CopyExtendedAttributes(old, fresh) &&
           CopyInodeFlags(old, fresh);
}

// The mode once more, after the bytes: a write by a caller without
// CAP_FSETID makes the kernel clear the set-user-ID bit, and the set-group-ID
// bit with group execute, of the new file, which the caller owns and may set
// again. The stream is flushed first, so that no write follows. False when
// the file does not end with the mode.
bool KeepModeAfterWrites(std::FILE* stream, mode_t mode) {
    struct stat now;
    if (std::fflush(stream) != 0 || fstat(fileno(stream), &now) != 0) return false;
    return (now.st_mode & 07777) == mode || fchmod(fileno(stream), mode) == 0;
}

// Whether no other user may open the file for writing, or cut it: it is
// this caller's, and neither its group nor others may write it (with an ACL,
// the group bits are its mask, which bounds every named entry). A file that
// another user could cut is never mapped, for its pages would then raise
// SIGBUS where the bytes are made.
bool NoOneElseMayWrite(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where the tests' build of this route lets a test step in; nothing in the
// library's own.
void NewFileMade([[maybe_unused]] int descriptor) {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gNewOutputFileHook != nullptr) gNewOutputFileHook(descriptor);
#endif
}

void RouteDecided() {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gRouteDecidedHook != nullptr) gRouteDecidedHook();
#endif
}

// Removes the old file from the new file's name once the two are swapped.
int RemoveOldFile(int directory, const char* name) {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gOldFileRemovalFails) {
        errno = EBUSY;
        return -1;
    }
#endif
    return unlinkat(directory, name, 0);
}

void ForgetNewFile(OutputFile* output) {
    if (!output->temporaryName.empty()) unlinkat(output->directory, output->temporaryName.c_str(), 0);
    output->temporaryName.clear();
    output->unnamed = false;
    close(output->descriptor);
    output->descriptor = -1;
}

enum class Created { kYes, kRefused, kFailed };

// Makes the new file beside the output under a random name, private (0600)
// where it is to take an existing file's place, else as any new file would
// be (0666 under the umask). kRefused: this caller may not make files there.
Created CreateNamed(OutputFile* output, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = RandomName();
        int openError = 0;
        bool satLow = false;
        // Read and write: the caller's bytes may be made in its mapping.
        const int fd = OpenAboveStandardStreams(
            [&] {
                const int made = openat(output->directory, candidate.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
                openError = made < 0 ? errno : 0;
                return made;
            },
            &satLow);
        if (fd < 0) {
            if (openError == EEXIST) continue;
            if (openError == 0) unlinkat(output->directory, candidate.c_str(), 0); // made, but not moved
            return openError == EACCES || openError == EPERM ? Created::kRefused : Created::kFailed;
        }
        if (satLow) { // another thread's line may be in it: given up, and made anew
            close(fd);
            unlinkat(output->directory, candidate.c_str(), 0);
            continue;
        }
        output->temporaryName = std::move(candidate);
        output->descriptor = fd;
        return Created::kYes;
    }
    return Created::kFailed;
}

// In an append-only directory no name can be removed or renamed over, so a
// new output is a file with no name, linked in as the output once complete.
// Where the file system cannot make one, the output is made by its name, as
// a plain open would.
Created CreateUnnamed(OutputFile* output) {
    int openError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool satLow = false;
        output->descriptor = OpenAboveStandardStreams(
            [&] {
                const int made = openat(output->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
                openError = made < 0 ? errno : 0;
                return made;
            },
            &satLow);
        if (output->descriptor < 0 || !satLow) break;
        close(output->descriptor); // it sat on a standard stream's number: given up, gone with its last descriptor
        output->descriptor = -1;
    }
    if (output->descriptor >= 0) {
        output->unnamed = true;
        return Created::kYes;
    }
    if (openError != EOPNOTSUPP && openError != EISDIR && openError != EINVAL) return Created::kRefused;
    output->descriptor = OpenAboveStandardStreams([&] {
        return openat(output->directory, output->name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    });
    return output->descriptor >= 0 ? Created::kYes : Created::kRefused;
}

// Hands the opened descriptor over to a stream.
bool StreamOverDescriptor(OutputFile* output) {
    output->stream = fdopen(output->descriptor, "wb");
    if (output->stream == nullptr) return false;
    output->descriptor = -1;
    return true;
}

// The route for an output that is not there yet.
OutputRoute PrepareNewOutput(OutputFile* output) {
    const bool appendOnly = IsAppendOnlyDirectory(output->directory);
    const Created made = appendOnly ? CreateUnnamed(output) : CreateNamed(output, 0666);
    if (made != Created::kYes) return OutputRoute::kRefused;
    NewFileMade(output->descriptor);
    if (appendOnly && !output->unnamed) return OutputRoute::kInPlace; // made by its name
    return StreamOverDescriptor(output) ? OutputRoute::kNewFile : OutputRoute::kRefused;
}

// The route for an existing output, held open from here on: the in-place
// route writes this very descriptor, and a replace is given what it holds
// and, before the rename, compared with what is at the name then.
OutputRoute PrepareExistingOutput(OutputFile* output, const struct stat& found) {
    struct stat directory;
    if (S_ISDIR(found.st_mode)) {
        errno = EISDIR;
        return OutputRoute::kRefused;
    }
    if (fstat(output->directory, &directory) != 0) return OutputRoute::kRefused;
    if (!S_ISLNK(found.st_mode) && KernelWouldRefuseCreatingOpen(directory, found)) {
        errno = EACCES;
        return OutputRoute::kRefused;
    }
    if (S_ISLNK(found.st_mode)) { // a link of the kernel's own: what it opens is written
        output->existing = OpenToWrite(output->directory, output->name.c_str(), 0);
        return output->existing >= 0 ? OutputRoute::kInPlace : OutputRoute::kRefused;
    }
    output->existing = OpenFoundFile(*output, found);
    if (output->existing < 0) return OutputRoute::kRefused;
    if (!S_ISREG(found.st_mode) || MustWriteInPlace(*output, found, directory) ||
        IsKernelFileSystem(output->directory))
        return OutputRoute::kInPlace;
    switch (CreateNamed(output, 0600)) {
    case Created::kYes: break;
    case Created::kRefused: return OutputRoute::kInPlace; // no new file may be made here: the file itself is written
    case Created::kFailed: return OutputRoute::kRefused;
    }
    NewFileMade(output->descriptor);
    if (!KeepWhatTheOldFileWas(output->existing, found, output->descriptor)) {
        ForgetNewFile(output); // a new file cannot be what the old one was
        return OutputRoute::kInPlace;
    }
    output->replacing = true; // the old file stays held, so that no other file can take its inode number
    output->keptMode = found.st_mode & 07777;
    output->replacedDevice = found.st_dev;
    output->replacedInode = found.st_ino;
    return StreamOverDescriptor(output) ? OutputRoute::kNewFile : OutputRoute::kRefused;
}

// Whether what is at name in the output's directory is the file the route
// was decided on.
bool IsDecidedFile(const OutputFile& output, const char* name) {
    struct stat now;
    return fstatat(output.directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == output.replacedDevice &&
           now.st_ino == output.replacedInode;
}

// The name is not what the route was decided on: EEXIST where a file
// appeared at a name that was free, EBUSY where the decided file is no
// longer there.
Committed Changed(const OutputFile& output) {
    errno = output.replacing ? EBUSY : EEXIST;
    return Committed::kOutputChanged;
}

// Puts the complete new file at the output's name, over the file the route
// was decided on or where nothing was, never over anything that has appeared
// there meanwhile. A replace swaps the two names in one step and then looks
// at what came out: anything but the decided file is swapped back.
// *oldLeft: the old file is still at the new file's name.
Committed MoveIntoPlace(const OutputFile& output, bool* oldLeft) {
    const char* from = output.temporaryName.c_str();
    const char* to = output.name.c_str();
    const int flags = output.replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(output.directory, from, output.directory, to, flags) == 0) {
        if (!output.replacing) return Committed::kDone;
        // The new file is in place: that is done, whatever becomes of the
        // old one, whose removal is tried again when the output goes.
        if (IsDecidedFile(output, from)) {
            if (RemoveOldFile(output.directory, from) != 0) *oldLeft = true;
            return Committed::kDone;
        }
        renameat2(output.directory, from, output.directory, to, RENAME_EXCHANGE);
        return Changed(output);
    }
    if (errno == EEXIST || (errno == ENOENT && output.replacing)) return Changed(output);
    if (errno != EINVAL && errno != ENOSYS) return Committed::kFailed;
    // A file system that can neither swap nor refuse to replace. A second
    // name refuses to replace as such a rename would; where there are no
    // hard links either, the name is checked just before.
    if (!output.replacing) {
        if (linkat(output.directory, from, output.directory, to, 0) == 0) {
            unlinkat(output.directory, from, 0);
            return Committed::kDone;
        }
        if (errno == EEXIST) return Changed(output);
    }
    struct stat now;
    const bool unchanged = output.replacing ? IsDecidedFile(output, to)
                                            : fstatat(output.directory, to, &now, AT_SYMLINK_NOFOLLOW) != 0 &&
                                                  errno == ENOENT;
    if (!unchanged) return Changed(output);
    return renameat(output.directory, from, output.directory, to) == 0 ? Committed::kDone : Committed::kFailed;
}

// Links the unnamed new file in as the output.
bool LinkIntoPlace(const OutputFile& output, int fd) {
    if (linkat(fd, "", output.directory, output.name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Linking by descriptor needs a privilege; the process's own view of the
    // descriptor needs none.
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), output.directory, output.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Reserves the blocks of [0, length) of fd: 0, or the system's error number.
// Mode 0, for a new file: posix_fallocate, which also gives the file that
// length (and where the file system has no fallocate, the C library may
// write a byte into each block instead); else fallocate with that mode.
int ReserveBlocks(int fd, int mode, int64_t length) {
#if defined(GLOBEWARP_TEST_HOOKS)
    if (gFallocateUnsupported) return EOPNOTSUPP;
#endif
    for (;;) {
        const int error = mode == 0 ? posix_fallocate(fd, 0, off_t(length))
                                    : (fallocate(fd, mode, 0, off_t(length)) == 0 ? 0 : errno);
        if (error != EINTR) return error;
    }
}

struct Range {
    int64_t from, to;
};

// Extents whose bytes cannot be written over in their own blocks: not yet
// placed, compressed, or shared with another file (a write takes new ones).
constexpr uint32_t kNotOverwritable =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_SHARED;

// The holes of [0, length) of a file: where it has no blocks. Found by the
// file system's map of the file's extents, its pending writes placed first;
// where there is no such map, the file's block count must show that it has
// none. False (EOPNOTSUPP) where that cannot be told, or where its extents
// cannot be written over in place.
bool FindHoles(int fd, const struct stat& status, int64_t length, std::vector<Range>* holes) {
    constexpr uint32_t kExtents = 64;
    std::vector<uint8_t> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    int64_t known = 0; // [0, known) is sorted into blocks and holes
    while (known < length) {
        std::fill(buffer.begin(), buffer.end(), uint8_t(0));
        map->fm_start = uint64_t(known);
        map->fm_length = uint64_t(length - known);
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return known == 0 && int64_t(status.st_blocks) * 512 >= int64_t(status.st_size) ? true : Refuse(EOPNOTSUPP);
        if (map->fm_mapped_extents == 0) break; // the rest is a hole
        bool last = false;
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & kNotOverwritable) != 0) return Refuse(EOPNOTSUPP);
            const int64_t start = int64_t(extent.fe_logical);
            if (start > known) holes->push_back({known, std::min(start, length)});
            known = std::max(known, start + int64_t(extent.fe_length));
            last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
        }
        if (last) break;
    }
    if (known < length) holes->push_back({known, length});
    return true;
}

bool WriteZeros(int fd, Range range) {
    static const char kZeros[64 * 1024] = {};
    while (range.from < range.to) {
        const std::size_t chunk = std::size_t(std::min<int64_t>(range.to - range.from, int64_t(sizeof kZeros)));
        const ssize_t written = pwrite(fd, kZeros, chunk, off_t(range.from));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written == 0 ? Refuse(ENOSPC) : false;
        range.from += written;
    }
    return true;
}

// [0, size) of a file written in place must be blocks of its own before its
// first byte is written over: a full disk would otherwise stop the write
// half way, the old bytes lost. fallocate reserves them, the file's length
// kept. Where the file system has none (ext2, some network file systems),
// the holes below the old end are written with the zeros they read as, and
// a longer file's tail with zeros past the old end, which is cut back where
// that fails: no old byte is touched. The bytes then written over blocks
// the file already has need no more, where the file system writes over a
// block in place (one without fallocate copies none on write). False, with
// errno (ENOSPC, or EOPNOTSUPP where the file's holes cannot be found), and
// the old bytes as they were, where the room is not there.
bool RoomForInPlace(int fd, const struct stat& status, int64_t size) {
    const int reserved = ReserveBlocks(fd, FALLOC_FL_KEEP_SIZE, size);
    if (reserved == 0) return true;
    if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG || reserved == EIO) return Refuse(reserved);
    const int64_t old = status.st_size;
    std::vector<Range> holes;
    if (!FindHoles(fd, status, std::min(size, old), &holes)) return false;
    for (const Range& hole : holes)
        if (!WriteZeros(fd, hole)) return false;
    if (size <= old || WriteZeros(fd, {old, size})) return true;
    const int error = errno;
    if (ftruncate(fd, off_t(old)) != 0) {} // the zeros past the old end go; nothing else was there
    return Refuse(error);
}

} // namespace

#if defined(GLOBEWARP_TEST_HOOKS)
void (*gNewOutputFileHook)(int descriptor) = nullptr;
void (*gRouteDecidedHook)() = nullptr;
bool gFallocateUnsupported = false;
bool gOldFileRemovalFails = false;
#endif

StandardStreamPlaceholders::StandardStreamPlaceholders() {
    if (fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1) return;
    // Each open takes the lowest free number: a closed stream's, until none
    // is. A symbolic link's own O_PATH descriptor: reading or writing it
    // fails, and so does opening it again as /dev/stdout or /proc/self/fd/1,
    // so that such a path names no file while the stream is closed.
    for (int i = 0; i < 3; ++i) {
        int placeholder = open("/proc/self", O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (placeholder < 0) placeholder = open("/", O_PATH | O_CLOEXEC); // no /proc: opened again, a directory
        if (placeholder < 0) return;
        if (placeholder > 2) {
            close(placeholder);
            return;
        }
        held_[placeholder] = placeholder;
    }
}

StandardStreamPlaceholders::~StandardStreamPlaceholders() {
    const int error = errno;
    for (int fd : held_)
        if (fd >= 0) close(fd);
    errno = error;
}

int OpenToRead(const char* path) {
    const int fd = OpenAboveStandardStreams([&] { return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        // Opened without waiting, a FIFO reads as ended until a writer comes:
        // the wait a plain open makes for one is made here, until the first
        // has written or gone (which the system tells only once one came).
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
    }
    return Blocking(fd);
}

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

int LastSystemError() { return errno; }

void ClearSystemError() { errno = 0; }

int KeepAboveStandardStreams(int fd, bool* satLow) {
    const bool low = fd >= 0 && fd <= 2;
    if (satLow != nullptr) *satLow = low;
    if (!low) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

namespace {

// The route for the output found at its name.
OutputRoute PrepareFoundOutput(OutputFile* output, const Target& target) {
    const OutputRoute route = target.exists ? PrepareExistingOutput(output, target.status) : PrepareNewOutput(output);
    if (route != OutputRoute::kRefused) RouteDecided();
    return route;
}

} // namespace

OutputFile::~OutputFile() {
    if (mapping != nullptr) munmap(mapping, mappedSize);
    if (stream != nullptr) std::fclose(stream);
    if (descriptor >= 0) close(descriptor);
    if (existing >= 0) close(existing);
    if (!temporaryName.empty()) unlinkat(directory, temporaryName.c_str(), 0);
    if (directory >= 0) close(directory);
}

OutputRoute PrepareOutput(const SystemChar* outputPath, OutputFile* output) {
    if (outputPath == nullptr) return OutputRoute::kRefused;
    Target target;
    if (!FindTarget(outputPath, output, &target)) return OutputRoute::kRefused;
    return PrepareFoundOutput(output, target);
}

OutputRoute PrepareOutputAt(int directory, const char* name, OutputFile* output) {
    output->name = name;
    if (output->name.empty()) {
        errno = ENOENT;
        return OutputRoute::kRefused;
    }
    // A descriptor of the directory's own, which the caller may close meanwhile.
    output->directory = OpenDirectory(directory, ".");
    Target target;
    if (output->directory < 0 || !FindTargetInDirectory(output, &target)) return OutputRoute::kRefused;
    return PrepareFoundOutput(output, target);
}

bool MayGrowTo(int64_t size) {
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || uint64_t(size) <= limit.rlim_cur)
        return true;
    errno = EFBIG;
    return false;
}

bool WriteAtOffset(int fd, std::size_t offset, const void* bytes, std::size_t size) {
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = pwrite(fd, from, size, off_t(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC; // no room, as a write that makes no progress says
            return false;
        }
        from += written;
        offset += std::size_t(written);
        size -= std::size_t(written);
    }
    return true;
}

bool OpenPreparedInPlace(OutputFile* output) {
    if (output->descriptor < 0) { // the file held since the route was decided
        output->descriptor = output->existing;
        output->existing = -1;
    }
    // Written from its start, whatever moved the offset while the file may
    // have sat on a standard stream's number (see OpenAboveStandardStreams);
    // a FIFO or a terminal has no offset.
    const int error = errno;
    lseek(output->descriptor, 0, SEEK_SET);
    errno = error;
    return StreamOverDescriptor(output);
}

Mapped MapNewFile(OutputFile* output, std::size_t size, uint8_t** block) {
    const int fd = fileno(output->stream);
    if (!output->unnamed && !NoOneElseMayWrite(fd)) return Mapped::kNo;
    const int reserved = ReserveBlocks(fd, 0, int64_t(size));
    if (reserved == EOPNOTSUPP || reserved == ENOSYS) return Mapped::kNo;
    if (reserved != 0) {
        errno = reserved;
        return Mapped::kFailed;
    }
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return Mapped::kNo; // the stream writes over the reserved blocks instead
    output->mapping = mapping;
    output->mappedSize = size;
    *block = static_cast<uint8_t*>(mapping);
    return Mapped::kYes;
}

bool UnmapNewFile(OutputFile* output) {
    // MS_ASYNC: the mapped pages are the file's own, as written bytes are;
    // like the stream's route, this one does not wait for the disk.
    const bool synced = msync(output->mapping, output->mappedSize, MS_ASYNC) == 0;
    const int error = errno;
    const bool unmapped = munmap(output->mapping, output->mappedSize) == 0;
    output->mapping = nullptr;
    if (!synced) errno = error;
    return synced && unmapped;
}

bool ReserveRoom(OutputFile* output, int64_t size) {
    struct stat status;
    if (!output->temporaryName.empty() || output->unnamed || fstat(fileno(output->stream), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return true;
    // A regular file written in place (it may be the input) is not emptied
    // first: it is written over from its start and cut to the picture's
    // length at the end, once its room is known to be there, so that a file
    // size limit or a full disk leaves it as it was.
    if (!MayGrowTo(size)) return false;
    if (size > 0 && !RoomForInPlace(fileno(output->stream), status, size)) return false;
    output->trimTo = size;
    return true;
}

Committed CommitOutput(OutputFile* output) {
    std::FILE* stream = output->stream;
    output->stream = nullptr;
    if (output->unnamed) {
        const bool flushed = std::fflush(stream) == 0;
        const bool linked = flushed && LinkIntoPlace(*output, fileno(stream));
        const bool appeared = flushed && !linked && errno == EEXIST;
        const bool closed = std::fclose(stream) == 0;
        output->unnamed = false;
        if (appeared) {
            errno = EEXIST;
            return Committed::kOutputChanged;
        }
        return linked && closed ? Committed::kDone : Committed::kFailed;
    }
    const bool trimmed =
        output->trimTo < 0 || (std::fflush(stream) == 0 && ftruncate(fileno(stream), off_t(output->trimTo)) == 0);
    const bool moded = !output->replacing || KeepModeAfterWrites(stream, output->keptMode);
    const bool closed = std::fclose(stream) == 0;
    if (output->temporaryName.empty()) return closed && trimmed ? Committed::kDone : Committed::kFailed;
    if (!closed || !moded) return Committed::kFailed;
    bool oldLeft = false;
    const Committed moved = MoveIntoPlace(*output, &oldLeft);
    if (moved == Committed::kDone && !oldLeft) output->temporaryName.clear(); // nothing left to remove
    return moved;
}

} // namespace globewarp
