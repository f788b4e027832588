// Files as the tool tells them apart and shows them: by identity, not
// spelling, and by a name that can never act on a terminal.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wtf8.h"

namespace globewarp_cli {

using globewarp_support::DecodeUtf8;
using globewarp_support::Surrogates;
using globewarp_support::Utf8Sequence;
using globewarp_support::WideOfWtf8;
using globewarp_support::Wtf8OfWide;

// A path as it is shown: its UTF-8 text, with control characters, the
// backslash (but for Windows' separator) and bytes that are not UTF-8 written
// as escapes (\n, \t, \\, \x1B), so that no name can move the cursor, clear
// the screen or forge a line of its own.
std::string Shown(const std::filesystem::path& path);

// What makes a file itself whatever its names: device and inode, or on
// Windows the volume's serial number and the file's index.
struct FileIdentity {
    uint64_t volume = 0, file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file path names, links followed; none where nothing is there.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// A name within one directory, or a directory's path, as the system compares
// it: exactly on Linux; on Windows as its file systems do, without case by
// the system's own case folding (CompareStringOrdinal's, which covers every
// script) and without the trailing dots and spaces it strips from each part
// of a path.
struct ComparedName {
    std::filesystem::path::string_type text;
    friend std::weak_ordering operator<=>(const ComparedName& a, const ComparedName& b);
    friend bool operator==(const ComparedName& a, const ComparedName& b) { return (a <=> b) == 0; }
};
ComparedName NameKey(const std::filesystem::path& name);

// The name the file at path has in its directory, as the directory lists it:
// on Windows its long name in its own case, however the path spells it
// (another case, its short name, trailing dots); the path's last part where
// nothing is there, and on Linux.
std::filesystem::path ListedName(const std::filesystem::path& path);

// Windows: the arguments with * and ? in their last part replaced by the
// names they match, in order (an argument that matches nothing is kept);
// the shell does this elsewhere. A pattern matches a name's long form alone,
// without case, as the file system compares names; "*.*" matches names with
// a dot.
std::vector<std::filesystem::path> ExpandWildcards(const std::vector<std::filesystem::path>& args);

// Windows: why path names no file as it is written (support/windows_names.h):
// a name the system keeps for a device, or a part that ends in a dot or a
// space; empty when it does, and on Linux.
std::string NameRefusal(const std::filesystem::path& path);

// Windows: what is wrong with wildcards among the two-path form's arguments,
// where one can only name the INPUT, and one file: a wildcard as the OUTPUT
// (it would pick the file to write over), or one that matches more files (the
// next would be written over as the OUTPUT); empty when nothing is.
std::string TwoPathWildcardProblem(const std::vector<std::filesystem::path>& args);


} // namespace globewarp_cli
