#include "cli/streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <random>
#include <string>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace globewarp_cli {
namespace {

#if defined(_WIN32)
int Duplicate(int fd) { return _dup(fd); }
int Replace(int from, int to) { return _dup2(from, to); }
int CloseDescriptor(int fd) { return _close(fd); }
int OpenNowhere() { return _open("NUL", _O_WRONLY); }
#else
int Duplicate(int fd) { return dup(fd); }
int Replace(int from, int to) { return dup2(from, to); }
int CloseDescriptor(int fd) { return close(fd); }
int OpenNowhere() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
#endif

} // namespace

void UseBinaryStandardStreams() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

bool StandardErrorIsATerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

bool IsStandardOutput(const std::filesystem::path& path) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(file, &a) &&
                      GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(file);
    return same;
#else
    struct stat named, out;
    return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
#endif
}

std::filesystem::path MakeScratchFile() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            directory / ("globewarp-" + std::to_string(random()) + "-" + std::to_string(random()) + ".bmp");
#if defined(_WIN32)
        const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
        if (fd >= 0) {
            CloseDescriptor(fd);
            return path;
        }
    }
    return {};
}

namespace {

std::FILE* OpenFile(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

bool Copy(std::FILE* from, std::FILE* to) {
    static thread_local char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, from)) > 0;)
        if (std::fwrite(chunk, 1, n, to) != n) return false;
    return !std::ferror(from) && std::fflush(to) == 0;
}

} // namespace

bool CopyStreamToFile(std::FILE* from, const std::filesystem::path& to) {
    std::FILE* file = OpenFile(to, true);
    if (file == nullptr) return false;
    const bool copied = Copy(from, file);
    return std::fclose(file) == 0 && copied;
}

bool CopyFileToStream(const std::filesystem::path& from, std::FILE* to) {
    std::FILE* file = OpenFile(from, false);
    if (file == nullptr) return false;
    const bool copied = Copy(file, to);
    std::fclose(file);
    return copied;
}

StandardOutputMoved::StandardOutputMoved(int target) {
    std::fflush(stdout);
    saved_ = Duplicate(1);
    if (saved_ >= 0) original_ = fdopen(Duplicate(saved_), "wb");
    const int nowhere = target < 0 ? OpenNowhere() : -1;
    Replace(target < 0 ? nowhere : target, 1);
    if (nowhere >= 0) CloseDescriptor(nowhere);
}

StandardOutputMoved::~StandardOutputMoved() {
    std::fflush(stdout);
    if (original_ != nullptr) std::fclose(original_);
    if (saved_ >= 0) {
        Replace(saved_, 1);
        CloseDescriptor(saved_);
    }
}

} // namespace globewarp_cli
