// globewarp: warps BMP files through the library's exported call.
//
//   globewarp [options] INPUT OUTPUT          one file ("-" for a pipe)
//   globewarp [options] -o DIR FILE...        many, into DIR
//   globewarp [options] --in-place FILE...    many, each replaced

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/streams.h"
#include "cli/warp_files.h"
#include "entry/globe_warp.h"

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
    "  -j, --jobs N          warp up to N files at once (default: one per processor)\n"
    "  --strict              refuse files that would only be warned about\n"
    "  -q, --quiet           keep the library's lines off standard output\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "  --                    end of options: what follows is a path\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 when any failed (the library's\n"
    "line is on standard output, the reason on standard error), 2 for a usage error.\n";

// Decodes UTF-8; nothing for malformed text, which names no path that the
// library could open by the same name.
std::optional<fs::path> PathFromUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*p != 0) {
        char32_t c;
        int extra;
        if (*p < 0x80) { c = *p; extra = 0; }
        else if ((*p & 0xE0) == 0xC0) { c = *p & 0x1F; extra = 1; }
        else if ((*p & 0xF0) == 0xE0) { c = *p & 0x0F; extra = 2; }
        else if ((*p & 0xF8) == 0xF0) { c = *p & 0x07; extra = 3; }
        else return std::nullopt;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (*p & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    }
    return fs::path(std::u8string(text.begin(), text.end()));
}

int Run(std::vector<std::string> args) {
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
    app.add_option("-j,--jobs", options.jobs)->check(CLI::Range(1u, 1024u));
    app.add_flag("--strict", options.strict);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_option("files", files);
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kAllWarped;
    }
    if (version) {
        std::printf("globewarp %s\n", GLOBEWARP_VERSION_STRING);
        return kAllWarped;
    }

    std::vector<fs::path> paths;
    for (const std::string& file : files) {
        const std::optional<fs::path> path = PathFromUtf8(file);
        if (!path) return UsageError("a path is not valid UTF-8");
        paths.push_back(*path);
    }
    const bool batch = !outputDirectory.empty() || options.inPlace;
    if (!batch) {
        if (paths.size() != 2) return UsageError(paths.size() < 2 ? "expected an INPUT and an OUTPUT path"
                                                                   : "too many arguments (for many files, use -o DIR)");
        if (options.recursive || options.jobs > 0) return UsageError("--recursive and --jobs go with -o or --in-place");
        return WarpOnePath(paths[0], paths[1], options);
    }
    if (!outputDirectory.empty() && options.inPlace) return UsageError("-o and --in-place exclude each other");
    if (paths.empty()) return UsageError("no FILE to warp");
    for (const fs::path& path : paths)
        if (path == "-") return UsageError("'-' is for the two-path form only");
    if (!outputDirectory.empty()) {
        const std::optional<fs::path> directory = PathFromUtf8(outputDirectory);
        if (!directory) return UsageError("a path is not valid UTF-8");
        options.outputDirectory = *directory;
    }
    return WarpBatch(paths, options);
}

} // namespace

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16; they are parsed as UTF-8.
int wmain(int argc, wchar_t** argv) {
    UseBinaryStandardStreams();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? std::size_t(size) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(std::char_traits<char>::length(arg.c_str()));
        args.push_back(arg);
    }
    return Run(args);
}
#else
int main(int argc, char** argv) {
    UseBinaryStandardStreams();
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
