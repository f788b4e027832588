// The tool's dealings with streams: pictures read from and written to pipes,
// terminals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "picture_bytes.h"

namespace globewarp_cli {

// Standard output and standard error carry bytes as they are, on every system.
void UseBinaryStandardStreams();

bool StandardErrorIsATerminal();
bool StandardOutputIsATerminal();

// Whether path names the file, pipe or terminal that standard output writes to.
bool IsStandardOutput(const std::filesystem::path& path);

// Opens a file for reading in binary, by its wide name on Windows. Without
// followLink, a name that is a symbolic link is not opened (ELOOP; on
// POSIX systems).
std::FILE* OpenForReading(const std::filesystem::path& path, bool followLink = true);

// Whether path names a FIFO (links followed); never on Windows.
bool IsFifo(const std::filesystem::path& path);

#if !defined(_WIN32)
// Opens the FIFO at path for writing, waiting for a reader as the system
// does, on a descriptor above the standard streams'. Null, with errno set,
// when it cannot be opened, or with *notAFifo when the name no longer is a
// FIFO by the time it is open.
std::FILE* OpenFifoForWriting(const std::filesystem::path& path, bool* notAFifo);
#endif

// The rest of a large file that ReadPicture left being read on threads of
// their own once the headers were in (POSIX systems): the buffer has its
// full size, its first bytes are the headers, and the other bytes are not to
// be touched until Finish. It owns the stream, which Finish closes.
// Destroying one that is pending finishes it.
class BackgroundRead {
public:
    BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;
    ~BackgroundRead();

    bool Pending() const { return reading_ != nullptr; }
    // Waits for the rest: GLOBEWARP_OK, or GLOBEWARP_INPUT_READ with *error
    // the system's errno (0 where the file ended early) and the buffer cut to
    // what was read without a gap. GLOBEWARP_OK when nothing was pending.
    int32_t Finish(int* error);

private:
    friend int32_t ReadPicture(std::FILE*, PictureBytes*, unsigned, BackgroundRead*);
    struct Reading;
    std::unique_ptr<Reading> reading_;
};

// Reads a whole BMP file from a stream into memory: its headers first, then
// no more than they say the file holds (the pixel block at its offset), so
// that an endless or hostile stream is refused once its headers are read.
// GLOBEWARP_OK; GLOBEWARP_INPUT_READ for a stream that fails (errno) or ends
// early (errno 0), with what it gave in file; GLOBEWARP_UNSUPPORTED for
// headers the library refuses; GLOBEWARP_NO_MEMORY. A PNG or JPEG file
// (told by its first bytes) is read to its end, up to 1 GiB.
//
// A large regular file is read on up to threads threads at once, by its
// offsets, so a stream whose descriptor may have been read from before
// (standard input) is to be given one thread. Given later, such a read is
// left under way on threads of their own, its stream with it, and
// GLOBEWARP_OK returned once the headers are in: later->Finish() completes
// it, while the caller does other work.
int32_t ReadPicture(std::FILE* in, PictureBytes* file, unsigned threads = 1, BackgroundRead* later = nullptr);

// Writes every byte and flushes; false, with errno set, when the stream
// refused them.
bool WriteAll(std::FILE* out, const PictureBytes& bytes);

} // namespace globewarp_cli
