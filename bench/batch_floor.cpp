// The floor of a batch warped in place: the same file work with no warp. Each
// file in DIRECTORY named *.bmp is read whole into memory, written to a new
// file beside it and renamed over it, on THREADS threads (default: 8, or the
// processors if fewer), each taking the next file.
//
//   batch-floor DIRECTORY [THREADS]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool ReadWhole(const fs::path& path, std::vector<unsigned char>* bytes) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    bytes->resize(std::size_t(size));
    const bool read = std::fread(bytes->data(), 1, bytes->size(), in) == bytes->size();
    std::fclose(in);
    return read;
}

bool ReplaceWith(const fs::path& path, const std::vector<unsigned char>& bytes, unsigned job) {
    const fs::path temporary = path.parent_path() / (".floor" + std::to_string(job));
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    const bool written = write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(descriptor) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: batch-floor DIRECTORY [THREADS]\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1]))
        if (entry.path().extension() == ".bmp") files.push_back(entry.path());
    const unsigned threads = argc == 3 ? unsigned(std::atoi(argv[2]))
                                       : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<unsigned char> bytes;
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
                if (!ReadWhole(files[i], &bytes) || !ReplaceWith(files[i], bytes, t)) failed = true;
        });
    for (std::thread& worker : workers) worker.join();
    return failed ? 1 : 0;
}
