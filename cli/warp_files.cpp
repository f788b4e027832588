#include "warp_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include <globewarp/globe_warp.h>

#include "bands.h"
#include "coded_pictures.h"
#include "diagnose.h"
#include "memory_budget.h"
#include "names.h"
#include "parallel.h"
#include "report.h"
#include "signals.h"
#include "streams.h"
#include "walk.h"

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace fmt = globewarp_formats;
using fmt::kBmpHeadersSize;

std::string Unavailable(fmt::Format format) {
    if (fmt::FormatAvailable(format)) return "";
    return std::string(fmt::FormatName(format)) +
           " files: this globewarp was built without libpng and libjpeg and reads and writes BMP files alone";
}

namespace {

// Where a picture's output goes, decided for the picture once, from one look
// at its name, before its input is read: nothing of it is looked at again.
struct OutputPlan {
    fs::path path;
    OutputLook look;             // what was at the name then (nothing, for '-')
    bool standardOutput = false; // '-', or the FIFO, terminal or device standard output writes to: the picture goes down the stream
    fmt::Format format = fmt::Format::Unknown; // written as; Unknown (a batch): as the input's own format
    // A walked job's output (POSIX systems): its name in a directory the job
    // holds, written by the library's route whatever is there, no link
    // followed.
    std::optional<HeldPlace> held;

    // Written by the library's route (a file, a device), not down standard
    // output or a FIFO, which the tool opens itself (a walked job's in the
    // directory it holds, a link at the name not followed): waiting for a
    // reader puts nothing at stake.
    bool ByTheRoute() const { return !standardOutput && !look.fifo; }
};

// The format the one-file form writes output in: --format's, else the one its
// extension names, BMP for '-', a name without one and a stream (a FIFO, a
// device); Unknown for an extension that names none.
fmt::Format OneFileFormat(const OutputPlan& output, const ToolOptions& options) {
    if (options.format != fmt::Format::Unknown) return options.format;
    if (output.path == "-" || output.path.extension().empty() || output.look.stream) return fmt::Format::Bmp;
    return fmt::FormatForPath(output.path);
}

// The plan for the output at path: of the one-file form, which may write
// down standard output and takes its format from the name, or of a batch.
OutputPlan PlanOutput(const fs::path& path, bool oneFile, const ToolOptions& options) {
    OutputPlan plan;
    plan.path = path;
    if (path != "-") plan.look = LookAtOutput(path, oneFile);
    plan.standardOutput = oneFile && (path == "-" || plan.look.standardOutput);
    plan.format = oneFile ? OneFileFormat(plan, options) : options.format;
    return plan;
}

// One picture's job: where it comes from and goes, and what is decided about
// it, each thing once, carried from its start to its end.
struct PictureJob {
    fs::path input;
    std::size_t place = 0;   // its place in a stream of pictures on standard input, from 1; 0 for one alone
    bool walked = false;     // met in a directory walk: a link there is not followed
    std::optional<WalkedFile> walkedAs; // as the walk found it
    OutputPlan output;       // decided before the input is read
    HeldDescriptor inputDirectory; // a walked input's, held while the job runs (POSIX systems)
    std::string openRefusal;       // why a walked input was not opened: it is not what the walk saw
    unsigned processors = 1; // the threads the job may take, to read a large input and warp its picture
    // Decided once the input's first bytes are in:
    fmt::Format from = fmt::Format::Unknown;   // what the input is
    fmt::Format target = fmt::Format::Unknown; // what the output is written as
    bool coded = false;                        // a PNG or a JPEG file, decoded whole (its threads decided then)
    InputDiagnosis diagnosis;                  // a BMP file's, from its headers (and its length where known)
    unsigned threads = 1;    // the threads a BMP picture is shared among (GlobeWarpThreadsFor), 1 where not in bands
    bool straightIn = false; // warped in bands straight into the output's own block, the input's rest read meanwhile
};

// The words for a failed status: the system's own for what it refused
// (errno), the header inspection's for what the file is, else the library's.
std::string Reason(int32_t status, int error, const PictureJob& job) {
    const std::string system = error != 0 ? std::strerror(error) : "";
    switch (status) {
    case GLOBEWARP_INPUT_OPEN:
        if (!job.openRefusal.empty()) return job.openRefusal;
#if defined(ELOOP)
        if (job.walked && error == ELOOP) return "a symbolic link now: not followed in a directory walk";
#endif
        if (error != 0) return "cannot open: " + system;
        break;
    case GLOBEWARP_INPUT_READ:
        if (error != 0) return "cannot read: " + system;
        if (!job.diagnosis.refusal.empty()) return job.diagnosis.refusal;
        break;
    case GLOBEWARP_UNSUPPORTED:
    case GLOBEWARP_NO_MEMORY:
        if (!job.diagnosis.refusal.empty()) return job.diagnosis.refusal;
        break;
    case GLOBEWARP_OUTPUT_OPEN:
    case GLOBEWARP_OUTPUT_WRITE: return "cannot write " + Shown(job.output.path) + (error != 0 ? ": " + system : "");
    }
    return StatusWords(status);
}

// The job's input as its lines name it: a picture after the first of a
// stream by its place too, "- (picture 2)".
std::string ShownInput(const PictureJob& job) {
    return Shown(job.input) + (job.place > 1 ? " (picture " + std::to_string(job.place) + ")" : "");
}

// Says the warnings about the job's picture, or with --strict refuses it for
// the first. Returns the refusal, or an empty string.
std::string Warn(const std::vector<std::string>& warnings, const PictureJob& job, const ToolOptions& options) {
    for (const std::string& warning : warnings) {
        if (options.strict) return warning + " (refused: --strict)";
        if (!options.quiet) Say(ShownInput(job) + ": warning: " + warning);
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

// Why a file the header inspection refuses, or --strict does, is not warped;
// the warnings about it said. Empty when it is to be warped.
std::string RefusalOf(const PictureJob& job, const ToolOptions& options) {
    return job.diagnosis.refusedByTool ? job.diagnosis.refusal : Warn(job.diagnosis.warnings, job, options);
}

// What the input's first bytes say decides the rest of the job, once: its
// format and the output's, and for a BMP file its diagnosis, the threads its
// picture is shared among and whether it is warped straight into the
// output's block.
void DecideOnThePicture(PictureJob* job, const PictureBytes& head, int64_t length, const ToolOptions& options) {
    job->from = fmt::DetectFormat(head.data(), head.size());
    job->coded = job->from == fmt::Format::Png || job->from == fmt::Format::Jpeg;
    job->target = job->output.format != fmt::Format::Unknown ? job->output.format
                  : job->coded                               ? job->from
                                                             : fmt::Format::Bmp;
    if (job->coded) return;
    const uint64_t fileLength = head.size() < kBmpHeadersSize ? head.size()
                                : length >= 0                 ? uint64_t(length)
                                                              : GLOBEWARP_UNKNOWN_LENGTH;
    job->diagnosis = DiagnosePicture(head.data(), head.size(), fileLength);
    const InputDiagnosis& diagnosis = job->diagnosis;
    if (diagnosis.status != GLOBEWARP_OK || diagnosis.refusedByTool) return;
    const GlobeWarpPictureFacts& facts = diagnosis.facts;
    job->threads = unsigned(GlobeWarpThreadsFor(facts.width, facts.height, int32_t(job->processors)));
    // A picture --strict refuses is not written: its refusal waits for the
    // rest, which a read that fails tells of instead.
    job->straightIn = job->threads > 1 && job->target == fmt::Format::Bmp && job->output.ByTheRoute() &&
                      !(options.strict && !diagnosis.warnings.empty());
}

// Opens the job's input: a walked file (POSIX systems) in its directory,
// opened again from the walk's top, and held by the job from then on for an
// output written in place beside it; else by its path, with a link at a
// walked name not followed.
std::FILE* OpenInput(PictureJob* job) {
#if !defined(_WIN32)
    if (job->walkedAs && job->walkedAs->identity) {
        job->inputDirectory = OpenWalkedDirectory(*job->walkedAs->directory, &job->openRefusal);
        if (job->inputDirectory == nullptr) return nullptr;
        if (job->output.held && job->output.held->walked) job->output.held->directory = job->inputDirectory;
        return OpenWalkedFile(job->inputDirectory->get(), job->walkedAs->relative.filename(),
                              *job->walkedAs->identity, &job->openRefusal);
    }
#endif
    return OpenForReading(job->input, !job->walked);
}

// Reads the input into memory by one open ("-": standard input), whatever it
// is: a file, a FIFO, a device. Its first bytes decide the job
// (DecideOnThePicture), then the rest is read: a PNG or JPEG file to its end
// (from standard input, to where its chunks or markers say it ends), a BMP
// file no further than its headers say, or nothing more where they (and the
// file's length) refuse it. A large file is read on the job's threads, and
// left being read in rest where the picture goes straight into its output.
// Nothing of the job is at stake meanwhile, for nothing is written yet: a
// stop need not wait for it. A BMP file's claim on memory is taken once its
// headers are in, before the rest is read.
int32_t ReadInput(PictureJob* job, const ToolOptions& options, PictureBytes* file, BackgroundRead* rest,
                  MemoryClaim* claim, int* error) {
    const NothingAtStake reading;
    errno = 0;
    std::FILE* stream = job->input == "-" ? stdin : OpenInput(job);
    if (stream == nullptr) {
        *error = errno;
        return GLOBEWARP_INPUT_OPEN;
    }
    int64_t length = -1;
    int32_t status = ReadHead(stream, file, &length);
    *error = errno;
    if (status == GLOBEWARP_OK) {
        DecideOnThePicture(job, *file, length, options);
        const unsigned readers = stream == stdin ? 1 : job->processors;
        const GlobeWarpPictureFacts& facts = job->diagnosis.facts;
        errno = 0;
        if (job->coded) {
            // Standard input may hold more pictures after this one.
            status = stream == stdin ? ReadToFileEnd(stream, job->from, file) : ReadToEnd(stream, length, file);
        } else if (job->diagnosis.status != GLOBEWARP_OK) {
            status = job->diagnosis.status; // refused by its headers: nothing more is read
        } else if (std::string never = claim->Take(BmpJobNeed(facts, job->target)); !never.empty()) {
            job->diagnosis.refusal = std::move(never); // it could never fit: nothing more is read
            status = GLOBEWARP_NO_MEMORY;
        } else { // accepted headers claim below 2^32 bytes
            status = ReadToHeadersEnd(stream, length, std::max(kBmpHeadersSize, std::size_t(facts.fileSizeNeeded)),
                                      readers, file, job->straightIn ? rest : nullptr);
            if (status == GLOBEWARP_INPUT_READ && errno == 0)
                job->diagnosis.refusal = CutShortReason(job->diagnosis, file->size());
        }
        *error = errno;
    }
    if (stream != stdin && !rest->Pending()) std::fclose(stream);
    return status;
}

#if !defined(_WIN32)
// Writes the picture down the FIFO at the output's name (a walked job's in
// the directory it holds, no link followed), opened once the tool is there
// to write: the open waits for a reader. A stream puts nothing at stake, so
// a stop need not wait for it. *notAFifo when the name stopped being a FIFO
// before it was open: nothing is written then.
int32_t WriteToFifo(const PictureBytes& file, const OutputPlan& to, bool* notAFifo, int* error) {
    const NothingAtStake writing;
    errno = 0;
    std::FILE* stream = to.held ? OpenFifoForWriting(to.held->name, notAFifo, to.held->directory->get())
                                : OpenFifoForWriting(to.path, notAFifo);
    if (stream == nullptr) {
        *error = errno;
        return GLOBEWARP_OUTPUT_OPEN;
    }
    bool written = WriteAll(stream, file);
    *error = written ? 0 : errno;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        *error = errno;
    }
    return written ? GLOBEWARP_OK : GLOBEWARP_OUTPUT_WRITE;
}
#endif

// Warps a picture the library accepts into the file it writes: in place by
// the library's call, or on threads (more than one: in bands, from the
// buffer it was read into, into one of its own).
int32_t WarpInMemory(PictureBytes* file, const GlobeWarpPictureFacts& facts, unsigned threads) {
    if (threads > 1) {
        PictureBytes warped;
        try {
            warped.resize(std::size_t(facts.outputSize));
        } catch (const std::bad_alloc&) {
            return GLOBEWARP_NO_MEMORY;
        } catch (const std::length_error&) {
            return GLOBEWARP_NO_MEMORY;
        }
        const int32_t status = WarpFileOnThreads(file->data(), file->size(), warped.data(), warped.size(), threads);
        if (status == GLOBEWARP_OK) file->swap(warped);
        return status;
    }
    std::size_t size = 0;
    const int32_t status = GlobeWarpBitmap(file->data(), file->size(), file->data(), file->size(), &size);
    if (status == GLOBEWARP_OK) file->resize(size);
    return status;
}

// What an output is made of, in parts: a large picture warped in the
// library's parts of its file, or bytes made already, written as one part.
struct Filling {
    const uint8_t* bytes = nullptr;
    const PictureBytes* file = nullptr; // the BMP file to warp; null: bytes are written as they are
    unsigned threads = 1;
    BackgroundRead* rest = nullptr; // the input's bytes still being read, awaited first
    int32_t status = GLOBEWARP_OK;
    int readError = 0; // errno of a failed read of the rest
};

int32_t GLOBEWARP_CALL Fill(void* context, GlobeWarpParts* parts, size_t size) {
    Filling* filling = static_cast<Filling*>(context);
    if (filling->file == nullptr) return GlobeWarpWritePart(parts, 0, filling->bytes, size);
    if (filling->rest != nullptr) {
        filling->status = filling->rest->Finish(&filling->readError);
        if (filling->status != GLOBEWARP_OK) return filling->status;
    }
    const int32_t status =
        WarpFileIntoParts(filling->file->data(), filling->file->size(), parts, size, filling->threads);
    // A part the system could not write is the output's failure, told by the call.
    if (status != GLOBEWARP_OUTPUT_WRITE) filling->status = status;
    return status;
}

// Writes an output by the library's route: by its path, or a walked job's
// in the directory it holds, by its one name there, a link at the name
// refused (ELOOP).
int32_t WriteByTheRoute(const OutputPlan& to, size_t size, uint32_t flags, GlobeWarpFillParts fill, void* context) {
#if !defined(_WIN32)
    if (to.held)
        return GlobeWarpWriteFileInPartsAt(to.held->directory->get(), to.held->name.c_str(), size,
                                           flags | GLOBEWARP_WRITE_NO_FOLLOW, fill, context);
#endif
    return GlobeWarpWriteFileInParts(FileCallPath(to.path).c_str(), size, flags, fill, context);
}

// Writes the warped picture down standard output or a FIFO, or to its file
// by the library's route, which leaves the file as it was on any failure;
// with noReplace, a file made at the name meanwhile is kept (EEXIST).
int32_t WriteOutput(const PictureBytes& file, const OutputPlan& to, bool noReplace, std::string* refusal,
                    int* error) {
    if (!to.standardOutput) {
#if !defined(_WIN32)
        if (to.look.fifo) {
            bool notAFifo = false;
            const int32_t status = WriteToFifo(file, to, &notAFifo, error);
            if (!notAFifo) return status;
        }
#endif
        errno = 0;
        Filling copy;
        copy.bytes = file.data();
        const int32_t status =
            WriteByTheRoute(to, file.size(), noReplace ? GLOBEWARP_WRITE_NO_REPLACE : 0, Fill, &copy);
        *error = status == GLOBEWARP_OK ? 0 : errno;
        return status;
    }
    const NothingAtStake writing; // a stream: a stop need not wait for it
    if (WriteAll(stdout, file)) return GLOBEWARP_OK;
    *error = errno;
#if !defined(_WIN32)
    if (*error == EPIPE) StopAsIf(13); // the reader has gone: stop as SIGPIPE would
#endif
    *refusal = "cannot write the picture to standard output";
    if (*error != 0) *refusal += std::string(": ") + std::strerror(*error);
    return GLOBEWARP_OUTPUT_WRITE;
}

// Warps a PNG or JPEG file's picture into the file of the job's target
// format in place of file. Returns the refusal, or an empty string.
std::string WarpCodedFile(PictureBytes* file, const PictureJob& job, const ToolOptions& options, MemoryClaim* claim) {
    std::string refusal = Unavailable(job.from);
    if (refusal.empty()) refusal = Unavailable(job.target);
    if (!refusal.empty()) return refusal;
    std::vector<std::string> warnings;
    refusal = WarpCodedPicture(file, job.target, options.encoding, job.processors, claim, &warnings);
    return refusal.empty() ? Warn(warnings, job, options) : refusal;
}

// Warps a BMP file the library accepts in place of file, and when the job's
// target is another format, encodes the warped picture in it.
int32_t WarpBmpFile(PictureBytes* file, const PictureJob& job, const ToolOptions& options, std::string* refusal) {
    if (job.target != fmt::Format::Bmp) *refusal = Unavailable(job.target);
    if (!refusal->empty()) return GLOBEWARP_OK;
    const int32_t status = WarpInMemory(file, job.diagnosis.facts, job.threads);
    if (status != GLOBEWARP_OK || job.target == fmt::Format::Bmp) return status;
    std::vector<std::string> warnings;
    *refusal = EncodeWarpedBmp(file, job.target, options.encoding, &warnings);
    if (refusal->empty()) *refusal = Warn(warnings, job, options);
    return GLOBEWARP_OK;
}

// Warps file's picture in parts straight into the output by the library's
// route (written into the new file part by part where it can), and has it
// committed; with noReplace, a file at the output's name is kept (EEXIST).
// The rest of the input, while it is still being read, is awaited only once
// the new file's room is had: the two take their time side by side.
int32_t WarpIntoFile(const PictureBytes& file, PictureJob* job, bool noReplace, BackgroundRead* rest, int* error) {
    const GlobeWarpPictureFacts& facts = job->diagnosis.facts;
    Filling filling;
    filling.rest = rest;
    filling.file = &file;
    filling.threads = job->threads;
    errno = 0;
    int32_t status = WriteByTheRoute(job->output, std::size_t(facts.outputSize),
                                     noReplace ? GLOBEWARP_WRITE_NO_REPLACE : 0, Fill, &filling);
    *error = status == GLOBEWARP_OK ? 0 : errno;
    if (filling.status != GLOBEWARP_OK) {
        status = filling.status;
        *error = filling.readError;
    }
    // The output refused before its block was filled: the read ends all the
    // same, and an input that could not be read is told of first, as when
    // it is read before the output is looked at.
    int readError = 0;
    if (rest->Finish(&readError) != GLOBEWARP_OK) {
        status = GLOBEWARP_INPUT_READ;
        *error = readError;
    }
    if (status == GLOBEWARP_INPUT_READ && *error == 0)
        job->diagnosis.refusal = CutShortReason(job->diagnosis, file.size());
    return status;
}

// Opens a walked job's directory below the held output directory (-o),
// made where missing, before its input is read. Returns the refusal, or an
// empty string.
std::string ReachOutputDirectory(OutputPlan* output) {
    std::string refusal;
#if !defined(_WIN32)
    if (output->held && !output->held->walked) output->held->directory = OpenOutputDirectory(*output->held, &refusal);
#else
    (void)output;
#endif
    return refusal;
}

// Warps one picture: read into memory, decided on from its first bytes,
// warped there (or straight into its output) and written out; a failure is
// said on standard error. Returns the reason it failed, or an empty string.
std::string WarpPicture(PictureJob& job, const ToolOptions& options, bool* keptMeanwhile = nullptr) {
    MemoryClaim claim; // given back once the job's memory is
    PictureBytes file;
    BackgroundRead rest; // a large input's pixels, read while its output's room is reserved
    std::string refusal = ReachOutputDirectory(&job.output);
    int error = 0;
    int32_t status =
        refusal.empty() ? ReadInput(&job, options, &file, &rest, &claim, &error) : GLOBEWARP_OUTPUT_OPEN;
    bool written = false; // warped straight into the output by the library's route
    if (status == GLOBEWARP_OK && job.coded) {
        refusal = WarpCodedFile(&file, job, options, &claim);
    } else if (status == GLOBEWARP_OK && job.straightIn) {
        // The warnings are said once the rest is in: of a file that cannot be
        // read, that alone is said.
        status = WarpIntoFile(file, &job, options.noClobber, &rest, &error);
        if (status != GLOBEWARP_INPUT_READ) Warn(job.diagnosis.warnings, job, options);
        written = true;
    } else if (status == GLOBEWARP_OK) {
        refusal = RefusalOf(job, options);
        if (refusal.empty()) status = WarpBmpFile(&file, job, options, &refusal);
    }
    if (status == GLOBEWARP_OK && refusal.empty() && !written) {
        error = 0;
        status = WriteOutput(file, job.output, options.noClobber, &refusal, &error);
    }
    if (refusal.empty() && status == GLOBEWARP_OUTPUT_OPEN && error == EEXIST && options.noClobber) {
        // Made at the name since it was looked at: kept, as one there before would be.
        if (!options.quiet) Say(Shown(job.output.path) + " exists: kept (--no-clobber)");
        if (keptMeanwhile != nullptr) *keptMeanwhile = true;
        return "";
    }
    if (refusal.empty() && status == GLOBEWARP_OK) return "";
    // A read given up on a stop: the stop is the news, said by the caller.
    if (status == GLOBEWARP_INPUT_READ && error == ECANCELED && StopSignal() != 0) return "stopped";
    const std::string reason = !refusal.empty() ? refusal : Reason(status, error, job);
    if (error != EPIPE || !job.output.standardOutput) Say(ShownInput(job) + ": " + reason);
    return reason;
}

// The threads a run may take, the same in either form: -j's number, but no
// more than the processors the tool may use (GlobeWarpProcessorCount, asked
// once a run), which 0 means. A batch runs that many jobs at once, each on a
// thread; the one-file form shares its one picture among them.
unsigned RunThreads(const ToolOptions& options) {
    const unsigned processors = unsigned(GlobeWarpProcessorCount());
    return options.jobs > 0 && options.jobs < processors ? options.jobs : processors;
}

// A file the plan could not take: its name and why.
struct Unplanned {
    fs::path input;
    std::string reason;
    bool skipped = false; // left out by rule (a link in a walk, not a regular file): told, not a failure
};

// The picture files of a directory (below it too, with recursive), in a
// stable order; what the walk did not take is told among the unplanned, and
// a directory that holds none is named.
std::vector<WalkedFile> PicturesIn(const fs::path& directory, bool recursive,
                                   const std::optional<FileIdentity>& notWalked, std::vector<Unplanned>* unplanned) {
    WalkFound found;
    WalkDirectory(directory, recursive, notWalked, &found);
    bool failed = false;
    for (const WalkNote& note : found.notes) {
        unplanned->push_back({note.path, note.reason, !note.failed});
        failed = failed || note.failed;
    }
    if (found.pictures.empty() && !failed)
        unplanned->push_back({directory, found.directoriesPassed ? "no pictures found (-r takes the directories in it)"
                                                                 : "no pictures found"});
    return found.pictures;
}

// Where an output would land, as the system tells files apart: the file that
// is there already, or the directory and the name within it (a directory yet
// to be made by its full path).
struct Landing {
    std::optional<FileIdentity> existing, directory;
    ComparedName place, name;
    friend auto operator<=>(const Landing&, const Landing&) = default;
};

// Of an output as its plan's look found it.
Landing LandingOf(const OutputPlan& output) {
    Landing landing{output.look.identity, std::nullopt, {}, {}};
    if (landing.existing) return landing;
    const fs::path parent = output.path.parent_path().empty() ? fs::path(".") : output.path.parent_path();
    landing.directory = IdentityOf(parent);
    std::error_code error;
    if (!landing.directory) landing.place = NameKey(fs::weakly_canonical(fs::absolute(parent, error), error));
    landing.name = NameKey(output.path.filename());
    return landing;
}

// A batch output's name: the input's, with --format's extension in place
// of its own.
fs::path OutputName(fs::path output, const ToolOptions& options) {
    if (options.format != fmt::Format::Unknown && fmt::FormatForPath(output) != options.format)
        output.replace_extension(ExtensionOf(options.format));
    return output;
}

// A batch's job for input, written to output: its output planned (looked at
// once, here), each job on one thread. A walked job's output (POSIX systems)
// is a name in a directory it will hold: the input's own, as the walk saw
// it, for --in-place, or one below the output directory.
PictureJob BatchJob(const fs::path& input, const fs::path& output, const std::optional<WalkedFile>& walked,
                    const ToolOptions& options) {
    PictureJob job;
    job.input = input;
    job.walked = walked.has_value();
    job.walkedAs = walked;
    if (!walked || !walked->identity) {
        job.output = PlanOutput(output, false, options);
        return job;
    }
    HeldPlace place;
    place.name = output.filename();
    if (options.inPlace) {
        place.walked = walked->directory;
        job.output.path = output;
        job.output.look.exists = true;
        job.output.look.identity = walked->identity;
        job.output.format = options.format;
    } else {
        job.output = PlanOutput(output, false, options);
        place.basePath = options.outputDirectory;
        place.below = walked->relative.parent_path();
    }
    job.output.held = place;
    return job;
}

// The identity of a job's input: as the walk saw it, or as its name leads.
std::optional<FileIdentity> InputIdentity(const PictureJob& job) {
    return job.walkedAs && job.walkedAs->identity ? job.walkedAs->identity : IdentityOf(job.input);
}

// Why a job's input or output names no file as it is written (one met in a
// directory walk: the arguments are checked before); empty where both do.
std::string NameRefusalOf(const PictureJob& job) {
    if (const std::string refusal = NameRefusal(job.input); !refusal.empty()) return refusal;
    const std::string refusal = NameRefusal(job.output.path);
    return refusal.empty() ? "" : "cannot write " + Shown(job.output.path) + ": " + refusal;
}

// The jobs for the inputs: each picture once, and a usage problem when two
// inputs would land on one output or an output is an input (without
// --in-place), told apart by identity rather than spelling.
std::string PlanBatch(const std::vector<fs::path>& inputs, const ToolOptions& options, std::vector<PictureJob>* jobs,
                      std::vector<Unplanned>* unplanned) {
    const std::optional<FileIdentity> outputDirectory =
        options.inPlace ? std::nullopt : IdentityOf(options.outputDirectory);
    std::vector<PictureJob> all;
    for (const fs::path& input : inputs) {
        std::error_code error;
        if (fs::is_directory(input, error)) {
            for (const WalkedFile& file : PicturesIn(input, options.recursive, outputDirectory, unplanned))
                all.push_back(BatchJob(file.Path(),
                                       options.inPlace ? file.Path()
                                                       : OutputName(options.outputDirectory / file.relative, options),
                                       file, options));
        } else {
            all.push_back(BatchJob(
                input, options.inPlace ? input : OutputName(options.outputDirectory / ListedName(input), options),
                std::nullopt, options));
        }
    }
    std::map<FileIdentity, fs::path> inputsById;
    std::map<Landing, const PictureJob*> landings;
    for (const PictureJob& job : all) {
        if (const std::string refusal = NameRefusalOf(job); !refusal.empty()) {
            unplanned->push_back({job.input, refusal});
            continue;
        }
        const std::optional<FileIdentity> input = InputIdentity(job);
        const Landing landing = LandingOf(job.output);
        if (input) inputsById.emplace(*input, job.input);
        const auto [place, fresh] = landings.emplace(landing, &job);
        if (fresh) {
            jobs->push_back(job);
            continue;
        }
        // The same picture named twice: warped once.
        if (input && InputIdentity(*place->second) == input) continue;
        return Shown(place->second->input) + " and " + Shown(job.input) + " would both be written to " +
               Shown(job.output.path);
    }
    if (options.inPlace) return "";
    for (const PictureJob& job : *jobs) {
        const std::optional<FileIdentity>& output = job.output.look.identity;
        const auto input = output ? inputsById.find(*output) : inputsById.end();
        if (input == inputsById.end()) continue;
        if (input->second == job.input || InputIdentity(job) == output)
            return Shown(job.input) + " would be written over itself (use --in-place to replace inputs)";
        return Shown(job.output.path) + " is the input " + Shown(input->second) + ": it would be written over";
    }
    return "";
}

// Keeps the outputs that exist (--no-clobber), as cp -n does: anything at
// the name (a file, a link, a FIFO) when the plan looked, before the picture
// is read. Their jobs go, and how many went is told.
std::size_t KeepExistingOutputs(std::vector<PictureJob>* jobs) {
    const std::size_t before = jobs->size();
    std::erase_if(*jobs, [](const PictureJob& job) { return job.output.look.exists; });
    return before - jobs->size();
}

// Opens the output directory (-o, a name given: a link to it followed) once
// for the run, for the walked jobs, whose outputs are made below it by
// descriptor: a job's directories are reached from it by their names again
// when it starts, each without following a link, rather than held open, so
// that a large tree costs no descriptor per directory.
void HoldOutputDirectory(const fs::path& directory, std::vector<PictureJob>* jobs) {
#if !defined(_WIN32)
    errno = 0;
    const HeldDescriptor held = std::make_shared<const Descriptor>(OpenNamedDirectory(directory));
    const int error = errno;
    for (PictureJob& job : *jobs) {
        if (!job.output.held) continue;
        job.output.held->base = held;
        job.output.held->baseError = error;
    }
#else
    (void)directory;
    (void)jobs;
#endif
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
// standard output ("-", or a path that names it); standard input down
// standard output carries a stream of pictures, one after another. Nothing
// is printed on success but -v's line, which goes to standard error when the
// picture goes to standard output, so that the stream holds it alone.
int WarpOnePath(const fs::path& input, const fs::path& output, const ToolOptions& options) {
    PictureJob job;
    job.input = input;
    job.output = PlanOutput(output, true, options);
    if (job.output.format == fmt::Format::Unknown)
        return UsageError(Shown(output) + ": the extension names no format (.bmp, .png, .jpg, .jpeg; or use --format)");
    if (const std::string refusal = Unavailable(job.output.format); !refusal.empty()) {
        Say(refusal);
        return kSomeFailed;
    }
    if (job.output.look.standardOutput && !job.output.look.stream) {
        // Written down the stream and put in place by the route at once, the
        // picture would land in the file twice, or after what it held.
        Say(Shown(output) + " is the file standard output writes to: not written (use - for standard output)");
        return kSomeFailed;
    }
    job.processors = RunThreads(options);
    ReadMemoryBudget(job.processors);
    if (options.noClobber && job.output.look.exists) {
        if (!options.quiet) Say(Shown(output) + " exists: kept (--no-clobber)");
        return kAllWarped;
    }
    if (job.output.standardOutput && IsATerminal(stdout) && !options.force) {
        Say("the picture is not written to a terminal (use -f to force it)");
        return kSomeFailed;
    }
    // From standard input down standard output, a stream of pictures: each
    // read, warped and written before the next is read, until the input ends
    // between two pictures or a picture fails.
    const bool stream = input == "-" && job.output.standardOutput;
    std::string failure;
    for (std::size_t place = 1; failure.empty(); ++place) {
        PictureJob picture = job;
        picture.place = stream ? place : 0;
        {
            const JobInFlight inFlight;
            if (!inFlight.Begun()) break;
            if (place > 1) {
                const NothingAtStake waiting;
                if (StreamEnded(stdin)) break;
            }
            failure = WarpPicture(picture, options);
            if (failure.empty() && options.verbose)
                PrintLine(ShownInput(picture) + " -> " + Shown(output), job.output.standardOutput ? stderr : stdout);
        }
        if (!stream || StopSignal() != 0) break;
    }
    if (StopSignal() != 0) return StoppedStatus(StopSignal());
    return failure.empty() && !StandardOutputFailed() ? kAllWarped : kSomeFailed;
}

namespace {

enum JobState : int { kNotStarted, kInFlight, kDone, kKept }; // kKept: -n kept a file made meanwhile

// What a batch did, file by file, read for its summary at its end or when a
// stop ends it at once. A job writes its failure before it is done, and
// nothing while the summary is read: the stop's summary is read only while
// every job in flight waits with nothing at stake.
struct BatchRecord {
    const std::vector<PictureJob>& jobs;
    const std::vector<Unplanned>& unplanned;
    std::size_t kept;
    const ToolOptions& options;
    std::vector<std::string> failures;
    std::unique_ptr<std::atomic<int>[]> states;
};

// "warped D of T files, ..." and, for a batch of more than one file, a line
// for each failure (a single one was said as it happened).
void SaySummary(const BatchRecord& batch, int stop) {
    if (batch.options.quiet) return;
    std::size_t failed = 0, skipped = 0, done = 0, unfinished = 0, notStarted = 0, keptMeanwhile = 0;
    for (const Unplanned& u : batch.unplanned) ++(u.skipped ? skipped : failed);
    for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
        const int state = batch.states[i].load(std::memory_order_acquire);
        if (state == kNotStarted) ++notStarted;
        else if (state == kInFlight) ++unfinished;
        else if (state == kKept) ++keptMeanwhile;
        else if (batch.failures[i].empty()) ++done;
        else ++failed;
    }
    const std::size_t total = batch.jobs.size() + batch.unplanned.size() - keptMeanwhile; // as for those kept at the start
    const std::size_t kept = batch.kept + keptMeanwhile;
    if (total <= 1 && kept == 0 && stop == 0) return;
    std::string summary = "warped " + std::to_string(done) + " of " + std::to_string(total) + " files";
    if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
    if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
    if (unfinished > 0) summary += ", " + std::to_string(unfinished) + " not finished";
    if (notStarted > 0) summary += ", " + std::to_string(notStarted) + " not started";
    if (kept > 0) summary += ", " + std::to_string(kept) + " existing outputs kept";
    if (stop != 0) summary = std::string("stopped by ") + SignalName(stop) + ": " + summary;
    const bool listed = failed > 0 && total > 1;
    Say(summary + (listed ? ":" : ""));
    if (!listed) return;
    for (const Unplanned& u : batch.unplanned)
        if (!u.skipped) std::fprintf(stderr, "  %s: %s\n", Shown(u.input).c_str(), u.reason.c_str());
    for (std::size_t i = 0; i < batch.jobs.size(); ++i)
        if (batch.states[i].load(std::memory_order_acquire) == kDone && !batch.failures[i].empty())
            std::fprintf(stderr, "  %s: %s\n", Shown(batch.jobs[i].input).c_str(), batch.failures[i].c_str());
    std::fflush(stderr);
}

void SayStopSummary(int signal, void* batch) { SaySummary(*static_cast<const BatchRecord*>(batch), signal); }

} // namespace

int WarpBatch(const std::vector<fs::path>& inputs, const ToolOptions& options) {
    std::vector<PictureJob> jobs;
    std::vector<Unplanned> unplanned;
    const std::string problem = PlanBatch(inputs, options, &jobs, &unplanned);
    if (!problem.empty()) return UsageError(problem);
    for (const Unplanned& u : unplanned)
        if (!u.skipped || !options.quiet) Say(Shown(u.input) + ": " + u.reason);
    const std::size_t kept = options.noClobber ? KeepExistingOutputs(&jobs) : 0;
    if (!options.inPlace) {
        std::error_code error;
        fs::create_directories(options.outputDirectory, error);
        for (const PictureJob& job : jobs)
            if (!job.output.held) fs::create_directories(job.output.path.parent_path(), error);
        HoldOutputDirectory(options.outputDirectory, &jobs);
    }

    BatchRecord batch{jobs, unplanned, kept, options, std::vector<std::string>(jobs.size()),
                      std::make_unique<std::atomic<int>[]>(jobs.size())};
    for (std::size_t i = 0; i < jobs.size(); ++i) batch.states[i].store(kNotStarted);
    SetStopReport(SayStopSummary, &batch);
    ReadMemoryBudget(RunThreads(options));
    {
        Progress progress(jobs.size());
        RunInParallel(jobs.size(), RunThreads(options), [&](std::size_t i) {
            const JobInFlight inFlight;
            if (!inFlight.Begun()) return; // stopping: no file is started
            batch.states[i].store(kInFlight, std::memory_order_release);
            PictureJob job = jobs[i]; // planned; what is decided of it from here on is its own
            bool keptMeanwhile = false;
            batch.failures[i] = WarpPicture(job, options, &keptMeanwhile);
            if (batch.failures[i].empty() && !keptMeanwhile && options.verbose)
                PrintLine(Shown(job.input) + " -> " + Shown(job.output.path), stdout);
            batch.states[i].store(keptMeanwhile ? kKept : kDone, std::memory_order_release);
            progress.FileDone();
        });
    }
    SetStopReport(nullptr, nullptr);

    const int stop = StopSignal();
    SaySummary(batch, stop);
    if (stop != 0) return StoppedStatus(stop);
    bool failed = StandardOutputFailed();
    for (const Unplanned& u : unplanned) failed = failed || !u.skipped;
    for (const std::string& failure : batch.failures) failed = failed || !failure.empty();
    return failed ? kSomeFailed : kAllWarped;
}

} // namespace globewarp_cli
