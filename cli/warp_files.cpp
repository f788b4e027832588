#include "cli/warp_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <map>
#include <optional>
#include <system_error>

#include "cli/diagnose.h"
#include "cli/parallel.h"
#include "cli/picture_file.h"
#include "cli/streams.h"
#include "entry/globe_warp.h"

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace {

std::string Shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// One line on standard error, written whole.
void Say(const std::string& line) {
    const std::string text = "globewarp: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// The words for a failed status: the system's own for what it refused
// (errno), the header inspection's for what the file is.
std::string Reason(int32_t status, int error, const InputDiagnosis& diagnosis, const std::string& shownOutput) {
    const std::string system = error != 0 ? std::strerror(error) : "";
    switch (status) {
    case GLOBEWARP_INPUT_OPEN: return "cannot open: " + (error != 0 ? system : "no such file");
    case GLOBEWARP_INPUT_READ:
        if (error != 0) return "cannot read: " + system;
        return diagnosis.refusal.empty() ? "the file ends before its pixels do" : diagnosis.refusal;
    case GLOBEWARP_UNSUPPORTED: return diagnosis.refusal.empty() ? "unsupported BMP" : diagnosis.refusal;
    case GLOBEWARP_NO_MEMORY: return "not enough memory";
    case GLOBEWARP_OUTPUT_OPEN:
    case GLOBEWARP_OUTPUT_WRITE: return "cannot write " + shownOutput + (error != 0 ? ": " + system : "");
    }
    return GlobeWarpStatusText(status);
}

// The library's line for a status, as the library prints it: on standard
// output, or on standard error when the picture goes to standard output;
// nothing with -q.
void PrintStatusLine(int32_t status, std::FILE* to, const ToolOptions& options) {
    if (options.quiet) return;
    const std::string line = std::string(GlobeWarpStatusText(status)) + "\n";
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}

// The warnings about a file the library accepts; with --strict the first is
// a refusal. Returns the refusal, or an empty string.
std::string Warn(const InputDiagnosis& diagnosis, const std::string& shownInput, const ToolOptions& options) {
    for (const std::string& warning : diagnosis.warnings) {
        if (options.strict) {
            Say(shownInput + ": " + warning + " (refused: --strict)");
            return warning + " (refused: --strict)";
        }
        Say(shownInput + ": warning: " + warning);
    }
    return "";
}

// The path as GlobeWarpFile takes it: the system's bytes on Linux, UTF-8 on Windows.
std::string FileCallPath(const fs::path& path) {
#if defined(_WIN32)
    return Shown(path);
#else
    return path.native();
#endif
}

// Warps input into output through the quiet file call, with the tool's words
// on standard error. Returns the reason it failed, or an empty string.
std::string WarpWithDiagnostics(const fs::path& input, const fs::path& output, const std::string& shownInput,
                                const ToolOptions& options) {
    const InputDiagnosis diagnosis = DiagnoseInput(input);
    if (diagnosis.refusedByTool) {
        Say(shownInput + ": " + diagnosis.refusal);
        return diagnosis.refusal;
    }
    const std::string refused = Warn(diagnosis, shownInput, options);
    if (!refused.empty()) return refused;
    const int32_t status = GlobeWarpFile(FileCallPath(input).c_str(), FileCallPath(output).c_str());
    const int error = errno;
    PrintStatusLine(status, stdout, options);
    if (status == GLOBEWARP_OK) return "";
    const std::string reason = Reason(status, error, diagnosis, Shown(output));
    Say(shownInput + ": " + reason);
    return reason;
}

std::FILE* OpenForReading(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rbe");
#endif
}

// The input held in memory: from standard input, or read from its file.
int32_t ReadInput(const fs::path& input, std::vector<uint8_t>* file) {
    if (input == "-") return ReadPicture(stdin, file);
    std::FILE* stream = OpenForReading(input);
    if (stream == nullptr) return GLOBEWARP_INPUT_OPEN;
    const int32_t status = ReadPicture(stream, file);
    const int error = errno;
    std::fclose(stream);
    errno = error;
    return status;
}

} // namespace

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "globewarp: %s\nTry 'globewarp --help'\n", problem.c_str());
    return kUsageError;
}

// A picture through a pipe, either way, is warped in memory: read from
// standard input (or its file) no further than its headers say, warped by
// the library's call on memory, and written to standard output as it is (or
// to its file by the library's route). The line goes to standard error when
// the picture goes to standard output, so that the stream holds it alone.
int WarpOnePath(const fs::path& input, const fs::path& output, const ToolOptions& options) {
    const bool toStandardOutput = output == "-" || IsStandardOutput(output);
    if (input != "-" && !toStandardOutput)
        return WarpWithDiagnostics(input, output, Shown(input), options).empty() ? kAllWarped : kSomeFailed;

    std::FILE* lineTo = toStandardOutput ? stderr : stdout;
    std::vector<uint8_t> file;
    int32_t status = ReadInput(input, &file);
    int error = errno;
    const InputDiagnosis diagnosis = DiagnosePicture(file);
    if (status == GLOBEWARP_OK && diagnosis.refusedByTool) {
        Say(Shown(input) + ": " + diagnosis.refusal);
        return kSomeFailed;
    }
    if (status == GLOBEWARP_OK && !Warn(diagnosis, Shown(input), options).empty()) return kSomeFailed;
    if (status == GLOBEWARP_OK) {
        std::size_t size = 0;
        status = GlobeWarpBitmap(file.data(), file.size(), file.data(), file.size(), &size);
        error = status == GLOBEWARP_OK ? 0 : errno;
        file.resize(size);
    }
    if (status == GLOBEWARP_OK && toStandardOutput && !WriteAll(stdout, file)) {
        Say(Shown(output) + ": cannot write the picture to standard output: " + std::strerror(errno));
        return kSomeFailed;
    }
    if (status == GLOBEWARP_OK && !toStandardOutput) {
        status = WritePictureFile(output, file);
        error = errno;
    }
    PrintStatusLine(status, lineTo, options);
    if (status == GLOBEWARP_OK) return kAllWarped;
    Say(Shown(input) + ": " + Reason(status, error, diagnosis, Shown(output)));
    return kSomeFailed;
}

namespace {

struct BatchJob {
    fs::path input, output;
};

bool IsBmpName(const fs::path& path) {
    std::string extension = Shown(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".bmp";
}

// The *.bmp files of a directory (below it too, with recursive), each with
// its path relative to the directory, in a stable order.
std::vector<std::pair<fs::path, fs::path>> PicturesIn(const fs::path& directory, bool recursive) {
    std::vector<std::pair<fs::path, fs::path>> found;
    std::error_code error;
    auto consider = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file(error) && IsBmpName(entry.path()))
            found.push_back({entry.path(), entry.path().lexically_relative(directory)});
    };
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(directory, error)) consider(entry);
    } else {
        for (const auto& entry : fs::directory_iterator(directory, error)) consider(entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The outputs for the inputs; a problem, and no jobs, when two inputs would
// land on one output or an output would be its own input.
std::string PlanBatch(const std::vector<fs::path>& inputs, const ToolOptions& options, std::vector<BatchJob>* jobs) {
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            for (const auto& [file, relative] : PicturesIn(input, options.recursive))
                jobs->push_back({file, options.inPlace ? file : options.outputDirectory / relative});
        } else {
            jobs->push_back({input, options.inPlace ? input : options.outputDirectory / input.filename()});
        }
    }
    std::map<fs::path, fs::path> claimed; // output, as the system resolves it -> its input
    for (const BatchJob& job : *jobs) {
        std::error_code error;
        const fs::path output = fs::weakly_canonical(job.output, error);
        const fs::path input = fs::weakly_canonical(job.input, error);
        if (!options.inPlace && output == input)
            return Shown(job.input) + " would be written over itself (use --in-place to replace inputs)";
        const auto [place, fresh] = claimed.emplace(output, job.input);
        if (!fresh)
            return Shown(place->second) + " and " + Shown(job.input) + " would both be written to " +
                   Shown(job.output);
    }
    return "";
}

// "done of total, files a second, time left" on one terminal line; a thread
// that finds another drawing it leaves the line to that one.
class Progress {
public:
    Progress(std::size_t total, bool shown) : total_(total), shown_(shown), start_(Clock::now()) {}
    void FileDone() {
        const std::size_t done = ++done_;
        if (!shown_ || drawing_.test_and_set()) return;
        const auto now = Clock::now();
        if (now - lastShown_ >= std::chrono::milliseconds(100) || done == total_) {
            lastShown_ = now;
            const double seconds = std::chrono::duration<double>(now - start_).count();
            const double rate = seconds > 0 ? double(done) / seconds : 0.0;
            const double left = rate > 0 ? double(total_ - done) / rate : 0.0;
            std::fprintf(stderr, "\r%zu of %zu  %.1f files/s  %.0f s left ", done, total_, rate, left);
            std::fflush(stderr);
        }
        drawing_.clear();
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<std::size_t> done_{0};
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
    const std::size_t total_;
    const bool shown_;
    const Clock::time_point start_;
    Clock::time_point lastShown_{};
};

} // namespace

int WarpBatch(const std::vector<fs::path>& inputs, const ToolOptions& options) {
    std::vector<BatchJob> jobs;
    const std::string problem = PlanBatch(inputs, options, &jobs);
    if (!problem.empty()) return UsageError(problem);
    if (!options.inPlace) {
        std::error_code error;
        fs::create_directories(options.outputDirectory, error);
        for (const BatchJob& job : jobs) fs::create_directories(job.output.parent_path(), error);
    }

    std::vector<std::string> failures(jobs.size());
    Progress progress(jobs.size(), jobs.size() > 1 && StandardErrorIsATerminal());
    const unsigned threads = options.jobs > 0 ? options.jobs : ProcessorCount();
    RunInParallel(jobs.size(), threads, [&](std::size_t i) {
        failures[i] = WarpWithDiagnostics(jobs[i].input, jobs[i].output, Shown(jobs[i].input), options);
        progress.FileDone();
    });
    progress.Clear();

    std::size_t failed = 0;
    for (const std::string& failure : failures) failed += !failure.empty();
    if (jobs.size() > 1 || failed > 0) {
        std::string summary = "warped " + std::to_string(jobs.size() - failed) + " of " +
                              std::to_string(jobs.size()) + " files";
        if (failed > 0) summary += ", " + std::to_string(failed) + " failed:";
        Say(summary);
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (!failures[i].empty()) std::fprintf(stderr, "  %s: %s\n", Shown(jobs[i].input).c_str(), failures[i].c_str());
    }
    return failed == 0 ? kAllWarped : kSomeFailed;
}

} // namespace globewarp_cli
