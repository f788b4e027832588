#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#  include <windows.h>

#  include "windows_names.h"
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace globewarp_cli {
namespace fs = std::filesystem;

// Compared in the system's own characters, which need no conversion that a
// name could fail.
bool IsPictureName(const fs::path& path) {
    const fs::path::string_type extension = path.extension().native();
    for (const char* known : {".bmp", ".png", ".jpg", ".jpeg"}) {
        std::size_t i = 0;
        for (; known[i] != '\0' && i < extension.size(); ++i) {
            const auto c = extension[i];
            if (c != known[i] && !(c >= 'A' && c <= 'Z' && c - 'A' + 'a' == known[i])) break;
        }
        if (known[i] == '\0' && i == extension.size()) return true;
    }
    return false;
}

namespace {

constexpr const char* kLinkNotFollowed = "a symbolic link: not followed in a directory walk";
constexpr const char* kLinkNow = "a symbolic link now: not followed in a directory walk";

// What one walk is after, and what it found so far.
struct Walk {
    bool recursive;
    const std::optional<FileIdentity>& notWalked;
    WalkFound* found;
    void Skip(const fs::path& path, const std::string& reason) const { found->notes.push_back({path, reason, false}); }
    void Fail(const fs::path& path, const std::string& reason) const { found->notes.push_back({path, reason, true}); }
};

} // namespace

#if !defined(_WIN32)

Descriptor::~Descriptor() {
    if (descriptor_ >= 0) close(descriptor_);
}

namespace {

FileIdentity IdentityIn(const struct stat& status) { return {uint64_t(status.st_dev), uint64_t(status.st_ino)}; }

// Opens one name in the directory open at `at` as a directory, following no
// link (ELOOP). Every open of a walk is of one name relative to a directory
// it holds, so O_NOFOLLOW covers every part of the path: openat2's
// RESOLVE_NO_SYMLINKS would add nothing.
// Linux refuses a link to a directory with ENOTDIR then: a look at the name
// tells it as the link it is.
int OpenOneDirectory(int at, const char* name) {
    const int descriptor = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (descriptor < 0 && errno == ENOTDIR)
        errno = fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
    return descriptor;
}

// The identity of the directory open at descriptor, where it is the one
// expected; else it is closed and -1 returned.
int KeptIfItIs(int descriptor, const FileIdentity& expected) {
    struct stat status;
    if (fstat(descriptor, &status) == 0 && IdentityIn(status) == expected) return descriptor;
    close(descriptor);
    return -1;
}

// Why a walked directory could not be opened, errno as its open left it.
std::string DirectoryFailure(int error) {
    return error == ELOOP ? kLinkNow : std::string("cannot read the directory: ") + std::strerror(error);
}

void WalkOpen(int descriptor, const std::shared_ptr<const WalkedDirectory>& here, const fs::path& relative,
              const Walk& walk);

// Walks the directory `name` in the one open at parent, as the walk saw it
// (seen): opened without following a link, and only where it is still the
// directory seen.
void WalkBelow(int parent, const char* name, const struct stat& seen, const std::shared_ptr<const WalkedDirectory>& here,
               const fs::path& relative, const Walk& walk) {
    const fs::path path = here->path / name;
    int descriptor = OpenOneDirectory(parent, name);
    if (descriptor < 0) return walk.Fail(path, DirectoryFailure(errno));
    descriptor = KeptIfItIs(descriptor, IdentityIn(seen));
    if (descriptor < 0) return walk.Fail(path, "replaced while it was walked: not read");
    const auto below = std::make_shared<const WalkedDirectory>(WalkedDirectory{here, path, IdentityIn(seen)});
    WalkOpen(descriptor, below, relative / name, walk);
}

// Walks the directory open at descriptor, which it takes: each entry looked
// at as it is (fstatat, no link followed), a directory below walked by
// descriptor too. The descriptors held at once are one per level below the
// top.
void WalkOpen(int descriptor, const std::shared_ptr<const WalkedDirectory>& here, const fs::path& relative,
              const Walk& walk) {
    DIR* listing = fdopendir(descriptor);
    if (listing == nullptr) {
        walk.Fail(here->path, DirectoryFailure(errno));
        close(descriptor);
        return;
    }
    struct dirent* entry = nullptr;
    for (errno = 0; (entry = readdir(listing)) != nullptr; errno = 0) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const bool picture = IsPictureName(name);
        struct stat status;
        if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (picture) walk.Fail(here->path / name, std::string("cannot be looked at: ") + std::strerror(errno));
        } else if (S_ISLNK(status.st_mode)) {
            if (picture || walk.recursive) walk.Skip(here->path / name, kLinkNotFollowed);
        } else if (S_ISDIR(status.st_mode)) {
            if (!walk.recursive) walk.found->directoriesPassed = true;
            else if (walk.notWalked != IdentityIn(status)) WalkBelow(dirfd(listing), name, status, here, relative, walk);
        } else if (picture && S_ISREG(status.st_mode)) {
            walk.found->pictures.push_back({here, relative / name, IdentityIn(status)});
        } else if (picture) {
            walk.Skip(here->path / name, "not a regular file");
        }
    }
    if (errno != 0) walk.Fail(here->path, DirectoryFailure(errno));
    closedir(listing);
}

// Opens a walked directory again, step by step from its top.
int OpenWalked(const WalkedDirectory& directory, std::string* refusal) {
    int descriptor = -1;
    if (directory.parent == nullptr) {
        descriptor = OpenNamedDirectory(directory.path);
    } else {
        const int parent = OpenWalked(*directory.parent, refusal);
        if (parent < 0) return -1;
        descriptor = OpenOneDirectory(parent, directory.path.filename().c_str());
        const int error = errno;
        close(parent);
        errno = error;
    }
    if (descriptor < 0) {
        *refusal = Shown(directory.path) + ": " + DirectoryFailure(errno);
        return -1;
    }
    descriptor = KeptIfItIs(descriptor, directory.identity);
    if (descriptor < 0) *refusal = Shown(directory.path) + ": not the directory the walk saw: not read";
    return descriptor;
}

} // namespace

int OpenNamedDirectory(const fs::path& path) {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
}

HeldDescriptor OpenWalkedDirectory(const WalkedDirectory& directory, std::string* refusal) {
    const int descriptor = OpenWalked(directory, refusal);
    return descriptor < 0 ? nullptr : std::make_shared<const Descriptor>(descriptor);
}

std::FILE* OpenWalkedFile(int directory, const fs::path& name, const FileIdentity& seen, std::string* refusal) {
    const int descriptor = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ELOOP) *refusal = kLinkNow;
        return nullptr;
    }
    // Not waiting for a FIFO or a device that took the name: what is open
    // is read only where it is the file the walk saw.
    struct stat status;
    const int flags = fcntl(descriptor, F_GETFL);
    const bool looked = flags >= 0 && fstat(descriptor, &status) == 0;
    std::FILE* stream = nullptr;
    if (looked && !S_ISREG(status.st_mode)) *refusal = "not a regular file now: not read";
    else if (looked && IdentityIn(status) != seen) *refusal = "not the file the walk saw: not read";
    else if (looked && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) stream = fdopen(descriptor, "rb");
    if (stream == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}

HeldDescriptor OpenOutputDirectory(const HeldPlace& place, std::string* refusal) {
    const std::string cannotWrite = "cannot write " + Shown(place.basePath / place.below / place.name) + ": ";
    if (place.base == nullptr || place.base->get() < 0) {
        *refusal = cannotWrite + Shown(place.basePath) + ": " + std::strerror(place.baseError);
        return nullptr;
    }
    if (place.below.empty()) return place.base;
    fs::path reached = place.basePath;
    int at = place.base->get(), opened = -1;
    for (const fs::path& part : place.below) {
        reached /= part;
        int next = -1;
        if (mkdirat(at, part.c_str(), 0777) == 0 || errno == EEXIST) next = OpenOneDirectory(at, part.c_str());
        const int error = errno;
        if (opened >= 0) close(opened);
        if (next < 0) {
            *refusal = cannotWrite + Shown(reached) +
                       (error == ELOOP ? " is a symbolic link: not followed" : std::string(": ") + std::strerror(error));
            return nullptr;
        }
        at = opened = next;
    }
    return std::make_shared<const Descriptor>(opened);
}

#else

Descriptor::~Descriptor() = default;

namespace {

// Whether Windows opens the name as something else than the entry listed:
// a device's name (aux.bmp) reaches the device, and one that ends in a dot
// or a space reaches the name without them.
bool UnreachableByName(const fs::path& name) {
    const std::wstring text = name.native();
    if (!text.empty() && (text.back() == L'.' || text.back() == L' ')) return true;
    return globewarp_support::IsDeviceName(text);
}

// Whether the entry name in directory, a name Windows does not open as
// listed, is a directory: told by its full path after \\?\, which takes the
// name as it is, where the path itself would reach the device or another
// name (and so would making it absolute).
bool IsDirectoryAsListed(const fs::path& directory, const fs::path& name) {
    std::error_code error;
    const std::wstring full = fs::absolute(directory, error).native();
    const bool given = full.rfind(L"\\\\?\\", 0) == 0;
    if (error || (!given && full.rfind(L"\\\\", 0) == 0)) return false; // a network path's verbatim form differs
    const std::wstring verbatim =
        (given ? L"" : L"\\\\?\\") + full + (full.ends_with(L'\\') ? L"" : L"\\") + name.native();
    const DWORD attributes = GetFileAttributesW(verbatim.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The name as Windows would open it: without the dots and spaces it strips.
fs::path Stripped(const fs::path& name) {
    std::wstring text = name.native();
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
    return text;
}

void WalkPaths(const std::shared_ptr<const WalkedDirectory>& here, const fs::path& relative, const Walk& walk) {
    std::error_code error;
    fs::directory_iterator it(here->path, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const fs::path name = entry.path().filename();
        const bool picture = IsPictureName(Stripped(name));
        std::error_code kind;
        const bool unreachable = UnreachableByName(name);
        if (picture && unreachable) {
            walk.Skip(entry.path(), "a name Windows does not open as listed (a device's, or one ending in a dot or "
                                    "space): not warped");
        } else if (unreachable && IsDirectoryAsListed(here->path, name)) {
            // Nothing below it can be reached by its path.
            if (!walk.recursive) walk.found->directoriesPassed = true;
            else walk.Skip(entry.path(), "a directory Windows does not open as listed (a device's name, or one "
                                         "ending in a dot or space): not walked");
        } else if (entry.is_symlink(kind)) {
            if (picture || walk.recursive) walk.Skip(entry.path(), kLinkNotFollowed);
        } else if (entry.is_directory(kind)) {
            if (!walk.recursive) walk.found->directoriesPassed = true;
            else if (!(walk.notWalked && IdentityOf(entry.path()) == walk.notWalked))
                WalkPaths(std::make_shared<const WalkedDirectory>(WalkedDirectory{here, entry.path(), {}}),
                          relative / name, walk);
        } else if (!picture) {
        } else if (entry.is_regular_file(kind)) {
            walk.found->pictures.push_back({here, relative / name, std::nullopt});
        } else if (kind) {
            walk.Fail(entry.path(), "cannot be looked at: " + kind.message());
        } else {
            walk.Skip(entry.path(), "not a regular file");
        }
    }
    if (error) walk.Fail(here->path, "cannot read the directory: " + error.message());
}

} // namespace

#endif

void WalkDirectory(const fs::path& top, bool recursive, const std::optional<FileIdentity>& notWalked,
                   WalkFound* found) {
    const Walk walk{recursive, notWalked, found};
#if defined(_WIN32)
    WalkPaths(std::make_shared<const WalkedDirectory>(WalkedDirectory{nullptr, top, {}}), fs::path(), walk);
#else
    const int descriptor = OpenNamedDirectory(top);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        walk.Fail(top, DirectoryFailure(errno));
        if (descriptor >= 0) close(descriptor);
        return;
    }
    WalkOpen(descriptor, std::make_shared<const WalkedDirectory>(WalkedDirectory{nullptr, top, IdentityIn(status)}),
             fs::path(), walk);
#endif
    std::sort(found->pictures.begin(), found->pictures.end(),
              [](const WalkedFile& a, const WalkedFile& b) { return a.Path() < b.Path(); });
    std::stable_sort(found->notes.begin(), found->notes.end(),
                     [](const WalkNote& a, const WalkNote& b) { return a.path < b.path; });
}

} // namespace globewarp_cli
