// The command-line tool as a user runs it: exit codes and what it prints where.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

#include "bmp_fixture.h"
#include "run_program.h"

namespace {

using CliRun = fixture::ProgramRun;

CliRun RunCli(const fixture::ScratchDir& dir, const std::vector<std::string>& args) {
    return fixture::RunProgram(GLOBEWARP_CLI_PATH, args, dir.path());
}

std::filesystem::path Utf8Name(const std::string& name) { return std::u8string(name.begin(), name.end()); }

class CliTest : public testing::Test {
protected:
    void SetUp() override { fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({12, 10})); }
    std::string P(const char* name) const {
        const std::u8string path = (dir_ / Utf8Name(name)).u8string();
        return std::string(path.begin(), path.end());
    }
    fixture::ScratchDir dir_;
};

// Success prints nothing, as the tools people script do; -v names what was
// done.
TEST_F(CliTest, SuccessPrintsNothingButWhatVerboseAsksFor) {
    const CliRun r = RunCli(dir_, {P("in.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.bmp"));
    const CliRun verbose = RunCli(dir_, {"-v", P("in.bmp"), P("again.bmp")});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, P("in.bmp") + " -> " + P("again.bmp") + "\n");
    EXPECT_EQ(verbose.err, "");
}

// A failure is said on standard error alone, in the system's words.
TEST_F(CliTest, FailureIsSaidOnStandardErrorAlone) {
    const CliRun r = RunCli(dir_, {P("absent.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "globewarp: " + P("absent.bmp") + ": cannot open: No such file or directory\n");
}

// -n keeps an output that exists, says so unless -q, and succeeds, as cp -n
// does; an output that is not there is written.
TEST_F(CliTest, NoClobberKeepsAnExistingOutput) {
    fixture::WriteBytes(dir_ / "kept.bmp", {7, 7, 7});
    const CliRun kept = RunCli(dir_, {"-n", P("in.bmp"), P("kept.bmp")});
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.err, "globewarp: " + P("kept.bmp") + " exists: kept (--no-clobber)\n");
    EXPECT_EQ(fixture::ReadBytes(dir_ / "kept.bmp"), (std::vector<uint8_t>{7, 7, 7}));
    const CliRun quiet = RunCli(dir_, {"-n", "-q", P("in.bmp"), P("kept.bmp")});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    // Kept before the input is looked at.
    const CliRun keptWithoutInput = RunCli(dir_, {"-n", P("absent.bmp"), P("kept.bmp")});
    EXPECT_EQ(keptWithoutInput.exitCode, 0) << keptWithoutInput.err;
    const CliRun fresh = RunCli(dir_, {"-n", P("in.bmp"), P("fresh.bmp")});
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_EQ(fresh.out + fresh.err, "");
    ASSERT_EQ(RunCli(dir_, {P("in.bmp"), P("plain.bmp")}).exitCode, 0);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "fresh.bmp"), fixture::ReadBytes(dir_ / "plain.bmp"));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "kept.bmp"), (std::vector<uint8_t>{7, 7, 7}));
}

// Outside any single-byte code page, and a surrogate pair in UTF-16.
const char* const kNonAsciiInput = "gl\xc3\xb6\xf0\x9f\x8c\x8d.bmp";
const char* const kNonAsciiOutput = "\xe6\x97\xa5.bmp";

TEST_F(CliTest, NonAsciiPathsReachTheFileSystemUnchanged) {
    std::filesystem::copy_file(dir_ / "in.bmp", dir_ / Utf8Name(kNonAsciiInput));
    const CliRun r = RunCli(dir_, {P(kNonAsciiInput), P(kNonAsciiOutput)});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir_ / Utf8Name(kNonAsciiOutput)));
}

TEST_F(CliTest, DoubleDashLetsAPathStartWithADash) {
    std::filesystem::copy_file(dir_ / "in.bmp", dir_ / "-in.bmp");
    std::filesystem::current_path(dir_.path());
    const CliRun r = RunCli(dir_, {"--", "-in.bmp", "-out.bmp"});
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "-out.bmp"));
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        const CliRun r = RunCli(dir_, {flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("Usage: globewarp [options] INPUT OUTPUT\n", 0), 0u) << r.out;
    }
    for (const char* flag : {"--version", "-V"}) {
        const CliRun r = RunCli(dir_, {flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "globewarp 1.0.0.1\n");
    }
}

#if !defined(_WIN32)
// On Linux a name is the bytes the kernel takes, UTF-8 or not.
TEST_F(CliTest, NamesThatAreNotUtf8AreFilesLikeAnyOther) {
    for (const char* name : {"in\xff.bmp", "in\xed\xa0\x80.bmp", "in\xc0\xae.bmp"}) {
        std::filesystem::copy_file(dir_ / "in.bmp", dir_.path().native() + "/" + name);
        const CliRun r = RunCli(dir_, {dir_.path().native() + "/" + name, dir_.path().native() + "/out-" + name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir_.path().native() + "/out-" + name)) << r.err;
    }
}

// A directory named as the input says what it is; a write error on standard
// output (--version with it closed) fails the run.
TEST_F(CliTest, TrueReasonsAndFailedWritesOfStandardOutput) {
    const CliRun directory = RunCli(dir_, {dir_.path().native(), P("out.bmp")});
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_NE(directory.err.find("Is a directory"), std::string::npos) << directory.err;
    const CliRun version = fixture::RunProgram(GLOBEWARP_CLI_PATH, {"--version"}, dir_.path(), {}, 1);
    EXPECT_EQ(version.exitCode, 1);
}
#endif

TEST_F(CliTest, UsageErrorsGoToStandardErrorWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {P("in.bmp")},
        {P("in.bmp"), P("out.bmp"), P("extra.bmp")},
        {"--frobnicate", P("in.bmp"), P("out.bmp")},
        {"-q", "-v", P("in.bmp"), P("out.bmp")},
        {"-r", P("in.bmp"), P("out.bmp")},
        {"-n", "--in-place", P("in.bmp")},
        {"--format", "png", "--in-place", P("in.bmp")},
        {P("in.bmp"), P("out.gif")},
    };
    for (const auto& args : cases) {
        const CliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        // One line saying what is wrong, and where to look.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_NE(r.err.find("\nTry 'globewarp --help'\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.gif"));
}

// A bad number of jobs is told in the words the user typed: the option as
// spelt, the text as given, and the range where the number is outside it.
TEST_F(CliTest, JobsMessagesSpeakOfWhatWasTyped) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--jobs", "abc"}, "--jobs: 'abc' is not a number"},
        {{"-j", "abc"}, "-j: 'abc' is not a number"},
        {{"--jobs=1.5"}, "--jobs: '1.5' is not a whole number"},
        {{"-j", "2000"}, "-j: 2000 is out of range (0 to 1024)"},
        {{"--jobs", "-1"}, "--jobs: -1 is out of range (0 to 1024)"},
        {{"-j", "99999999999999999999"}, "-j: 99999999999999999999 is out of range (0 to 1024)"},
        {{"-j", "3", "--jobs", "4"}, "-j (--jobs) is given more than once"},
        {{"-o", P("out"), P("in.bmp"), "-j"}, "-j: needs a number (0 to 1024)"},
        {{P("in.bmp"), "-o"}, "-o (--output-dir): needs a DIR"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (args.back() != "-j" && args.back() != "-o") args.insert(args.end(), {"-o", P("out"), P("in.bmp")});
        const CliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 2) << c.problem;
        EXPECT_EQ(r.err, "globewarp: " + c.problem + "\nTry 'globewarp --help'\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
    const CliRun leadingZeros = RunCli(dir_, {"-j", "0016", "-o", P("out"), P("in.bmp")});
    EXPECT_EQ(leadingZeros.exitCode, 0) << leadingZeros.err;
}

} // namespace

namespace {

// A picture of a million pixels or more is warped in bands on many threads,
// from the buffer it was read into: the bytes are those of the whole
// picture warped on one thread, which for 24 bits are the library's own.
TEST_F(CliTest, LargePictureOnManyThreadsGivesTheSameBytes) {
    struct Case {
        const char* name;
        fixture::BmpShape shape;
    } cases[] = {
        {"24 bits", {1201, 1001, 24, 54, 40}},
        {"24 bits, bytes between headers and pixels", {1203, 999, 24, 90, 40}},
        {"24 bits, top row first", {1100, -1000, 24, 54, 40}},
        {"32 bits, moved whole", {1100, 1000, 32, 54, 40}},
        {"32 bits, bytes between headers and pixels kept", {1000, 1000, 32, 70, 56}},
        {"24 bits, read in nine chunks on threads", {2000, 1500, 24, 54, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> picture = fixture::MakeBmp(c.shape);
        fixture::WriteBytes(dir_ / "big.bmp", picture);
        const CliRun one = RunCli(dir_, {"-q", "-j", "1", P("big.bmp"), P("one.bmp")});
        const CliRun many = RunCli(dir_, {"-q", "-j", "4", P("big.bmp"), P("many.bmp")});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        ASSERT_EQ(many.exitCode, 0) << many.err;
        const std::vector<uint8_t> onThreads = fixture::ReadBytes(dir_ / "many.bmp");
        EXPECT_TRUE(onThreads == fixture::ReadBytes(dir_ / "one.bmp")) << "the bands' bytes differ";
        if (c.shape.biBitCount != 24) continue;
        std::size_t size = 0;
        ASSERT_EQ(GlobeWarpBitmap(picture.data(), picture.size(), picture.data(), picture.size(), &size), GLOBEWARP_OK);
        picture.resize(size);
        EXPECT_TRUE(onThreads == picture) << "the bands' bytes differ from the library's";
    }
}

} // namespace

namespace {

// The library's own bytes for a BMP file: GlobeWarpBitmap's.
std::vector<uint8_t> BitmapCallBytes(const std::vector<uint8_t>& file) {
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpBitmap(file.data(), file.size(), nullptr, 0, &size), GLOBEWARP_BUFFER_TOO_SMALL);
    std::vector<uint8_t> warped(size);
    EXPECT_EQ(GlobeWarpBitmap(file.data(), file.size(), warped.data(), warped.size(), &size), GLOBEWARP_OK);
    warped.resize(size);
    return warped;
}

// Wide pixels (32 to 128 bits in whole bytes) follow the library's one rule:
// the tool's file is GlobeWarpBitmap's, byte for byte, in the one-file form on
// one thread and on several (a picture of a million pixels is shared among
// them) and in a batch; with an odd width (rows padded) and with bytes
// between the headers and the pixel block, which are kept.
TEST_F(CliTest, WidePixelsGiveTheBitmapCallsBytes) {
    struct Case {
        const char* name;
        fixture::BmpShape shape;
    } cases[] = {
        {"32 bits, odd width", {33, 17, 32}},
        {"32 bits, a gap before the pixels", {33, 17, 32, 54 + 22}},
        {"48 bits, odd width", {37, 11, 48}},
        {"48 bits, a gap before the pixels, top row first", {37, -11, 48, 54 + 30, 40}},
        {"64 bits, odd width", {19, 23, 64}},
        {"64 bits, a longer header", {19, 23, 64, 54 + 68, 108}},
        {"32 bits, large, odd width", {1001, 1001, 32}},
        {"48 bits, large, a gap before the pixels", {1001, 1000, 48, 54 + 10}},
        {"64 bits, large, odd width and a gap", {1003, 999, 64, 54 + 70, 124}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> picture = fixture::MakeBmp(c.shape);
        const std::vector<uint8_t> expected = BitmapCallBytes(picture);
        ASSERT_FALSE(expected == picture) << "nothing was warped";
        fixture::WriteBytes(dir_ / "wide.bmp", picture);
        std::filesystem::remove_all(dir_ / "batch");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-j", "1", P("wide.bmp"), P("one.bmp")},
              std::vector<std::string>{"-j", "4", P("wide.bmp"), P("many.bmp")},
              std::vector<std::string>{"-j", "2", "-o", P("batch"), P("wide.bmp")}}) {
            const CliRun r = RunCli(dir_, args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
        }
        EXPECT_TRUE(fixture::ReadBytes(dir_ / "one.bmp") == expected) << "one thread";
        EXPECT_TRUE(fixture::ReadBytes(dir_ / "many.bmp") == expected) << "several threads";
        EXPECT_TRUE(fixture::ReadBytes(dir_ / "batch" / "wide.bmp") == expected) << "a batch";
    }
}

} // namespace

namespace {

// The options a text names in its option column: "-o, --output-dir DIR" of
// --help's lines, "\fB\-o\fR, \fB\-\-output\-dir\fR" of the man page's.
std::vector<std::string> OptionsNamed(const std::string& column) {
    std::vector<std::string> options;
    for (std::size_t at = column.find('-'); at != std::string::npos; at = column.find('-', at)) {
        const bool starts = at == 0 || column[at - 1] == ' ' || column[at - 1] == ',';
        std::size_t end = column.find_first_of(" ,", at);
        if (end == std::string::npos) end = column.size();
        if (starts && end > at + 1) options.push_back(column.substr(at, end - at));
        at = end;
    }
    return options;
}

// The text of a man page line without its font changes, its \- as -.
std::string Unformatted(const std::string& line) {
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\f") == 0 && i + 2 < line.size()) {
            i += 2;
        } else if (line.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else {
            plain += line[i];
        }
    }
    return plain;
}

// The part of text from the line that starts with `from` to the next that
// starts with `next`.
std::string Entry(const std::string& text, const std::string& from, const std::string& next) {
    const std::size_t at = text.find("\n" + from);
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find("\n" + next, at + 1) - at);
}

// --help and the man page (docs/globewarp.1) tell of the same options, and
// both say that a walk takes PNG and JPEG files as well as BMP files.
TEST_F(CliTest, HelpAndTheManPageAgree) {
    const CliRun help = RunCli(dir_, {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::vector<uint8_t> bytes = fixture::ReadBytes(GLOBEWARP_MAN_PAGE_PATH);
    const std::string page(bytes.begin(), bytes.end());
    std::vector<std::string> helpOptions, manOptions;
    std::istringstream helpLines(help.out);
    for (std::string line; std::getline(helpLines, line);)
        if (line.rfind("  -", 0) == 0) { // an option's line: its names, then its text from column 24
            const std::vector<std::string> named = OptionsNamed(line.substr(2, 22));
            helpOptions.insert(helpOptions.end(), named.begin(), named.end());
        }
    std::istringstream manLines(Entry(page, ".SH OPTIONS", ".SH "));
    for (std::string line, last; std::getline(manLines, line); last = line)
        if (last == ".TP") { // the line after .TP names the option
            const std::vector<std::string> named = OptionsNamed(Unformatted(line));
            manOptions.insert(manOptions.end(), named.begin(), named.end());
        }
    std::sort(helpOptions.begin(), helpOptions.end());
    std::sort(manOptions.begin(), manOptions.end());
    EXPECT_EQ(helpOptions, manOptions);
    EXPECT_GE(helpOptions.size(), 18u) << help.out;
    const std::string helpRecursive = Entry("\n" + help.out, "  -r, --recursive", "  -");
    const std::string manRecursive = Unformatted(Entry(page, "\\fB\\-r\\fR, \\fB\\-\\-recursive\\fR", ".TP"));
    for (const char* extension : {"*.bmp", "*.png", "*.jpg", "*.jpeg"}) {
        EXPECT_NE(helpRecursive.find(extension), std::string::npos) << "--help's -r: " << helpRecursive;
        EXPECT_NE(manRecursive.find(extension), std::string::npos) << "the man page's -r: " << manRecursive;
    }
}

} // namespace
