// Opening and committing the output so that a failed or interrupted write
// never leaves a half-written file at the output path, the file keeps what it
// was (its mode, owner, group, other names, ACL, extended attributes and
// flags; on Windows its attributes), and the file written is the one the
// route was decided on.
//
// The route is decided once, before a byte is written, and the file it was
// decided on is held from then on. An output the caller could not open for
// writing (a read-only, immutable or append-only file, a directory, a file a
// plain open would refuse) is refused. A regular file is replaced through a
// new file beside it, put in its place once every byte is written, and only
// if the name still holds that file. Where a new file could not keep what the
// old one had (another owner or group this caller cannot give, other hard
// links, attributes it cannot copy, another user's file in a sticky
// directory, a directory this caller may not create files in, or one that is
// append-only; on Windows another program's handle that does not share
// deletion, or a name that leads to a file of another name, as a Unix link
// does under Wine) or the output is not a regular file (a device, a FIFO),
// the existing file is written in place, as a plain open would, once it has
// room for the whole output. Anything else that stops the new file (a full
// disk, no inode left) is a failure, and the output stays as it was. With
// noReplace, only a name that holds nothing is written: the decision refuses
// anything there, and the commit never puts the new file over a file that
// appeared meanwhile.
//
// errno says why where the route refused: EISDIR for a directory, ENOENT for
// an empty name, EEXIST for a file at a name that was free (or, with
// noReplace, at any name), EBUSY where the name no longer holds the file the
// route was decided on (another writer replaced or removed it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "globewarp/globe_warp.h"
#include "support/write_errors.h"

#if !defined(_WIN32)
#  include <signal.h>
#  include <sys/types.h>
#endif

namespace globewarp {

// A path as the system opens it: bytes on Linux, as the kernel takes them;
// UTF-16 on Windows, whose files are opened by their wide names.
#if defined(_WIN32)
using SystemChar = wchar_t;
#else
using SystemChar = char;
#endif
using SystemPath = std::basic_string<SystemChar>;

// One owner of everything an output holds open: its stream (or, before the
// stream exists, its descriptor), the new file beside the output, the
// existing file the route was decided on and, on Linux, the output's
// directory. Whatever is still held when it goes is released, and a new file
// not yet put in place is removed.
struct OutputFile {
    std::FILE* stream = nullptr;
    int descriptor = -1; // the new or opened file, until stream owns it
#if defined(_WIN32)
    std::wstring name;          // the output's full path
    std::wstring replacedName;  // on a replace, the old file's full path by its own name, as its directory lists it
    std::wstring temporaryName; // the new file's path; empty when written in place
    // The file the route was decided on, held open: for writing when it is
    // written in place, for its attributes alone when it is to be replaced.
    void* held = nullptr;
    bool replacing = false;     // the new file replaces an existing file, held above
    bool identified = false;    // the held file has the identity below (a device has none)
    bool noReplace = false;     // only a name that holds nothing is written
    bool noFollow = false;      // a symbolic link at the name is refused, not written through
    uint32_t volumeSerial = 0;
    uint64_t fileIndex = 0;
    bool newIdentified = false; // the new file beside has the identity below, told when it was made
    uint32_t newVolumeSerial = 0;
    uint64_t newFileIndex = 0;
#else
    int directory = -1;        // the output's directory
    std::string name;          // the output's name in directory
    std::string temporaryName; // the new file's name there; empty when written in place or unnamed
    bool unnamed = false;      // the new file has no name: it is linked in as name once complete
    int existing = -1;         // the existing output, held from the decision to the end
    int64_t trimTo = -1;       // a file written in place over its old bytes: its length at the end
    bool replacing = false;    // the new file replaces the file found at name, which was this one:
    dev_t replacedDevice = 0;
    ino_t replacedInode = 0;
    mode_t keptMode = 0;       // the replaced file's mode, given again once the bytes are written
    bool noReplace = false;    // only a name that holds nothing is written
    bool noFollow = false;     // a symbolic link at the name is refused (ELOOP), not followed
    void* mapping = nullptr;   // the new file's bytes, mapped (MapNewFile), until UnmapNewFile
    std::size_t mappedSize = 0;
#endif

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// Opening the output by the route above, in two steps, for a caller that may
// write a new file while it still reads its input (which may be the output
// itself): PrepareOutput decides the route and, for a new file, makes it and
// opens its stream; a file to be written in place is opened and held, and
// not changed until OpenPreparedInPlace and the write. kRefused: nothing was
// written, the output is refused or cannot be opened.
enum class OutputRoute { kRefused, kNewFile, kInPlace };
OutputRoute PrepareOutput(const SystemChar* path, OutputFile* output); // null: no name, refused
// output->noReplace and noFollow are set before, where wanted.
bool OpenPreparedInPlace(OutputFile* output);

#if !defined(_WIN32)
// PrepareOutput for the output name (one name, no slash) in the directory
// open at directory (AT_FDCWD: the current one), which is never looked up
// by a name again.
OutputRoute PrepareOutputAt(int directory, const char* name, OutputFile* output);

// Whether a file may grow to size bytes under the file size limit (EFBIG
// where not), so that a write past it fails before it could raise SIGXFSZ on
// a thread that does not block it.
bool MayGrowTo(int64_t size);

// Writes size bytes at offset of the file open at fd, from any thread: true
// once every byte is written, else false with errno (ENOSPC, ...).
bool WriteAtOffset(int fd, std::size_t offset, const void* bytes, std::size_t size);
#endif

// Before the first byte: makes sure the output has room for size bytes where
// that can be known (a file size limit, a full disk), so that a file written
// in place is not left half-written for want of it. False, with errno set and
// nothing written, when it has not.
bool ReserveRoom(OutputFile* output, int64_t size);

// For a new file (kNewFile, size above 0): reserves the file's size's blocks
// and maps them writable, shared, so that the bytes are made in the file
// itself. A file's pages are only ever mapped once its blocks are reserved:
// otherwise a full disk would raise SIGBUS at the first byte stored. kNo
// where the file system cannot reserve blocks or the system refuses the
// mapping: the bytes then go through a block of memory and the stream.
// kFailed, with errno, where the blocks cannot be had (a full disk, a file
// size limit); the new file is then removed with the output.
enum class Mapped { kYes, kNo, kFailed };
Mapped MapNewFile(OutputFile* output, std::size_t size, uint8_t** block);

// Hands the mapped bytes to the file as written bytes are (the system writes
// both back in its own time; neither route waits for the disk) and unmaps
// them. False, with errno, where the system refused.
bool UnmapNewFile(OutputFile* output);

// Closes the stream and, on a replace, puts the new file in place of the
// output, only if the output's name still holds the file the route was
// decided on (kOutputChanged otherwise, with nothing written there). On any
// failure the new file is removed.
enum class Committed { kDone, kOutputChanged, kFailed };
Committed CommitOutput(OutputFile* output);

// The errno of what the system refused last: errno itself, and on Windows,
// where the system's own calls leave errno alone, their last error in errno's
// terms where errno is 0. ClearSystemError starts a call with neither set.
int LastSystemError();
void ClearSystemError();

// fd itself when it is 3 or above, else a close-on-exec copy numbered 3 or
// above (fd is closed), so that a file never keeps a standard stream's
// number; *satLow (where given) says which.
int KeepAboveStandardStreams(int fd, bool* satLow = nullptr);

#if !defined(_WIN32)
// While it lives, each of descriptors 0-2 that is closed holds a placeholder:
// an O_PATH descriptor, through which nothing can be read or written. The
// placeholders are closed at the end, errno kept.
class StandardStreamPlaceholders {
public:
    StandardStreamPlaceholders();
    ~StandardStreamPlaceholders();
    StandardStreamPlaceholders(const StandardStreamPlaceholders&) = delete;
    StandardStreamPlaceholders& operator=(const StandardStreamPlaceholders&) = delete;

private:
    int held_[3] = {-1, -1, -1};
};

// Opens with open(), which must not block, and keeps the descriptor above
// the standard streams, taking no lock.
//
// Where a standard stream is closed, a file opened would take its number,
// and whatever another thread writes there (a printf on a closed standard
// output) would land in the file. So the closed numbers hold placeholders
// while open() runs, and the file gets a number above them. A placeholder is
// released by close(), though, and a library call on another thread may get
// that number between its own placeholders and its open: the descriptor is
// then moved above 2 at once, *satLow tells, and what sat there is dealt
// with where the file is used. A new output file that sat there is given up
// (its name removed) and made anew, so nothing written through the low
// number reaches an output; an existing file written in place is written
// from its start and cut to its length, over anything that landed meanwhile.
// A FIFO or a device cannot be rewritten: for it, a host thread would have
// to write to the closed stream's number in the instant two library calls
// hand it on. Nothing is held while a FIFO's other end is waited for (see
// OpenToRead and the opens of files/linux.cpp): every open that could wait
// is made with O_NONBLOCK, and the wait has no descriptor of this kind.
template <class Open>
int OpenAboveStandardStreams(Open open, bool* satLow = nullptr) {
    const StandardStreamPlaceholders placeholders;
    return KeepAboveStandardStreams(open(), satLow);
}

// Opens a file for reading as a plain blocking open would (a FIFO: once a
// writer has come and written or gone), close-on-exec and above the
// standard streams, without blocking in open() itself.
int OpenToRead(const char* path);

// While it lives, SIGPIPE and SIGXFSZ are blocked on the calling thread, so a
// write to a closed pipe or past the file-size limit fails instead of ending
// the process; one such signal that the writes raised is consumed at the end.
class QuietWriteSignals {
public:
    QuietWriteSignals();
    ~QuietWriteSignals();
    QuietWriteSignals(const QuietWriteSignals&) = delete;
    QuietWriteSignals& operator=(const QuietWriteSignals&) = delete;

private:
    sigset_t previousMask_;
    sigset_t pendingBefore_;
};

#  if defined(GLOBEWARP_TEST_HOOKS)
// Only in the tests' build of this route: called with the new file's
// descriptor as soon as it is made, and once a route other than kRefused is
// decided; and, while gFallocateUnsupported is set, every reservation of
// blocks fails as on a file system without fallocate (EOPNOTSUPP).
extern void (*gNewOutputFileHook)(int descriptor);
extern void (*gRouteDecidedHook)();
extern bool gFallocateUnsupported;
// While set, the removal of the old file after a replace's swap fails
// (EBUSY), as it may on a file system that refuses it for a moment.
extern bool gOldFileRemovalFails;
#  endif
#else
// Whether Windows opens path as it is written (support/windows_names.h):
// false, with errno EINVAL, for a name it maps to a device (but the device
// asked for by its own name) or one with a part that ends in a dot or a
// space, which it strips. Inputs and outputs alike are refused so.
bool TakenAsWritten(const wchar_t* path);
#endif
#if defined(_WIN32) && defined(GLOBEWARP_TEST_HOOKS)
// Only in the tests' build of this route: where set, the bytes the volume
// has room for when a file written in place is made longer, and the call
// that stands in for ReplaceFileW (a BOOL, with the last error set).
extern int64_t (*gRoomLeftHook)();
extern int (*gReplaceFileHook)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
#endif

// The status of CommitOutput's result: GLOBEWARP_OK; GLOBEWARP_OUTPUT_OPEN
// where another file has taken the output's name, which is left alone
// (errno EEXIST or EBUSY, as above); GLOBEWARP_OUTPUT_WRITE.
inline int32_t CommitStatus(OutputFile* output) {
    switch (CommitOutput(output)) {
    case Committed::kDone: return GLOBEWARP_OK;
    case Committed::kOutputChanged: return GLOBEWARP_OUTPUT_OPEN;
    case Committed::kFailed: break;
    }
    return GLOBEWARP_OUTPUT_WRITE;
}

// Writes a whole output of size bytes by its prepared route: a file to be
// written in place is opened, its room made sure of, write(stream) puts every
// byte through the stream (false when one failed), and the output is
// committed, so that the path holds either what it held before or all of the
// new bytes. GLOBEWARP_OK, GLOBEWARP_OUTPUT_OPEN or GLOBEWARP_OUTPUT_WRITE.
template <class Write>
int32_t WriteByRoute(OutputRoute route, OutputFile* output, int64_t size, Write write) {
    if (route == OutputRoute::kRefused || (route == OutputRoute::kInPlace && !OpenPreparedInPlace(output)))
        return GLOBEWARP_OUTPUT_OPEN;
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    if (!ReserveRoom(output, size)) return GLOBEWARP_OUTPUT_WRITE;
    if (!write(output->stream)) {
        errno = globewarp_support::ErrnoOfFailedWrite(output->stream, errno, uint64_t(size));
        return GLOBEWARP_OUTPUT_WRITE;
    }
    return CommitStatus(output);
}

} // namespace globewarp
