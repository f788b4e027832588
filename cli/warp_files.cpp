#include "cli/warp_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <map>
#include <optional>
#include <system_error>

#include "cli/diagnose.h"
#include "cli/parallel.h"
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

// Why the library could not write an output that the input did not explain.
std::string OutputFailure(const fs::path& output) {
    std::error_code error;
    const fs::path directory = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    if (!fs::is_directory(directory, error)) return "cannot write " + Shown(output) + ": no such directory";
    return "cannot write " + Shown(output) + ": permission denied, read-only, or the disk is full";
}

// Warps input into output through GlobeWarp, with the tool's words on
// standard error. Returns the reason it failed, or an empty string.
std::string WarpWithDiagnostics(const fs::path& input, const fs::path& output, const std::string& shownInput,
                                const ToolOptions& options) {
    const InputDiagnosis diagnosis = DiagnoseInput(input);
    if (diagnosis.refusedByTool) {
        Say(shownInput + ": " + diagnosis.refusal);
        return diagnosis.refusal;
    }
    for (const std::string& warning : diagnosis.warnings) {
        if (options.strict) {
            Say(shownInput + ": " + warning + " (refused: --strict)");
            return warning + " (refused: --strict)";
        }
        Say(shownInput + ": warning: " + warning);
    }
#if defined(_WIN32)
    const std::wstring in = input.wstring(), out = output.wstring();
#else
    const std::u16string in = input.u16string(), out = output.u16string();
#endif
    if (GlobeWarp(reinterpret_cast<const GlobeWarpChar*>(in.c_str()),
                  reinterpret_cast<const GlobeWarpChar*>(out.c_str())) == GLOBEWARP_SUCCESS)
        return "";
    const std::string reason = diagnosis.refusal.empty() ? OutputFailure(output) : diagnosis.refusal;
    Say(shownInput + ": " + reason);
    return reason;
}

// Removes a scratch file when it goes.
struct ScratchFile {
    fs::path path = MakeScratchFile();
    ~ScratchFile() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

} // namespace

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "globewarp: %s\nTry 'globewarp --help'\n", problem.c_str());
    return kUsageError;
}

int WarpOnePath(const fs::path& input, const fs::path& output, const ToolOptions& options) {
    // A picture from standard input is read into a scratch file first.
    ScratchFile pipedIn;
    fs::path in = input;
    if (input == "-") {
        if (pipedIn.path.empty() || !CopyStreamToFile(stdin, pipedIn.path)) {
            Say("-: cannot read standard input into a scratch file");
            return kSomeFailed;
        }
        in = pipedIn.path;
    }
    // A picture for standard output goes to a scratch file, then down the
    // stream; the library's line goes to standard error so that the stream
    // holds the picture alone.
    const bool toStandardOutput = output == "-" || IsStandardOutput(output);
    if (!toStandardOutput) {
        std::optional<StandardOutputMoved> silenced;
        if (options.quiet) silenced.emplace(-1);
        return WarpWithDiagnostics(in, output, Shown(input), options).empty() ? kAllWarped : kSomeFailed;
    }
    ScratchFile pipedOut;
    if (pipedOut.path.empty()) {
        Say(Shown(output) + ": cannot make a scratch file for the picture");
        return kSomeFailed;
    }
    const StandardOutputMoved moved(options.quiet ? -1 : 2);
    const std::string failure = WarpWithDiagnostics(in, pipedOut.path, Shown(input), options);
    if (!failure.empty()) return kSomeFailed;
    if (!CopyFileToStream(pipedOut.path, moved.Original())) {
        Say(Shown(output) + ": cannot write the picture to standard output");
        return kSomeFailed;
    }
    return kAllWarped;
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
    {
        std::optional<StandardOutputMoved> silenced;
        if (options.quiet) silenced.emplace(-1);
        const unsigned threads = options.jobs > 0 ? options.jobs : ProcessorCount();
        RunInParallel(jobs.size(), threads, [&](std::size_t i) {
            failures[i] = WarpWithDiagnostics(jobs[i].input, jobs[i].output, Shown(jobs[i].input), options);
            progress.FileDone();
        });
    }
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
