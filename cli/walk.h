// The batch form's directory walk, and the places it found reached again
// without a name looked up anew: on POSIX systems each directory is opened
// relative to the one held, following no link at any level, and each file
// and output relative to its directory; on Windows by path.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "names.h"

namespace globewarp_cli {

// Whether the name ends in .bmp, .png, .jpg or .jpeg, in any case.
bool IsPictureName(const std::filesystem::path& path);

// An open descriptor (POSIX systems), closed with its last holder.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};
using HeldDescriptor = std::shared_ptr<const Descriptor>;

// A directory the walk went through: the top, by the name given on the
// command line, or one met in its parent, by its one name there. A job opens
// its directory again by these steps when it starts, each checked against
// the identity seen, rather than the walk holding a descriptor for each
// directory, which a large tree would run out of (RLIMIT_NOFILE).
struct WalkedDirectory {
    std::shared_ptr<const WalkedDirectory> parent; // none: the top
    std::filesystem::path path;                    // the top's as given; below it, the parent's and the name
    FileIdentity identity;                         // as the walk saw it (POSIX systems)
};

// A picture the walk found: a regular file with a picture name.
struct WalkedFile {
    std::shared_ptr<const WalkedDirectory> directory;
    std::filesystem::path relative;       // from the top: its place under -o
    std::optional<FileIdentity> identity; // as the walk saw it (POSIX systems)
    std::filesystem::path Path() const { return directory->path / relative.filename(); }
};

// An entry the walk did not take, and why: a skip, told and counted, or a
// failure of the run (a directory that cannot be read, an entry that cannot
// be looked at).
struct WalkNote {
    std::filesystem::path path;
    std::string reason;
    bool failed = false;
};

struct WalkFound {
    std::vector<WalkedFile> pictures; // in a stable order
    std::vector<WalkNote> notes;
    bool directoriesPassed = false; // directories met without recursive
};

// Walks the directory top (named on the command line: a link to it is
// followed), and with recursive the directories below it, for picture files.
// A symbolic link met inside is not followed, to a file or a directory, as
// find does without -L, and is told (a link with a picture name; with
// recursive any, which might have led to a directory); an entry with a
// picture name that is not a regular file is told too. The directory whose
// identity is notWalked (the output directory, inside the tree) is passed.
void WalkDirectory(const std::filesystem::path& top, bool recursive, const std::optional<FileIdentity>& notWalked,
                   WalkFound* found);

// Where a walked job's output goes, reached without a path looked up again:
// a name in the walked input's own directory (--in-place), or in a directory
// below the output directory, which the run holds open (-o, made where
// missing). On POSIX systems; on Windows the output's path is written.
struct HeldPlace {
    std::shared_ptr<const WalkedDirectory> walked; // --in-place: the input's directory
    HeldDescriptor base;                           // -o: the output directory, held for the run
    int baseError = 0;                             // errno of its open, where it could not be opened
    std::filesystem::path basePath;                // its name, as given
    std::filesystem::path below;                   // -o: the directories under it, one name each
    std::filesystem::path name;                    // the output's one name in its directory
    HeldDescriptor directory;                      // open once the job has started
};

#if !defined(_WIN32)
// Opens the directory given on the command line (links followed, as named).
// -1, with errno, where it cannot be.
int OpenNamedDirectory(const std::filesystem::path& path);

// Opens a walked directory again by the steps the walk took: its top by the
// name given, each directory below it by its one name, following no link;
// each checked against the identity the walk saw. Null, with *refusal
// (words that follow the input's name), where a step cannot be taken.
HeldDescriptor OpenWalkedDirectory(const WalkedDirectory& directory, std::string* refusal);

// Opens the walked file `name` in the directory open at `directory` for
// reading, following no link, and only where it is the regular file the
// walk saw. Null, with *refusal and errno, where it is not.
std::FILE* OpenWalkedFile(int directory, const std::filesystem::path& name, const FileIdentity& seen,
                          std::string* refusal);

// Opens the directory an output goes to below the held output directory,
// each directory under it made where missing and opened by its one name,
// following no link (the output directory itself where there are none).
// Null, with *refusal, where a step cannot be taken.
HeldDescriptor OpenOutputDirectory(const HeldPlace& place, std::string* refusal);
#endif

} // namespace globewarp_cli
