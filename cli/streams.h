// The tool's dealings with its standard streams and scratch files: pictures
// through pipes, the library's line moved to standard error, terminals.
#pragma once

#include <cstdio>
#include <filesystem>

namespace globewarp_cli {

// Standard output and standard error carry bytes as they are, on every system.
void UseBinaryStandardStreams();

bool StandardErrorIsATerminal();

// Whether path names the file, pipe or terminal that standard output writes to.
bool IsStandardOutput(const std::filesystem::path& path);

// A new empty file of the tool's own in the system's temporary directory.
// Empty path when none can be made.
std::filesystem::path MakeScratchFile();

// Copies all of from into the file at to, or the file at from into to.
bool CopyStreamToFile(std::FILE* from, const std::filesystem::path& to);
bool CopyFileToStream(const std::filesystem::path& from, std::FILE* to);

// While it lives, what is written to standard output goes where descriptor
// target points (standard error, or nowhere for a negative target); the
// original standard output is at Original().
class StandardOutputMoved {
public:
    explicit StandardOutputMoved(int target);
    ~StandardOutputMoved();
    StandardOutputMoved(const StandardOutputMoved&) = delete;
    StandardOutputMoved& operator=(const StandardOutputMoved&) = delete;
    std::FILE* Original() const { return original_; }

private:
    int saved_ = -1;
    std::FILE* original_ = nullptr;
};

} // namespace globewarp_cli
