// globewarp: warps BMP, PNG and JPEG files through the library's public calls.
//
//   globewarp [options] INPUT OUTPUT          one file ("-" for a pipe)
//   globewarp [options] -o DIR FILE...        many, into DIR
//   globewarp [options] --in-place FILE...    many, each replaced

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

#include "names.h"
#include "report.h"
#include "signals.h"
#include "streams.h"
#include "warp_files.h"

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace globewarp_cli;

constexpr const char* kUsage =
    "Usage: globewarp [options] INPUT OUTPUT\n"
    "       globewarp [options] -o DIR FILE...\n"
    "       globewarp [options] --in-place FILE...\n"
    "Applies a sphere warp to BMP, PNG and JPEG pictures.\n"
    "\n"
    "The first form warps INPUT into OUTPUT; they may name the same file, which is\n"
    "then replaced. '-' as INPUT reads the picture from standard input, '-' as\n"
    "OUTPUT writes it to standard output; '- -' warps a stream of pictures\n"
    "(concatenated BMP, PNG and JPEG files, as ffmpeg's image2pipe carries them),\n"
    "each written as soon as it is read. The other forms warp each FILE into DIR\n"
    "under its own name, or in place; a directory among the FILEs means its *.bmp,\n"
    "*.png, *.jpg and *.jpeg files, any case of the extension. A symbolic link met\n"
    "inside it is not followed but told, as is a picture's name that is not a\n"
    "regular file; each is counted as skipped. A BMP of 32 to 128 bits a pixel in\n"
    "whole bytes has its pixels moved whole, every byte before them kept; a PNG's\n"
    "pixels move whole too, alpha and 16-bit samples with them.\n"
    "\n"
    "OUTPUT's extension (.bmp, .png, .jpg, .jpeg) chooses its format, BMP for '-',\n"
    "a name without one and a stream (a FIFO, a device); a batch writes each file\n"
    "in its own format. The ICC profile, resolution and EXIF are kept where the\n"
    "format holds them; an EXIF orientation is kept as it is, not applied.\n"
    "\n"
    "  -o, --output-dir DIR  write the warped files into DIR\n"
    "  --in-place            replace each FILE with its warped version\n"
    "  -r, --recursive       with a directory, take the pictures below it too\n"
    "                        (*.bmp, *.png, *.jpg, *.jpeg), keeping their layout\n"
    "                        under DIR\n"
    "  -j, --jobs N          warp up to N files at once, or a large picture on up\n"
    "                        to N threads, never more than one per processor the\n"
    "                        tool may use (0, the default: that many)\n"
    "  --format FORMAT       write bmp, png or jpeg whatever the names say (a batch\n"
    "                        gives its outputs that extension)\n"
    "  --quality N           JPEG quality, 1 to 100 (default 90)\n"
    "  -n, --no-clobber      keep outputs that exist (not with --in-place)\n"
    "  -f, --force           write a picture to standard output even when it is a\n"
    "                        terminal\n"
    "  --strict              refuse files that would only be warned about\n"
    "  -v, --verbose         name each file as it is done: IN -> OUT\n"
    "  -q, --quiet           print nothing but errors: no warning, no summary\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "  --                    end of options: what follows is a path\n"
    "\n"
    "Nothing is printed on success but what -v asks for.\n"
    "Exit status: 0 when every picture was written or kept by -n, 1 when any\n"
    "failed (the reason is on standard error) or a line could not be written to\n"
    "standard output, 2 for a usage error, 128+N when stopped by signal N (the\n"
    "files being written are finished first; none is left half-written).\n";

// A path from an argument: on Linux the bytes as given, whatever their
// encoding, as the kernel takes them; on Windows the UTF-16 the system gave,
// from the WTF-8 the arguments were carried in (none where that is not
// WTF-8, which wmain never gives).
std::optional<fs::path> PathOf(const std::string& text) {
#if defined(_WIN32)
    const std::optional<std::wstring> wide = WideOfWtf8(text);
    if (!wide) return std::nullopt;
    return fs::path(*wide);
#else
    return fs::path(text);
#endif
}

// Text for standard output; a stream that refuses it (a full device) fails
// the run.
int PrintAndExit(const std::string& text) {
    // The flush belongs to the test: a short text may sit in stdio's buffer after a successful
    // fwrite, and a full device then shows up only when the buffer is written out.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? kAllWarped
                                                                                                     : kSomeFailed;
}

// ReadJobs refuses more than 4 digits before converting, so a larger limit of 5 digits needs that
// test changed too.
constexpr unsigned kMostJobs = 1024;

// The number of jobs in text, given to the option spelt as the user typed it;
// the problem in their words, or an empty string.
std::string ReadJobs(const std::string& option, const std::string& text, unsigned* jobs) {
    const std::string range = " (0 to " + std::to_string(kMostJobs) + ")";
    // A sign is skipped only when something follows it, so a lone '-' is left to fail the digit
    // test.
    std::size_t at = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const bool digits = at < text.size() && text.find_first_not_of("0123456789", at) == std::string::npos;
    if (!digits) {
        // Chooses the wording only, as the value is refused either way: '1.5' is not a whole
        // number, while 'abc' and '1e400', which overflows to infinity, are not a number. Empty
        // text never reaches strtod, and the test below then stops before it reads end.
        char* end = nullptr;
        const double number = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        const bool aNumber = !text.empty() && *end == '\0' && std::isfinite(number);
        return option + ": '" + text + "' is not " + (aNumber ? "a whole number" : "a number");
    }
    while (at + 1 < text.size() && text[at] == '0') ++at; // leading zeros say nothing
    // Minus zero is let through as 0: '-0' and '-000' are not negative, '-5' is.
    const bool negative = text[0] == '-' && text.find_first_not_of('0', 1) != std::string::npos;
    // The length test comes first and keeps stoul from overflowing on a long run of digits.
    // '0001024' has been moved on to at = 3, so 4 digits remain and 1024 passes; '1025' fails the
    // last comparison and '10000' the length test.
    if (negative || text.size() - at > 4 || std::stoul(text.substr(at)) > kMostJobs)
        return option + ": " + text + " is out of range" + range;
    *jobs = unsigned(std::stoul(text.substr(at)));
    return "";
}

// CLI11's words for an option given without its value, in the user's.
std::string UsageProblem(const CLI::ParseError& error) {
    // Recognizes the case by CLI11's message text, which begins with the option's name and ends in
    // ' missing'. A message worded in another way is returned unchanged.
    const std::string what = error.what();
    const auto missing = [&](const std::string& name) {
        const std::string prefix = name + ": ";
        return what.rfind(prefix, 0) == 0 && what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0;
    };
    for (const char* option : {"-j", "--jobs"})
        if (missing(option)) return std::string(option) + ": needs a number (0 to " + std::to_string(kMostJobs) + ")";
    // -o and --output-dir are one option, which CLI11 names by its long form, so a single test
    // covers both spellings. -j and --jobs are two options and need a test each.
    if (missing("--output-dir")) return "-o (--output-dir): needs a DIR";
    return what;
}

// The quality in text, 1 to 100; the problem, or an empty string.
std::string ReadQuality(const std::string& text, int* quality) {
    // At most 3 digits, so stoi cannot overflow. Signs are refused as non-digits, while a leading
    // zero passes: '090' gives 90.
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) < 1 || std::stoi(text) > 100)
        return "--quality: '" + text + "' is not a whole number from 1 to 100";
    *quality = std::stoi(text);
    return "";
}

// The outputs' format named by --format; the problem, or an empty string.
std::string ReadFormat(const std::string& text, globewarp_formats::Format* format) {
    *format = globewarp_formats::FormatFromName(text);
    // FormatFromName's answer is stored even when it is Unknown; Parse gives up on the returned
    // problem before using it.
    if (*format == globewarp_formats::Format::Unknown) return "--format: '" + text + "' is not bmp, png or jpeg";
    return "";
}

// The usage problem with a path Windows would not take as it is written
// ('-' is a stream); empty where there is none.
std::string NameProblem(const fs::path& path) {
    const std::string refusal = path == "-" ? "" : NameRefusal(path);
    return refusal.empty() ? "" : Shown(path) + ": " + refusal;
}

int Parse(std::vector<std::string> args) {
    CLI::App app("globewarp");
    // Options are GNU-style on every system: a leading '/' is a rooted path
    // ("/pictures/in.bmp"), never an option.
    app.allow_windows_style_options(false);
    app.set_help_flag();
    bool help = false, version = false;
    ToolOptions options;
    std::string outputDirectory;
    std::vector<std::string> files;
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("-o,--output-dir", outputDirectory);
    app.add_flag("--in-place", options.inPlace);
    app.add_flag("-r,--recursive", options.recursive);
    // Two options for one setting, so that a message names the one typed.
    std::string jobsShort, jobsLong;
    CLI::Option* jobsOptions[] = {app.add_option("-j", jobsShort), app.add_option("--jobs", jobsLong)};
    for (CLI::Option* jobs : jobsOptions) jobs->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string format, quality;
    CLI::Option* formatOption = app.add_option("--format", format);
    CLI::Option* qualityOption = app.add_option("--quality", quality);
    app.add_flag("-n,--no-clobber", options.noClobber);
    app.add_flag("-f,--force", options.force);
    app.add_flag("--strict", options.strict);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_option("files", files);
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        return UsageError(UsageProblem(error));
    }
    if (help) return PrintAndExit(kUsage);
    if (version) return PrintAndExit(std::string("globewarp ") + GLOBEWARP_VERSION_STRING + "\n");
    if (options.quiet && options.verbose) return UsageError("-q and -v exclude each other");
    if (jobsOptions[0]->count() + jobsOptions[1]->count() > 1) return UsageError("-j (--jobs) is given more than once");
    for (const CLI::Option* jobs : jobsOptions) {
        if (jobs->count() == 0) continue;
        const std::string problem = ReadJobs(jobs->get_name(), jobs == jobsOptions[0] ? jobsShort : jobsLong,
                                             &options.jobs);
        if (!problem.empty()) return UsageError(problem);
    }

    if (formatOption->count() > 0) {
        const std::string problem = ReadFormat(format, &options.format);
        if (!problem.empty()) return UsageError(problem);
    }
    if (qualityOption->count() > 0) {
        const std::string problem = ReadQuality(quality, &options.encoding.jpegQuality);
        if (!problem.empty()) return UsageError(problem);
    }

    std::vector<fs::path> paths;
    for (const std::string& file : files) {
        const std::optional<fs::path> path = PathOf(file);
        if (!path) return UsageError("an argument is not WTF-8");
        paths.push_back(*path);
    }
    const bool batch = !outputDirectory.empty() || options.inPlace;
    if (const std::string problem = batch ? "" : TwoPathWildcardProblem(paths); !problem.empty())
        return UsageError(problem);
    paths = ExpandWildcards(paths);
    for (const fs::path& path : paths)
        if (const std::string problem = NameProblem(path); !problem.empty()) return UsageError(problem);
    if (!batch) {
        if (paths.size() != 2) return UsageError(paths.size() < 2 ? "expected an INPUT and an OUTPUT path"
                                                                   : "too many arguments (for many files, use -o DIR)");
        if (options.recursive) return UsageError("-r (--recursive) goes with -o DIR or --in-place");
        return WarpOnePath(paths[0], paths[1], options);
    }
    if (!outputDirectory.empty() && options.inPlace) return UsageError("-o and --in-place exclude each other");
    if (options.noClobber && options.inPlace) return UsageError("--no-clobber goes with -o, not --in-place");
    if (options.inPlace && options.format != globewarp_formats::Format::Unknown)
        return UsageError("--format goes with -o DIR or an OUTPUT, not --in-place");
    if (const std::string refusal = Unavailable(options.format);
        options.format != globewarp_formats::Format::Unknown && !refusal.empty())
        return Say(refusal), kSomeFailed;
    if (paths.empty()) return UsageError("no FILE to warp");
    for (const fs::path& path : paths)
        if (path == "-") return UsageError("'-' is for the two-path form only");
    if (!outputDirectory.empty()) {
        const std::optional<fs::path> path = PathOf(outputDirectory);
        if (!path) return UsageError("-o (--output-dir): DIR is not WTF-8");
        if (const std::string problem = NameProblem(*path); !problem.empty()) return UsageError(problem);
        options.outputDirectory = *path;
    }
    WatchStopSignalsOnAThread();
    return WarpBatch(paths, options);
}

// The whole run: nothing it meets ends the tool by an exception.
int Run(const std::vector<std::string>& args) {
    WatchStopSignals();
    try {
        return Parse(args);
    } catch (const std::bad_alloc&) {
        Say(StatusWords(GLOBEWARP_NO_MEMORY));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "globewarp: %s\n", error.what());
    }
    return kSomeFailed;
}

} // namespace

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16; they are parsed as WTF-8, which
// keeps an unpaired surrogate as it is.
int wmain(int argc, wchar_t** argv) {
    // Precedes Run, because a picture may pass through the standard streams and the help text is
    // written to one of them.
    UseBinaryStandardStreams();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Wtf8OfWide(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) {
    UseBinaryStandardStreams();
    // Leaves out argv[0], the program's own name, so that Parse sees just what the user typed.
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
