#include "warp_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include <globewarp/globe_warp.h>

#include "diagnose.h"
#include "names.h"
#include "parallel.h"
#include "report.h"
#include "signals.h"
#include "streams.h"

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace {

// The words for a failed status: the system's own for what it refused
// (errno), the header inspection's for what the file is.
std::string Reason(int32_t status, int error, const InputDiagnosis& diagnosis, const fs::path& output) {
    const std::string system = error != 0 ? std::strerror(error) : "";
    switch (status) {
    case GLOBEWARP_INPUT_OPEN: return "cannot open: " + (error != 0 ? system : "no such file");
    case GLOBEWARP_INPUT_READ:
        if (error != 0) return "cannot read: " + system;
        return diagnosis.refusal.empty() ? "the file ends before its pixels do" : diagnosis.refusal;
    case GLOBEWARP_UNSUPPORTED: return diagnosis.refusal.empty() ? "unsupported BMP" : diagnosis.refusal;
    case GLOBEWARP_NO_MEMORY: return "not enough memory";
    case GLOBEWARP_OUTPUT_OPEN:
    case GLOBEWARP_OUTPUT_WRITE: return "cannot write " + Shown(output) + (error != 0 ? ": " + system : "");
    }
    return GlobeWarpStatusText(status);
}

// The warnings about a file the library accepts; with --strict the first is
// a refusal. Returns the refusal, or an empty string.
std::string Warn(const InputDiagnosis& diagnosis, const fs::path& input, const ToolOptions& options) {
    for (const std::string& warning : diagnosis.warnings) {
        if (options.strict) return warning + " (refused: --strict)";
        Say(Shown(input) + ": warning: " + warning);
    }
    return "";
}

// The path as the library's file calls take it: the system's bytes on Linux,
// WTF-8 on Windows.
std::string FileCallPath(const fs::path& path) {
#if defined(_WIN32)
    return Wtf8OfWide(path.native());
#else
    return path.native();
#endif
}

// Where a picture goes and what is said of it.
struct Destination {
    fs::path output;
    bool standardOutput = false; // the picture goes down standard output
    std::FILE* lineTo = nullptr; // where the library's line goes; none in the batch forms
    bool alone = false;          // the only picture in flight: the one-file form
};

// Why a file the header inspection refuses, or --strict does, is not warped;
// the warnings about it said. Empty when it is to be warped.
std::string RefusalOf(const InputDiagnosis& diagnosis, const fs::path& input, const ToolOptions& options) {
    return diagnosis.refusedByTool ? diagnosis.refusal : Warn(diagnosis, input, options);
}

// Reads the input whole into memory by one open ("-": standard input),
// whatever it is: a file, a FIFO, a device. While the picture is alone, a
// signal ends the tool at once meanwhile, for nothing is written yet (in a
// batch, other pictures are being written).
int32_t ReadInput(const fs::path& input, bool alone, PictureBytes* file, int* error) {
    std::optional<NothingAtStake> reading;
    if (alone) reading.emplace();
    errno = 0;
    std::FILE* stream = input == "-" ? stdin : OpenForReading(input);
    if (stream == nullptr) {
        *error = errno;
        return GLOBEWARP_INPUT_OPEN;
    }
    const int32_t status = ReadPicture(stream, file);
    *error = errno;
    if (stream != stdin) std::fclose(stream);
    return status;
}

// Writes the warped picture down standard output, or to its file by the
// library's route, which leaves the file as it was on any failure. Writing
// to a stream puts nothing at stake: a signal then ends the tool at once.
int32_t WriteOutput(const PictureBytes& file, const Destination& to, std::string* refusal, int* error) {
    if (!to.standardOutput) {
        errno = 0;
        const int32_t status = GlobeWarpWriteFile(FileCallPath(to.output).c_str(), file.data(), file.size());
        *error = status == GLOBEWARP_OK ? 0 : errno;
        return status;
    }
    const NothingAtStake writing;
    if (WriteAll(stdout, file)) return GLOBEWARP_OK;
    *error = errno;
#if !defined(_WIN32)
    if (*error == EPIPE) StopAsIf(13); // the reader has gone: stop as SIGPIPE would
#endif
    *refusal = "cannot write the picture to standard output";
    if (*error != 0) *refusal += std::string(": ") + std::strerror(*error);
    return GLOBEWARP_OUTPUT_WRITE;
}

// Warps one picture: read whole into memory, diagnosed from its bytes,
// warped in place there and written out; and says what came of it. Returns
// the reason it failed, or an empty string.
std::string WarpPicture(const fs::path& input, const Destination& to, const ToolOptions& options) {
    PictureBytes file;
    std::string refusal;
    int error = 0;
    int32_t status = ReadInput(input, to.alone, &file, &error);
    const InputDiagnosis diagnosis = DiagnosePicture(file.data(), file.size());
    if (status == GLOBEWARP_OK) refusal = RefusalOf(diagnosis, input, options);
    if (status == GLOBEWARP_OK && refusal.empty()) {
        std::size_t size = 0;
        status = GlobeWarpBitmap(file.data(), file.size(), file.data(), file.size(), &size);
        error = 0;
        if (status == GLOBEWARP_OK) {
            file.resize(size);
            status = WriteOutput(file, to, &refusal, &error);
        }
    }
    if (refusal.empty() && to.lineTo != nullptr && !options.quiet)
        PrintLine(status == GLOBEWARP_OK ? "Sphere effect applied and saved to output.bmp" : GlobeWarpStatusText(status),
                  to.lineTo);
    if (refusal.empty() && status == GLOBEWARP_OK) return "";
    const std::string reason = !refusal.empty() ? refusal : Reason(status, error, diagnosis, to.output);
    if (error != EPIPE || !to.standardOutput) Say(Shown(input) + ": " + reason);
    return reason;
}

struct BatchJob {
    fs::path input, output;
};

// Whether the name ends in .bmp, in any case; compared in the system's own
// characters, which need no conversion that a name could fail.
bool IsBmpName(const fs::path& path) {
    const fs::path::string_type extension = path.extension().native();
    static constexpr char kBmp[] = ".bmp";
    if (extension.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = extension[i];
        if (c != kBmp[i] && !(c >= 'A' && c <= 'Z' && c - 'A' + 'a' == kBmp[i])) return false;
    }
    return true;
}

// A file the plan could not take: its name and why.
struct Unplanned {
    fs::path input;
    std::string reason;
};

// Adds the *.bmp files of directory (and, with recursive, below it) to found,
// each with its path relative to the top. A directory that cannot be read is
// a failure of its own and the walk goes on; the output directory, when it
// lies inside, is not walked.
void Walk(const fs::path& directory, const fs::path& top, bool recursive, const std::optional<FileIdentity>& skipped,
          std::vector<std::pair<fs::path, fs::path>>* found, std::vector<Unplanned>* unplanned) {
    std::error_code error;
    fs::directory_iterator it(directory, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code kind;
        if (entry.is_directory(kind)) {
            if (recursive && !entry.is_symlink(kind) && !(skipped && IdentityOf(entry.path()) == skipped))
                Walk(entry.path(), top, recursive, skipped, found, unplanned);
        } else if (entry.is_regular_file(kind) && IsBmpName(entry.path())) {
            found->push_back({entry.path(), entry.path().lexically_relative(top)});
        }
    }
    if (error) unplanned->push_back({directory, "cannot read the directory: " + error.message()});
}

// The *.bmp files of a directory (below it too, with recursive), in a stable
// order; a directory that holds none is named.
std::vector<std::pair<fs::path, fs::path>> PicturesIn(const fs::path& directory, bool recursive,
                                                      const std::optional<FileIdentity>& skipped,
                                                      std::vector<Unplanned>* unplanned) {
    std::vector<std::pair<fs::path, fs::path>> found;
    const std::size_t failuresBefore = unplanned->size();
    Walk(directory, directory, recursive, skipped, &found, unplanned);
    if (found.empty() && unplanned->size() == failuresBefore)
        unplanned->push_back({directory, "no pictures found in " + Shown(directory)});
    std::sort(found.begin(), found.end());
    return found;
}

// Where an output would land, as the system tells files apart: the file that
// is there already, or the directory and the name within it (a directory yet
// to be made by its full path).
struct Landing {
    std::optional<FileIdentity> existing, directory;
    ComparedName place, name;
    friend auto operator<=>(const Landing&, const Landing&) = default;
};

Landing LandingOf(const fs::path& output) {
    Landing landing{IdentityOf(output), std::nullopt, {}, {}};
    if (landing.existing) return landing;
    const fs::path parent = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    landing.directory = IdentityOf(parent);
    std::error_code error;
    if (!landing.directory) landing.place = NameKey(fs::weakly_canonical(fs::absolute(parent, error), error));
    landing.name = NameKey(output.filename());
    return landing;
}

// The jobs for the inputs: each picture once, and a usage problem when two
// inputs would land on one output or an output is an input (without
// --in-place), told apart by identity rather than spelling.
std::string PlanBatch(const std::vector<fs::path>& inputs, const ToolOptions& options, std::vector<BatchJob>* jobs,
                      std::vector<Unplanned>* unplanned) {
    const std::optional<FileIdentity> outputDirectory =
        options.inPlace ? std::nullopt : IdentityOf(options.outputDirectory);
    std::vector<BatchJob> all;
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            for (const auto& [file, relative] : PicturesIn(input, options.recursive, outputDirectory, unplanned))
                all.push_back({file, options.inPlace ? file : options.outputDirectory / relative});
        } else {
            all.push_back({input, options.inPlace ? input : options.outputDirectory / ListedName(input)});
        }
    }
    std::map<FileIdentity, fs::path> inputsById;
    std::map<Landing, const BatchJob*> landings;
    for (const BatchJob& job : all) {
        const std::optional<FileIdentity> input = IdentityOf(job.input);
        const Landing landing = LandingOf(job.output);
        if (input) inputsById.emplace(*input, job.input);
        const auto [place, fresh] = landings.emplace(landing, &job);
        if (fresh) {
            jobs->push_back(job);
            continue;
        }
        // The same picture named twice: warped once.
        if (input && IdentityOf(place->second->input) == input) continue;
        return Shown(place->second->input) + " and " + Shown(job.input) + " would both be written to " +
               Shown(job.output);
    }
    if (options.inPlace) return "";
    for (const BatchJob& job : *jobs) {
        const std::optional<FileIdentity> output = IdentityOf(job.output);
        const auto input = output ? inputsById.find(*output) : inputsById.end();
        if (input == inputsById.end()) continue;
        if (input->second == job.input || IdentityOf(job.input) == output)
            return Shown(job.input) + " would be written over itself (use --in-place to replace inputs)";
        return Shown(job.output) + " is the input " + Shown(input->second) + ": it would be written over";
    }
    return "";
}

// Keeps the outputs that exist (--no-clobber): their jobs go, and how many
// went is told.
std::size_t KeepExistingOutputs(std::vector<BatchJob>* jobs) {
    const std::size_t before = jobs->size();
    std::erase_if(*jobs, [](const BatchJob& job) {
        std::error_code error;
        return fs::exists(fs::symlink_status(job.output, error));
    });
    return before - jobs->size();
}

const char* SignalName(int signal) {
    switch (signal) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 13: return "SIGPIPE";
    case 15: return "SIGTERM";
    }
    return "a signal";
}

} // namespace

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "globewarp: %s\nTry 'globewarp --help'\n", problem.c_str());
    return kUsageError;
}

// A picture from a file or a pipe ("-": standard input) is read no further
// than its headers say, warped in memory and written to its file or down
// standard output ("-", or a path that names it). The line goes to standard
// error when the picture goes to standard output, so that the stream holds it
// alone.
int WarpOnePath(const fs::path& input, const fs::path& output, const ToolOptions& options) {
    Destination to{output, output == "-" || IsStandardOutput(output), nullptr, true};
    to.lineTo = to.standardOutput ? stderr : stdout;
    if (to.standardOutput && StandardOutputIsATerminal() && !options.force) {
        Say("the picture is not written to a terminal (use -f to force it)");
        return kSomeFailed;
    }
    const std::string failure = WarpPicture(input, to, options);
    if (StopSignal() != 0) return StoppedStatus(StopSignal());
    return failure.empty() ? kAllWarped : kSomeFailed;
}

int WarpBatch(const std::vector<fs::path>& inputs, const ToolOptions& options) {
    std::vector<BatchJob> jobs;
    std::vector<Unplanned> unplanned;
    const std::string problem = PlanBatch(inputs, options, &jobs, &unplanned);
    if (!problem.empty()) return UsageError(problem);
    for (const Unplanned& u : unplanned) Say(Shown(u.input) + ": " + u.reason);
    const std::size_t kept = options.noClobber ? KeepExistingOutputs(&jobs) : 0;
    if (!options.inPlace) {
        std::error_code error;
        fs::create_directories(options.outputDirectory, error);
        for (const BatchJob& job : jobs) fs::create_directories(job.output.parent_path(), error);
    }

    std::vector<std::string> failures(jobs.size());
    std::vector<char> started(jobs.size(), 0);
    {
        Progress progress(jobs.size());
        const unsigned threads = options.jobs > 0 ? options.jobs : ProcessorCount();
        RunInParallel(jobs.size(), threads, [&](std::size_t i) {
            if (StopSignal() != 0) return; // stopping: no file is started
            started[i] = 1;
            failures[i] = WarpPicture(jobs[i].input, Destination{jobs[i].output, false, nullptr, false}, options);
            if (failures[i].empty() && options.verbose)
                PrintLine(Shown(jobs[i].input) + " -> " + Shown(jobs[i].output), stdout);
            progress.FileDone();
        });
    }

    std::size_t failed = unplanned.size(), done = 0, notStarted = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!started[i]) ++notStarted;
        else if (failures[i].empty()) ++done;
        else ++failed;
    }
    const int stop = StopSignal();
    if (!options.quiet) {
        const std::size_t total = jobs.size() + unplanned.size();
        std::string summary = "warped " + std::to_string(done) + " of " + std::to_string(total) + " files";
        if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
        if (notStarted > 0) summary += ", " + std::to_string(notStarted) + " not started";
        if (kept > 0) summary += ", " + std::to_string(kept) + " existing outputs kept";
        if (stop != 0) summary = std::string("stopped by ") + SignalName(stop) + ": " + summary;
        if (total > 1 || failed > 0 || kept > 0 || stop != 0) Say(summary + (failed > 0 ? ":" : ""));
        for (const Unplanned& u : unplanned) std::fprintf(stderr, "  %s: %s\n", Shown(u.input).c_str(), u.reason.c_str());
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (!failures[i].empty())
                std::fprintf(stderr, "  %s: %s\n", Shown(jobs[i].input).c_str(), failures[i].c_str());
    }
    if (stop != 0) return StoppedStatus(stop);
    return failed == 0 ? kAllWarped : kSomeFailed;
}

} // namespace globewarp_cli
