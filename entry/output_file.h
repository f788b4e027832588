// Opening and committing the output so that a failed or interrupted write
// never leaves a half-written file at the output path.
//
// The picture is written to a new file in the output's directory and renamed
// over the output path only once every byte is written: whatever was at the
// path stays as it was until then. Where that cannot be done (the output is a
// device or a FIFO, or no file can be made beside it) the path is written
// directly.
#pragma once

#include <cstdio>
#include <string>

namespace globewarp {

struct OutputFile {
    std::FILE* stream = nullptr;
    std::string path;          // where the picture ends up (a link resolved)
    std::string temporaryPath; // empty when writing the path directly
};

// Opens a stream for the picture. False when neither a file beside the output
// nor the output itself can be opened.
bool OpenOutput(const std::string& path, OutputFile* output);

// Closes the stream and, on a replace, renames the new file into place. False,
// with the new file removed, if the close or rename failed.
bool CommitOutput(OutputFile* output);

// Closes the stream and removes the new file; the output path is untouched
// (except when written directly).
void AbandonOutput(OutputFile* output);

} // namespace globewarp
