// Files as the tool tells them apart and shows them: by identity, not
// spelling, and by a name that can never act on a terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace globewarp_cli {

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

// A name within one directory as the system compares it: exactly on Linux,
// without case on Windows.
std::filesystem::path::string_type NameKey(const std::filesystem::path& name);

// Windows: the arguments with * and ? in their last part replaced by the
// names they match, in order (an argument that matches nothing is kept);
// the shell does this elsewhere.
std::vector<std::filesystem::path> ExpandWildcards(const std::vector<std::filesystem::path>& args);

} // namespace globewarp_cli
