#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>
#if !defined(_WIN32)
#  include <system_error>
#  include <thread>
#endif

#include <globewarp/globe_warp.h>

#include "formats/picture_formats.h"
#include "parallel.h"
#include "signals.h"
#include "write_errors.h"

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace globewarp_cli {
using globewarp_formats::kBmpHeadersSize;
void UseBinaryStandardStreams() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

bool IsATerminal(std::FILE* stream) {
#if defined(_WIN32)
    // _isatty holds every character device for one, NUL too: a console is
    // what has a console mode.
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(HANDLE(_get_osfhandle(_fileno(stream))), &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

OutputLook LookAtOutput(const std::filesystem::path& path, bool againstStandardOutput) {
    OutputLook look;
#if defined(_WIN32)
    std::error_code error;
    const std::filesystem::file_status named = std::filesystem::symlink_status(path, error);
    look.exists = !error && std::filesystem::exists(named);
    if (!look.exists) return look;
    const std::filesystem::file_status led =
        std::filesystem::is_symlink(named) ? std::filesystem::status(path, error) : named;
    look.stream = !error && std::filesystem::exists(led) && !std::filesystem::is_regular_file(led) &&
                  !std::filesystem::is_directory(led);
    look.identity = IdentityOf(path);
    if (look.identity && againstStandardOutput) {
        BY_HANDLE_FILE_INFORMATION out;
        look.standardOutput = GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out) &&
                              look.identity == FileIdentity{out.dwVolumeSerialNumber,
                                                            uint64_t(out.nFileIndexHigh) << 32 | out.nFileIndexLow};
    }
#else
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return look; // nothing there, or nothing that can be looked at
    look.exists = true;
    if (S_ISLNK(status.st_mode) && stat(path.c_str(), &status) != 0) return look; // a link that leads nowhere
    look.identity = FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
    look.fifo = S_ISFIFO(status.st_mode);
    look.stream = !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
    struct stat out;
    look.standardOutput = againstStandardOutput && fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == status.st_dev &&
                          out.st_ino == status.st_ino;
#endif
    return look;
}

std::FILE* OpenForReading(const std::filesystem::path& path, bool followLink) {
#if defined(_WIN32)
    (void)followLink;
    return _wfopen(path.c_str(), L"rb");
#else
    if (followLink) return std::fopen(path.c_str(), "rbe");
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = fdopen(descriptor, "rb");
    if (stream == nullptr) close(descriptor);
    return stream;
#endif
}

#if !defined(_WIN32)
std::FILE* OpenFifoForWriting(const std::filesystem::path& path, bool* notAFifo, int directory) {
    *notAFifo = false;
    int descriptor = directory < 0 ? open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)
                                   : openat(directory, path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (descriptor < 0) return nullptr;
    if (descriptor <= STDERR_FILENO) { // a closed standard stream's number: its lines must not land here
        const int above = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        close(descriptor);
        errno = error;
        if (above < 0) return nullptr;
        descriptor = above;
    }
    struct stat status;
    std::FILE* stream = nullptr;
    if (fstat(descriptor, &status) == 0 && !S_ISFIFO(status.st_mode)) {
        *notAFifo = true; // another file took the name meanwhile: it is not written this way
    } else {
        stream = fdopen(descriptor, "wb");
    }
    if (stream == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return stream;
}
#endif

namespace {

// The length of the regular file a stream reads, from the stream's place in
// it on (the rest of a stream of pictures), or -1 for a pipe, a device or a
// terminal, whose length is not known before its end.
int64_t RegularFileLength(std::FILE* in) {
#if defined(_WIN32)
    struct _stat64 status;
    if (_fstat64(_fileno(in), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
    const int64_t at = _ftelli64(in);
#else
    struct stat status;
    if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    const int64_t at = int64_t(ftello(in));
#endif
    return at > 0 && at <= int64_t(status.st_size) ? int64_t(status.st_size) - at : int64_t(status.st_size);
}

// A PNG or JPEG file's length is told by no header: it is read to its end,
// up to kMostCodedBytes.
constexpr std::size_t kMostCodedBytes = std::size_t(1) << 30;

} // namespace

int32_t ReadToEnd(std::FILE* in, int64_t known, PictureBytes* file) {
    for (std::size_t have = file->size();;) {
        const std::size_t wanted = known > int64_t(have) ? std::size_t(std::min<int64_t>(known, kMostCodedBytes) + 1)
                                                         : std::max(2 * have, have + (std::size_t(1) << 20));
        const std::size_t next = std::min(kMostCodedBytes + 1, std::max(wanted, have + 1));
        try {
            file->resize(next);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return GLOBEWARP_NO_MEMORY;
        }
        const std::size_t got = std::fread(file->data() + have, 1, next - have, in);
        have += got;
        if (have < next) {
            file->resize(have);
            return std::ferror(in) ? GLOBEWARP_INPUT_READ : GLOBEWARP_OK;
        }
        if (have > kMostCodedBytes) {
            errno = EFBIG;
            return GLOBEWARP_INPUT_READ;
        }
    }
}

int32_t ReadToFileEnd(std::FILE* in, globewarp_formats::Format format, PictureBytes* file) {
    globewarp_formats::EndSearch search;
    for (std::size_t have = file->size();;) {
        const std::size_t more = globewarp_formats::BytesBeforeTheEnd(format, file->data(), have, &search);
        if (more == 0 || more == globewarp_formats::kNoEnd) return GLOBEWARP_OK;
        if (more > kMostCodedBytes - std::min(have, kMostCodedBytes)) {
            errno = EFBIG;
            return GLOBEWARP_INPUT_READ;
        }
        // The buffer grows with what arrives, so that a chunk that claims
        // much on a stream that gives little costs little.
        const std::size_t step = std::min(more, std::max(have, std::size_t(1) << 20));
        try {
            file->resize(have + step);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return GLOBEWARP_NO_MEMORY;
        }
        const std::size_t got = std::fread(file->data() + have, 1, step, in);
        have += got;
        if (got < step) {
            file->resize(have);
            return std::ferror(in) ? GLOBEWARP_INPUT_READ : GLOBEWARP_OK;
        }
    }
}

bool StreamEnded(std::FILE* in) {
    const int next = std::getc(in);
    if (next == EOF) return !std::ferror(in);
    std::ungetc(next, in);
    return false;
}

namespace {

#if !defined(_WIN32)
// A file this long or longer is read on threads, in chunks of kReadChunk
// bytes: one thread's copies out of the page cache, and the faults of the
// block they fill, are much of a large picture's time.
constexpr std::size_t kParallelRead = std::size_t(2) << 20;
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// Reads bytes [from, to) of the file open at descriptor into the same
// places of block, a chunk a job, on up to threads threads. Returns how many
// bytes from `from` on were read without a gap, to - from when all were; a
// shorter count comes with *error, the first failure's errno, 0 where the
// file ended early (cut short meanwhile), or ECANCELED where a stop came
// first: a chunk is not begun once the tool is to stop, so that a stop waits
// for a chunk at most.
std::size_t ReadInParallel(int descriptor, uint8_t* block, std::size_t from, std::size_t to, unsigned threads,
                           int* error) {
    struct Chunk {
        std::size_t size = 0, got = 0;
        int error = 0;
    };
    std::vector<Chunk> chunks;
    try {
        chunks.resize((to - from + kReadChunk - 1) / kReadChunk);
    } catch (const std::bad_alloc&) {
        *error = ENOMEM;
        return 0;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].size = std::min(kReadChunk, to - from - i * kReadChunk);
    RunInParallel(chunks.size(), threads, [&](std::size_t i) {
        Chunk& chunk = chunks[i];
        const std::size_t start = from + i * kReadChunk;
        if (StopSignal() != 0) chunk.error = ECANCELED;
        while (chunk.got < chunk.size && chunk.error == 0) {
            const ssize_t got =
                pread(descriptor, block + start + chunk.got, chunk.size - chunk.got, off_t(start + chunk.got));
            if (got > 0) chunk.got += std::size_t(got);
            else if (got == 0) break;
            else if (errno != EINTR) {
                chunk.error = errno;
                break;
            }
        }
    });
    std::size_t have = 0;
    *error = 0;
    for (const Chunk& chunk : chunks) {
        have += chunk.got;
        if (chunk.got < chunk.size) {
            *error = chunk.error;
            break;
        }
    }
    return have;
}
#endif

} // namespace

int32_t ReadHead(std::FILE* in, PictureBytes* file, int64_t* length) {
    *length = RegularFileLength(in);
    file->assign(kBmpHeadersSize, 0);
    errno = 0;
    file->resize(std::fread(file->data(), 1, kBmpHeadersSize, in));
    return std::ferror(in) ? GLOBEWARP_INPUT_READ : GLOBEWARP_OK;
}

int32_t ReadToHeadersEnd(std::FILE* in, int64_t known, std::size_t whole, unsigned threads, PictureBytes* file,
                         BackgroundRead* later) {
    // The buffer grows with what arrives, so that headers that promise much
    // on a stream that gives little cost little; a regular file's length is
    // known, and its buffer is had at once.
    const std::size_t first = known > 0 ? std::size_t(std::min<int64_t>(known, int64_t(whole))) : 0;
#if !defined(_WIN32)
    if (threads > 1 && first == whole && whole >= kParallelRead) {
        try {
            file->resize(whole);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return GLOBEWARP_NO_MEMORY;
        }
        if (later != nullptr) {
            // One processor is left to the caller, who works meanwhile.
            try {
                later->reading_ = std::make_unique<BackgroundRead::Reading>(in, file, std::max(1u, threads - 1));
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                return GLOBEWARP_NO_MEMORY;
            }
            return GLOBEWARP_OK;
        }
        int error = 0;
        const std::size_t got = ReadInParallel(fileno(in), file->data(), kBmpHeadersSize, whole, threads, &error);
        if (got == whole - kBmpHeadersSize) return GLOBEWARP_OK;
        file->resize(kBmpHeadersSize + got);
        errno = error;
        return GLOBEWARP_INPUT_READ;
    }
#else
    (void)threads;
    (void)later;
#endif
    for (std::size_t have = kBmpHeadersSize; have < whole;) {
        const std::size_t next = std::min(whole, std::max({first, 2 * have, have + (std::size_t(1) << 20)}));
        try {
            file->resize(next);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return GLOBEWARP_NO_MEMORY;
        } catch (const std::length_error&) { // more than a vector can hold
            errno = ENOMEM;
            return GLOBEWARP_NO_MEMORY;
        }
        const std::size_t got = std::fread(file->data() + have, 1, next - have, in);
        if (got < next - have) {
            file->resize(have + got);
            return GLOBEWARP_INPUT_READ;
        }
        have = next;
    }
    return GLOBEWARP_OK;
}

#if !defined(_WIN32)
// The rest of a file being read: on a thread of its own, which shares it
// with threads - 1 others. It owns the stream from then on.
struct BackgroundRead::Reading {
    std::FILE* stream;
    PictureBytes* file;
    std::size_t got = 0;
    int error = 0;
    std::thread reader;

    Reading(std::FILE* in, PictureBytes* bytes, unsigned threads) : stream(in), file(bytes) {
        try {
            reader = std::thread([this, threads] { Read(threads); });
        } catch (const std::system_error&) {
            Read(threads); // no thread to be had: read now, on threads as many as there are
        }
    }
    void Read(unsigned threads) {
        got = ReadInParallel(fileno(stream), file->data(), kBmpHeadersSize, file->size(), threads, &error);
    }
};

int32_t BackgroundRead::Finish(int* error) {
    *error = 0;
    if (reading_ == nullptr) return GLOBEWARP_OK;
    if (reading_->reader.joinable()) reading_->reader.join();
    const bool whole = reading_->got == reading_->file->size() - kBmpHeadersSize;
    if (!whole) {
        reading_->file->resize(kBmpHeadersSize + reading_->got);
        *error = reading_->error;
    }
    std::fclose(reading_->stream);
    reading_.reset();
    return whole ? GLOBEWARP_OK : GLOBEWARP_INPUT_READ;
}
#else
struct BackgroundRead::Reading {};

int32_t BackgroundRead::Finish(int* error) {
    *error = 0;
    return GLOBEWARP_OK;
}
#endif

BackgroundRead::BackgroundRead() = default;

BackgroundRead::~BackgroundRead() {
    int error = 0;
    Finish(&error);
}

bool WriteAll(std::FILE* out, const PictureBytes& bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0) return true;
    errno = globewarp_support::ErrnoOfFailedWrite(out, errno, bytes.size());
    return false;
}

} // namespace globewarp_cli
