// globewarp: warps BMP files through the library's public calls.
//
//   globewarp [options] INPUT OUTPUT          one file ("-" for a pipe)
//   globewarp [options] -o DIR FILE...        many, into DIR
//   globewarp [options] --in-place FILE...    many, each replaced

#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

#include "names.h"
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
    "Applies a sphere warp to 24-bit BMP files.\n"
    "\n"
    "The first form warps INPUT into OUTPUT; they may name the same file, which is\n"
    "then replaced. '-' as INPUT reads the picture from standard input, '-' as\n"
    "OUTPUT writes it to standard output (the library's line then goes to standard\n"
    "error). The other forms warp each FILE into DIR under its own name, or in\n"
    "place; a directory among the FILEs means its *.bmp files.\n"
    "\n"
    "  -o, --output-dir DIR  write the warped files into DIR\n"
    "  --in-place            replace each FILE with its warped version\n"
    "  -r, --recursive       with a directory, take the *.bmp files below it too,\n"
    "                        keeping their layout under DIR\n"
    "  -j, --jobs N          warp up to N files at once (0, the default: one per\n"
    "                        processor)\n"
    "  -n, --no-clobber      keep outputs that exist (with -o)\n"
    "  -f, --force           write a picture to standard output even when it is a\n"
    "                        terminal\n"
    "  --strict              refuse files that would only be warned about\n"
    "  -v, --verbose         name each file as it is done: IN -> OUT\n"
    "  -q, --quiet           print nothing but errors\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "  --                    end of options: what follows is a path\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 when any failed (the reason\n"
    "is on standard error), 2 for a usage error, 128+N when stopped by signal N\n"
    "(the files in flight are finished first; none is left half-written).\n";

// A path from an argument: on Linux the bytes as given, whatever their
// encoding, as the kernel takes them; on Windows the UTF-16 the system gave,
// from the WTF-8 the arguments were carried in.
fs::path PathOf(const std::string& text) {
#if defined(_WIN32)
    return fs::path(WideOfWtf8(text));
#else
    return fs::path(text);
#endif
}

// Text for standard output; a stream that refuses it (a full device) fails
// the run.
int PrintAndExit(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? kAllWarped
                                                                                                     : kSomeFailed;
}

int Parse(std::vector<std::string> args) {
    CLI::App app("globewarp");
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
    app.add_option("-j,--jobs", options.jobs)->check(CLI::Range(0u, 1024u));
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
        return UsageError(error.what());
    }
    if (help) return PrintAndExit(kUsage);
    if (version) return PrintAndExit(std::string("globewarp ") + GLOBEWARP_VERSION_STRING + "\n");
    if (options.quiet && options.verbose) return UsageError("-q and -v exclude each other");

    std::vector<fs::path> paths;
    for (const std::string& file : files) paths.push_back(PathOf(file));
    const bool batch = !outputDirectory.empty() || options.inPlace;
    if (const std::string problem = batch ? "" : TwoPathWildcardProblem(paths); !problem.empty())
        return UsageError(problem);
    paths = ExpandWildcards(paths);
    if (!batch) {
        if (paths.size() != 2) return UsageError(paths.size() < 2 ? "expected an INPUT and an OUTPUT path"
                                                                   : "too many arguments (for many files, use -o DIR)");
        if (options.recursive || options.jobs > 0 || options.noClobber)
            return UsageError("--recursive, --jobs and --no-clobber go with -o or --in-place");
        return WarpOnePath(paths[0], paths[1], options);
    }
    if (!outputDirectory.empty() && options.inPlace) return UsageError("-o and --in-place exclude each other");
    if (options.noClobber && options.inPlace) return UsageError("--no-clobber goes with -o, not --in-place");
    if (paths.empty()) return UsageError("no FILE to warp");
    for (const fs::path& path : paths)
        if (path == "-") return UsageError("'-' is for the two-path form only");
    if (!outputDirectory.empty()) options.outputDirectory = PathOf(outputDirectory);
    return WarpBatch(paths, options);
}

// The whole run: nothing it meets ends the tool by an exception.
int Run(const std::vector<std::string>& args) {
    WatchStopSignals();
    try {
        return Parse(args);
    } catch (const std::bad_alloc&) {
        std::fputs("globewarp: not enough memory\n", stderr);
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
    UseBinaryStandardStreams();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Wtf8OfWide(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) {
    UseBinaryStandardStreams();
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
