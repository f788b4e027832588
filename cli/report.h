// What the tool writes beside the pictures: lines on standard error, each
// written whole and never into the middle of the progress line, and lines on
// standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace globewarp_cli {

// The library's words for a status (GlobeWarpStatusText), as a part of the
// tool's line: "Not enough memory." as "not enough memory".
std::string StatusWords(int32_t status);

// "globewarp: LINE" on standard error, the progress line cleared first.
void Say(const std::string& line);

// A line on a standard stream (-v's). False, with errno set, when the stream
// refused it: standard output's refusal is said once on standard error and
// fails the run, and a pipe whose reader has gone stops the tool as SIGPIPE
// would.
bool PrintLine(const std::string& line, std::FILE* to);

// Whether standard output refused a line.
bool StandardOutputFailed();

// "done of total, files a second, time left" on one terminal line, redrawn
// at most ten times a second, while standard error is a terminal.
class Progress {
public:
    explicit Progress(std::size_t total);
    ~Progress(); // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void FileDone();
};

} // namespace globewarp_cli
