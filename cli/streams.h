// The tool's dealings with streams: pictures read from and written to pipes,
// terminals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "formats/picture_formats.h"
#include "names.h"
#include "picture_bytes.h"

namespace globewarp_cli {

// Standard output and standard error carry bytes as they are, on every system.
void UseBinaryStandardStreams();

// Whether a standard stream (stdout, stderr) writes to a terminal.
bool IsATerminal(std::FILE* stream);

// What is at an output's name, as one look at it tells, for the tool to
// decide on the output once, before its input is read.
struct OutputLook {
    bool exists = false;         // anything is at the name: a file, a FIFO, a link, one that leads nowhere too
    bool fifo = false;           // a FIFO (links followed)
    bool stream = false;         // neither a regular file nor a directory: a FIFO, a device, a terminal
    bool standardOutput = false; // the file, pipe or terminal standard output writes to (where asked)
    std::optional<FileIdentity> identity; // of what the name leads to, links followed; none where nothing is
};

// Looks at path once: one lstat, and a stat more for a link (on Windows the
// system's own calls); with againstStandardOutput, standard output's
// descriptor is compared with what is there too.
OutputLook LookAtOutput(const std::filesystem::path& path, bool againstStandardOutput);

// Opens a file for reading in binary, by its wide name on Windows. Without
// followLink, a name that is a symbolic link is not opened (ELOOP; on
// POSIX systems).
std::FILE* OpenForReading(const std::filesystem::path& path, bool followLink = true);

#if !defined(_WIN32)
// Opens the FIFO at path for writing, waiting for a reader as the system
// does, on a descriptor above the standard streams'. Null, with errno set,
// when it cannot be opened, or with *notAFifo when the name no longer is a
// FIFO by the time it is open. With a directory's descriptor (0 or above),
// path is one name in that directory, and a link at it is not followed
// (ELOOP).
std::FILE* OpenFifoForWriting(const std::filesystem::path& path, bool* notAFifo, int directory = -1);
#endif

// The rest of a large file that ReadToHeadersEnd left being read on threads
// of their own (POSIX systems): the buffer has its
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
    friend int32_t ReadToHeadersEnd(std::FILE*, int64_t, std::size_t, unsigned, PictureBytes*, BackgroundRead*);
    struct Reading;
    std::unique_ptr<Reading> reading_;
};

// A picture is read from its stream in two steps, so that what its first
// bytes say decides the rest once: ReadHead, then ReadToEnd or, on a stream
// that may hold more pictures, ReadToFileEnd (PNG, JPEG), or ReadToHeadersEnd
// (BMP).

// Reads a picture's first bytes into file: a BMP file's headers, fewer where
// the stream ends first. *length: the length of the regular file it reads
// from its place on, or -1 for a pipe, a device or a terminal, whose length
// no one tells.
// GLOBEWARP_OK, or GLOBEWARP_INPUT_READ where the stream failed (errno).
int32_t ReadHead(std::FILE* in, PictureBytes* file, int64_t* length);

// Reads the rest of a PNG or JPEG file, whose first bytes are in file, to
// its end, up to 1 GiB (a longer one: GLOBEWARP_INPUT_READ, errno EFBIG);
// known: its length as ReadHead told it. GLOBEWARP_OK, GLOBEWARP_INPUT_READ
// (errno) or GLOBEWARP_NO_MEMORY.
int32_t ReadToEnd(std::FILE* in, int64_t known, PictureBytes* file);

// Reads the rest of a PNG or JPEG file (format), whose first bytes are in
// file, from a stream that may hold further files after it: no further than
// its end, found as its bytes come in (BytesBeforeTheEnd), up to 1 GiB (a
// longer one: GLOBEWARP_INPUT_READ, errno EFBIG). A file whose end cannot be
// told, or that the stream ends first, is left as read, for its decoder to
// tell what is wrong with it. GLOBEWARP_OK, GLOBEWARP_INPUT_READ (errno) or
// GLOBEWARP_NO_MEMORY.
int32_t ReadToFileEnd(std::FILE* in, globewarp_formats::Format format, PictureBytes* file);

// Whether a stream has ended before another byte, that byte left to be read
// next. A stream that fails is not ended: its read tells of it.
bool StreamEnded(std::FILE* in);

// Reads the rest of a BMP file whose headers are in file (ReadHead's), no
// further than the `whole` bytes they claim (its pixel block's end), so that
// an endless or hostile stream costs no more than its headers promise;
// known: its length as ReadHead told it. GLOBEWARP_OK; GLOBEWARP_INPUT_READ
// for a stream that fails (errno) or ends early (errno 0), with what it gave
// in file; GLOBEWARP_NO_MEMORY.
//
// A large regular file is read on up to threads threads at once, by its
// offsets, so a stream whose descriptor may have been read from before
// (standard input) is to be given one thread. Given later, such a read is
// left under way on threads of their own, its stream with it, and
// GLOBEWARP_OK returned at once: later->Finish() completes it, while the
// caller does other work.
int32_t ReadToHeadersEnd(std::FILE* in, int64_t known, std::size_t whole, unsigned threads, PictureBytes* file,
                         BackgroundRead* later = nullptr);

// Writes every byte and flushes; false, with errno set, when the stream
// refused them.
bool WriteAll(std::FILE* out, const PictureBytes& bytes);

} // namespace globewarp_cli
