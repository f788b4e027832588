// The command-line tool as a user runs it: exit codes and what it prints
// where, in the one-file form and in the batch and pipe forms, against a
// directory of small pictures made here, and its diagnostics of the headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using CliRun = fixture::ProgramRun;

CliRun RunCli(const fixture::ScratchDir& dir, const std::vector<std::string>& args) {
    return fixture::RunProgram(GLOBEWARP_CLI_PATH, args, dir.path());
}

fs::path Utf8Name(const std::string& name) { return std::u8string(name.begin(), name.end()); }

// A PNG whose chunks are damaged: refused by the decoder, or by name where
// the tool is built for BMP files alone.
#if GLOBEWARP_TOOL_CODECS
const char* const kPngRefusal = "pic.png: not a readable PNG file: ";
#else
const char* const kPngRefusal = "pic.png: PNG files: this globewarp was built without libpng and libjpeg";
#endif

std::vector<uint8_t> WithBytes(std::vector<uint8_t> file, std::size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    return file;
}

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The pictures: in.bmp; good ones, failures of each kind, files the library
// accepts with a warning, and a tree for --recursive.
class CliTest : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({12, 10}));
        fs::create_directories(dir_ / "pics" / "sub");
        fs::create_directories(dir_ / "tree" / "inner");
        Put("pics/good1.bmp", fixture::MakeBmp({40, 30}));
        Put("pics/good2.bmp", fixture::MakeBmp({33, 47}));
        std::vector<uint8_t> truncated = fixture::MakeBmp({40, 30});
        truncated.resize(1000);
        Put("pics/trunc.bmp", truncated);
        Put("pics/eight.bmp", fixture::MakeBmp({40, 30, 8}));
        Put("pics/pic.png", WithBytes(std::vector<uint8_t>(100, 0), 0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
        Put("pics/nosig.bmp", WithBytes(fixture::MakeBmp({20, 20}), 0, {'X', 'Y'}));
        // BI_BITFIELDS on 24 bits: the library's route, which carries no masks.
        Put("pics/masks.bmp", WithBytes(fixture::MakeBmp({20, 20, 24, 54 + 12}), 30, {3, 0, 0, 0}));
        Put("pics/sub/good1.bmp", fixture::MakeBmp({12, 12}));
        Put("tree/a.bmp", fixture::MakeBmp({16, 16}));
        Put("tree/inner/b.BMP", fixture::MakeBmp({17, 15}));
        Put("tree/inner/notes.txt", {'h', 'i'});
        // One file under two names; an output that is a name of its input;
        // two outputs that are one file; an empty directory; a tree that
        // holds its own output directory.
        Put("links/l1.bmp", fixture::MakeBmp({21, 19}));
        fs::create_hard_link(dir_ / "links" / "l1.bmp", dir_ / "links" / "l2.bmp");
        Put("self/good.bmp", fixture::MakeBmp({22, 18}));
        fs::create_directories(dir_ / "self" / "out");
        fs::create_hard_link(dir_ / "self" / "good.bmp", dir_ / "self" / "out" / "good.bmp");
        Put("twin/in1/a.bmp", fixture::MakeBmp({23, 17}));
        Put("twin/in2/b.bmp", fixture::MakeBmp({24, 16}));
        Put("twin/out/a.bmp", {1, 2, 3});
        fs::create_hard_link(dir_ / "twin" / "out" / "a.bmp", dir_ / "twin" / "out" / "b.bmp");
        fs::create_directories(dir_ / "empty");
        Put("tree2/a.bmp", fixture::MakeBmp({16, 16}));
        Put("tree2/out/a.bmp", fixture::MakeBmp({16, 16}));
#if !defined(_WIN32)
        // Names that are not UTF-8, and names with control characters.
        Put("odd/lat\xe9.bmp", fixture::MakeBmp({18, 14}));
        Put("odd/cut\xff.bmp", truncated);
        Put("odd/\x1b[2Jbad.bmp", truncated);
        Put("odd/nl\nfake: line.bmp", truncated);
        // A picture's name on what is not a regular file.
        Put("special/good.bmp", fixture::MakeBmp({19, 13}));
        EXPECT_EQ(mkfifo((dir_ / "special" / "pipe.bmp").c_str(), 0600), 0);
#endif
    }

    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir_ / name).parent_path());
        fixture::WriteBytes(dir_ / name, bytes);
    }
    // A path in the scratch directory, as the tool is given it; name is UTF-8.
    std::string P(const std::string& name) const { return Utf8(dir_ / Utf8Name(name)); }

    // The file the library writes for this input, by a direct call.
    std::vector<uint8_t> Warped(const std::string& name) {
        // By the quiet file call, which takes any name the system does.
        const std::string input = fixture::FileCallPath(dir_ / name);
        const std::string output = fixture::FileCallPath(dir_ / "expected.tmp");
        EXPECT_EQ(GlobeWarpFile(input.c_str(), output.c_str()), GLOBEWARP_OK) << name;
        std::vector<uint8_t> bytes = fixture::ReadBytes(dir_ / "expected.tmp");
        fs::remove(dir_ / "expected.tmp");
        return bytes;
    }

    fixture::ProgramRun Run(const std::vector<std::string>& args, const fs::path& stdinFrom = {}) {
        fs::create_directories(dir_ / "run");
        return fixture::RunProgram(GLOBEWARP_CLI_PATH, args, dir_ / "run", stdinFrom);
    }

    fixture::ScratchDir dir_;
};

// Success prints nothing, as the tools people script do; -v names what was
// done, on standard output, and -q prints nothing but errors. The batch
// forms print no line of the library's per file, only their summary on
// standard error.
TEST_F(CliTest, SuccessPrintsNothingButWhatVerboseAsksForInEitherForm) {
    const CliRun r = RunCli(dir_, {P("in.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.bmp"));
    const CliRun verbose = RunCli(dir_, {"-v", P("in.bmp"), P("again.bmp")});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.out, P("in.bmp") + " -> " + P("again.bmp") + "\n");
    EXPECT_EQ(verbose.err, "");
    // The batch forms.
    const fixture::ProgramRun plain = Run({"-o", P("out"), P("pics/good1.bmp"), P("pics/good2.bmp")});
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "globewarp: warped 2 of 2 files\n");
    const fixture::ProgramRun verboseBatch = Run({"-v", "-j", "1", "-o", P("out"), P("pics/good1.bmp")});
    const std::string out = P("out");
    const fs::path written = fs::path(std::u8string(out.begin(), out.end())) / "good1.bmp";
    EXPECT_EQ(verboseBatch.out, P("pics/good1.bmp") + " -> " + Utf8(written) + "\n");
    const fixture::ProgramRun quietBatch = Run({"-q", "-o", P("out"), P("pics/good1.bmp"), P("pics/eight.bmp")});
    EXPECT_EQ(quietBatch.exitCode, 1);
    EXPECT_EQ(quietBatch.out, "");
    EXPECT_EQ(quietBatch.err,
              "globewarp: " + P("pics/eight.bmp") + ": 8-bit BMP: only 24-bit pictures are warped\n");
    const fixture::ProgramRun quietOne = Run({"-q", P("pics/good1.bmp"), P("one.bmp")});
    EXPECT_EQ(quietOne.out + quietOne.err, "");
}

// A failure is said on standard error alone, in the system's words, or in
// the tool's for a file it refuses.
TEST_F(CliTest, FailureIsSaidOnStandardErrorAlone) {
    const CliRun r = RunCli(dir_, {P("absent.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "globewarp: " + P("absent.bmp") + ": cannot open: No such file or directory\n");
    const fixture::ProgramRun refused = Run({P("pics/eight.bmp"), P("out.bmp")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("eight.bmp: 8-bit BMP: only 24-bit pictures are warped\n"), std::string::npos)
        << refused.err;
}

// -n keeps an output that exists, says so unless -q, and succeeds, as cp -n
// does; an output that is not there is written. A batch says how many it
// kept.
TEST_F(CliTest, NoClobberKeepsExistingOutputsInEitherForm) {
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
    // A batch.
    Put("out/good1.bmp", {7, 7, 7});
    const fixture::ProgramRun r = Run({"-n", "-o", P("out"), P("pics/good1.bmp"), P("pics/good2.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warped 1 of 1 files, 1 existing outputs kept"), std::string::npos) << r.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "good1.bmp"), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "good2.bmp"), Warped("pics/good2.bmp"));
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
        {"24 bits, fewer rows than parts", {1000000, 2, 24, 54, 40}},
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

struct BatchCase {
    const char* name;
    std::vector<std::string> args;         // "@name" is a path in the scratch directory
    int exitCode;
    std::vector<std::string> stderrHas;    // lines or parts of lines on standard error
    std::vector<std::string> written;      // outputs that must equal a direct warp: "output=input"
    std::vector<std::string> notWritten;   // paths that must not exist
    std::vector<std::string> stderrLacks = {}; // bytes that must not reach standard error raw
    friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class CliBatchTableTest : public CliTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(CliBatchTableTest, ExitStatusMessagesAndOutputs) {
    const BatchCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? P(arg.substr(1)) : arg);
    // The expected outputs, from the inputs as they are before the run.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
    for (const std::string& pair : c.written) {
        const std::size_t eq = pair.find('=');
        expected.push_back({pair.substr(0, eq), Warped(pair.substr(eq + 1))});
    }
    const fixture::ProgramRun r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& part : c.stderrHas) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    for (const auto& [output, bytes] : expected) {
        ASSERT_TRUE(fs::exists(dir_ / output)) << output;
        EXPECT_EQ(fixture::ReadBytes(dir_ / output), bytes) << output;
    }
    for (const std::string& path : c.notWritten) EXPECT_FALSE(fs::exists(dir_ / path)) << path;
    for (const std::string& part : c.stderrLacks) EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
}

std::vector<BatchCase> BatchCases() {
    std::vector<BatchCase> cases = {
        BatchCase{"good_files_into_a_directory",
                  {"-o", "@out", "@pics/good1.bmp", "@pics/good2.bmp"},
                  0,
                  {"globewarp: warped 2 of 2 files\n"},
                  {"out/good1.bmp=pics/good1.bmp", "out/good2.bmp=pics/good2.bmp"},
                  {}},
        BatchCase{"each_failure_named_with_its_reason_and_summed_up",
                  {"-o", "@out", "@pics/good1.bmp", "@pics/trunc.bmp", "@pics/eight.bmp", "@pics/pic.png",
                   "@pics/absent.bmp"},
                  1,
                  {"trunc.bmp: file ends at byte 1000, its header needs 3654\n",
                   "eight.bmp: 8-bit BMP: only 24-bit pictures are warped\n", kPngRefusal,
                   "absent.bmp: cannot open: No such file or directory\n", "warped 1 of 5 files, 4 failed:\n"},
                  {"out/good1.bmp=pics/good1.bmp"},
                  {"out/trunc.bmp", "out/eight.bmp", "out/pic.png"}},
        BatchCase{"surprising_files_warned_about_and_warped",
                  {"-o", "@out", "@pics/nosig.bmp", "@pics/masks.bmp"},
                  0,
                  {"nosig.bmp: warning: no BM signature", "masks.bmp: warning: bitfield masks are not carried over"},
                  {"out/nosig.bmp=pics/nosig.bmp", "out/masks.bmp=pics/masks.bmp"},
                  {}},
        BatchCase{"strict_refuses_what_would_be_warned_about",
                  {"--strict", "-o", "@out", "@pics/nosig.bmp", "@pics/good1.bmp"},
                  1,
                  {"nosig.bmp: no BM signature", "(refused: --strict)", "warped 1 of 2 files, 1 failed:"},
                  {"out/good1.bmp=pics/good1.bmp"},
                  {"out/nosig.bmp"}},
        BatchCase{"two_inputs_onto_one_output_refused_before_anything_is_written",
                  {"-o", "@out", "@pics/good1.bmp", "@pics/sub/good1.bmp"},
                  2,
                  {"would both be written to", "Try 'globewarp --help'"},
                  {},
                  {"out"}},
        BatchCase{"output_over_its_own_input_needs_in_place",
                  {"-o", "@pics", "@pics/good1.bmp"},
                  2,
                  {"would be written over itself (use --in-place"},
                  {},
                  {}},
        BatchCase{"in_place_replaces_each_input",
                  {"--in-place", "@pics/good1.bmp", "@pics/good2.bmp"},
                  0,
                  {"warped 2 of 2 files"},
                  {"pics/good1.bmp=pics/good1.bmp", "pics/good2.bmp=pics/good2.bmp"},
                  {}},
        BatchCase{"a_directory_means_its_bmp_files",
                  {"-o", "@out", "@tree"},
                  0,
                  {},
                  {"out/a.bmp=tree/a.bmp"},
                  {"out/inner"}},
        BatchCase{"recursive_keeps_the_layout_and_takes_any_case_of_bmp",
                  {"-r", "-o", "@out", "@tree"},
                  0,
                  {"warped 2 of 2 files"},
                  {"out/a.bmp=tree/a.bmp", "out/inner/b.BMP=tree/inner/b.BMP"},
                  {"out/inner/notes.txt"}},
        BatchCase{"files_told_apart_by_identity_an_output_that_is_its_input",
                  {"-o", "@self/out", "@self/good.bmp"},
                  2,
                  {"would be written over itself"},
                  {},
                  {}},
        BatchCase{"files_told_apart_by_identity_two_outputs_that_are_one_file",
                  {"-o", "@twin/out", "@twin/in1/a.bmp", "@twin/in2/b.bmp"},
                  2,
                  {"would both be written to"},
                  {},
                  {}},
        BatchCase{"one_file_under_two_names_is_warped_once_in_place",
                  {"--in-place", "@links/l1.bmp", "@links/l2.bmp"},
                  0,
                  {},
                  {"links/l1.bmp=links/l1.bmp", "links/l2.bmp=links/l1.bmp"},
                  {}},
        BatchCase{"an_empty_directory_is_named",
                  {"-o", "@out", "@empty"},
                  1,
                  {"empty: no pictures found\n"},
                  {},
                  {}},
        BatchCase{"an_empty_directory_among_files_is_summed_up",
                  {"-o", "@out", "@empty", "@pics/good1.bmp"},
                  1,
                  {"empty: no pictures found\n", "warped 1 of 2 files, 1 failed:\n"},
                  {"out/good1.bmp=pics/good1.bmp"},
                  {}},
        BatchCase{"the_output_directory_inside_the_input_tree_is_not_walked",
                  {"-r", "-o", "@tree2/out", "@tree2"},
                  0,
                  {},
                  {"tree2/out/a.bmp=tree2/a.bmp"},
                  {"tree2/out/out"}},
        BatchCase{"jobs_zero_means_one_per_processor",
                  {"-j", "0", "-o", "@out", "@pics/good1.bmp", "@pics/good2.bmp"},
                  0,
                  {"warped 2 of 2 files"},
                  {"out/good1.bmp=pics/good1.bmp", "out/good2.bmp=pics/good2.bmp"},
                  {}},
    };
#if defined(_WIN32)
    // (Names that are one file by Windows' rules: CliOneOutputTest.)
    cases.push_back(BatchCase{"wildcards_are_expanded_by_the_tool",
                              {"-o", "@out", "@pics/good?.bmp"},
                              0,
                              {"warped 2 of 2 files"},
                              {"out/good1.bmp=pics/good1.bmp", "out/good2.bmp=pics/good2.bmp"},
                              {}});
#else
    cases.push_back(BatchCase{"names_that_are_not_utf8_work_and_are_shown_escaped",
                              {"-o", "@oddout", "@odd"},
                              1,
                              {"cut\\xFF.bmp: file ends at byte 1000", "\\x1B[2Jbad.bmp: file ends",
                               "nl\\nfake: line.bmp: file ends", "warped 1 of 4 files, 3 failed:"},
                              {"oddout/lat\xe9.bmp=odd/lat\xe9.bmp"},
                              {},
                              {"\x1b", "\nfake", "\xff"}});
    cases.push_back(BatchCase{"a_picture_name_that_is_not_a_regular_file_is_told_and_skipped",
                              {"-o", "@out", "@special"},
                              0,
                              {"special/pipe.bmp: not a regular file\n", "warped 1 of 2 files, 1 skipped\n"},
                              {"out/good.bmp=special/good.bmp"},
                              {"out/pipe.bmp"}});
    cases.push_back(BatchCase{"quiet_tells_no_skip",
                              {"-q", "-o", "@out", "@special"},
                              0,
                              {},
                              {"out/good.bmp=special/good.bmp"},
                              {"out/pipe.bmp"},
                              {"pipe.bmp", "skipped"}});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliBatchTableTest, testing::ValuesIn(BatchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, EightJobsGiveTheBytesOfOne) {
    std::vector<std::string> inputs;
    fs::create_directories(dir_ / "many");
    auto nameOf = [](int i) { return std::string("p") + char('a' + i) + ".bmp"; };
    for (int i = 0; i < 16; ++i) {
        Put("many/" + nameOf(i), fixture::MakeBmp({30 + 7 * i, 20 + 5 * i}));
        inputs.push_back(P("many/" + nameOf(i)));
    }
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> args = {"-j", jobs, "-o", P(std::string("out") + jobs)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ASSERT_EQ(Run(args).exitCode, 0) << jobs;
    }
    for (int i = 0; i < 16; ++i) {
        const std::string name = nameOf(i);
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out8" / name), fixture::ReadBytes(dir_ / "out1" / name)) << name;
    }
}

// cat a.bmp | globewarp - - > b.bmp: the stream holds the picture alone,
// nothing else is said, and the bytes are the file form's.
TEST_F(CliTest, PipeRoundTripEqualsTheFileForm) {
    const fixture::ProgramRun r = Run({"-", "-"}, dir_ / "pics" / "good2.bmp");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), Warped("pics/good2.bmp"));
    EXPECT_EQ(r.err, "");
}

// A directory that holds no picture is said once, in one line; one whose
// pictures lie below it says that -r takes them.
TEST_F(CliTest, ADirectoryWithoutPicturesIsOneLine) {
    const fixture::ProgramRun empty = Run({"-o", P("out"), P("empty")});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "globewarp: " + P("empty") + ": no pictures found\n");
    Put("above/below/a.bmp", fixture::MakeBmp({8, 8}));
    const fixture::ProgramRun above = Run({"-o", P("out"), P("above")});
    EXPECT_EQ(above.exitCode, 1);
    EXPECT_EQ(above.err, "globewarp: " + P("above") + ": no pictures found (-r takes the directories in it)\n");
    // A lone file that fails is one line too.
    const fixture::ProgramRun lone = Run({"-o", P("out"), P("pics/eight.bmp")});
    EXPECT_EQ(lone.exitCode, 1);
    EXPECT_EQ(lone.err, "globewarp: " + P("pics/eight.bmp") + ": 8-bit BMP: only 24-bit pictures are warped\n");
}

#if !defined(_WIN32)
// Standard output is a regular file here (the run's own): an OUTPUT that
// names it, by any name, is refused with nothing written, while '-' writes
// the picture down the stream into it. A pipe or a device standard output
// writes to takes the picture as '-' does (cli_stream_test).
TEST_F(CliTest, AnOutputPathThatIsStandardOutputsFileIsRefused) {
    for (const std::string& output : {std::string("/dev/stdout"), Utf8(dir_ / "run" / "stdout")}) {
        const fixture::ProgramRun r = Run({P("pics/good1.bmp"), output});
        EXPECT_EQ(r.exitCode, 1) << output;
        EXPECT_EQ(r.out, "") << output;
        EXPECT_NE(r.err.find(" is the file standard output writes to: not written (use - for standard output)\n"),
                  std::string::npos)
            << r.err;
    }
    const fixture::ProgramRun dash = Run({P("pics/good1.bmp"), "-"});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(std::vector<uint8_t>(dash.out.begin(), dash.out.end()), Warped("pics/good1.bmp"));
}
#endif

#if !defined(_WIN32)
// Under an address-space limit (RLIMIT_AS) that holds one job at a time, a
// batch on three threads whose pictures would not fit side by side is
// warped one after another, every output right; a picture that alone needs
// more than the limit is refused with the reason and nothing is written for
// it, in a batch and in the one-file form.
TEST_F(CliTest, JobsKeepWithinTheMemoryTheToolMayUse) {
    if (const char* why = fixture::NoAddressSpaceLimitHere()) GTEST_SKIP() << why;
    // Each needs 120 MB (its file, and the warped file's mapping), three
    // files' bytes alone are more than the limit.
    constexpr unsigned long long kLimit = 215000000;
    const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
    for (const std::string& name : names) Put("budget/" + name, fixture::MakeBmp({4000, 5000}));
    // 8000 x 8000 pixels: 192 MB, its pixels a hole in the file.
    std::vector<uint8_t> huge = fixture::MakeBmp({8000, 1});
    huge.resize(54);
    huge[22] = uint8_t(8000 & 0xFF);
    huge[23] = uint8_t(8000 >> 8);
    Put("budget/huge.bmp", huge);
    fs::resize_file(dir_ / "budget" / "huge.bmp", 54 + 24000ull * 8000);
    fs::create_directories(dir_ / "run");

    const fixture::ProgramRun batch = fixture::RunProgramInAddressSpace(
        kLimit, GLOBEWARP_CLI_PATH, {"-j", "3", "-o", P("warped"), P("budget")}, dir_ / "run");
    EXPECT_EQ(batch.exitCode, 1) << batch.err;
    EXPECT_NE(batch.err.find("warped 3 of 4 files, 1 failed:\n"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("huge.bmp: needs 384.0 MB of memory, more than the "), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find(" MB this process may use (its address-space limit)\n"), std::string::npos) << batch.err;
    EXPECT_EQ(fixture::Entries(dir_ / "warped"), names);
    for (const std::string& name : names)
        EXPECT_TRUE(fixture::ReadBytes(dir_ / "warped" / name) == Warped("budget/" + name)) << name;

    const fixture::ProgramRun one = fixture::RunProgramInAddressSpace(
        kLimit, GLOBEWARP_CLI_PATH, {P("budget/huge.bmp"), P("huge-out.bmp")}, dir_ / "run");
    EXPECT_EQ(one.exitCode, 1) << one.err;
    EXPECT_NE(one.err.find("huge.bmp: needs 384.0 MB of memory, more than the "), std::string::npos) << one.err;
    EXPECT_FALSE(fs::exists(dir_ / "huge-out.bmp"));
}
#endif

// A piped picture in either direction, against the file form: the bytes, the
// line and where it goes; a closed standard stream ends in a clear failure
// or keeps the picture clean, never in a crash.
struct PipeCase {
    const char* name;
    std::vector<std::string> args; // "@name" is a path in the scratch directory
    int closed;                    // the standard stream the tool starts without, or -1
    int exitCode;
    bool pictureOnStandardOutput;
    const char* out;               // standard output, where it holds no picture
    const char* errHas;            // a part of standard error; "" for none at all
    const char* written;           // a file that must hold the picture, or nullptr
    friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }
};

class CliPipeTest : public CliTest, public testing::WithParamInterface<PipeCase> {};

TEST_P(CliPipeTest, BytesLinesAndClosedStreams) {
    const PipeCase& c = GetParam();
#if defined(_WIN32)
    if (c.closed >= 0) GTEST_SKIP() << "standard streams are closed for a child on Linux only";
#endif
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg[0] == '@' ? P(arg.substr(1)) : arg);
    const std::vector<uint8_t> expected = Warped("pics/good2.bmp");
    fs::create_directories(dir_ / "run");
    const fixture::ProgramRun r =
        fixture::RunProgram(GLOBEWARP_CLI_PATH, args, dir_ / "run", dir_ / "pics" / "good2.bmp", c.closed);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.pictureOnStandardOutput) {
        EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), expected);
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    if (*c.errHas == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.written != nullptr) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / c.written), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliPipeTest,
    testing::Values(PipeCase{"pipe_to_pipe", {"-", "-"}, -1, 0, true, "", "", nullptr},
                    PipeCase{"pipe_to_file", {"-", "@out.bmp"}, -1, 0, false, "", "", "out.bmp"},
                    PipeCase{"file_to_pipe", {"@pics/good2.bmp", "-"}, -1, 0, true, "", "", nullptr},
                    // -v's line goes to standard error when the picture takes standard output.
                    PipeCase{"verbose_pipe_to_pipe", {"-v", "-", "-"}, -1, 0, true, "", "- -> -\n", nullptr},
                    PipeCase{"verbose_file_to_pipe", {"-v", "@pics/good2.bmp", "-"}, -1, 0, true, "",
                             "good2.bmp -> -\n", nullptr},
                    PipeCase{"quiet_pipe_to_pipe", {"-q", "-", "-"}, -1, 0, true, "", "", nullptr},
                    PipeCase{"standard_output_closed", {"-", "-"}, 1, 1, false, "",
                             "cannot write the picture to standard output", nullptr},
                    PipeCase{"standard_error_closed", {"-", "-"}, 2, 0, true, "", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A piped input is read no further than its headers say: what they refuse
// ends the run at once, even on an endless stream, and a stream that ends
// early is named as such.
TEST_F(CliTest, PipedInputIsReadNoFurtherThanItsHeadersSay) {
    std::vector<uint8_t> eight = fixture::MakeBmp({40, 30, 8});
    eight.resize(54);
    Put("eight-head.bmp", eight);
    Put("short.bmp", std::vector<uint8_t>(fixture::ReadBytes(dir_ / "pics" / "trunc.bmp")));
    const fixture::ProgramRun refused = Run({"-", "-"}, dir_ / "eight-head.bmp");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("8-bit BMP: only 24-bit pictures are warped"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    const fixture::ProgramRun cut = Run({"-", "-"}, dir_ / "short.bmp");
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("file ends at byte 1000, its header needs 3654"), std::string::npos) << cut.err;
#if !defined(_WIN32)
    const fixture::ProgramRun endless = Run({"-", "-"}, "/dev/zero");
    EXPECT_EQ(endless.exitCode, 1);
    EXPECT_NE(endless.err.find("not a BMP file"), std::string::npos) << endless.err;
#endif
}

#if !defined(_WIN32)
// Neither a file nor a pipe goes through a scratch file.
TEST_F(CliTest, NoScratchFileIsMade) {
    fs::create_directories(dir_ / "tmp");
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    const fixture::ProgramRun piped = Run({"-", "-"}, dir_ / "pics" / "good1.bmp");
    const fixture::ProgramRun files = Run({P("pics/good1.bmp"), P("out.bmp")});
    unsetenv("TMPDIR");
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(files.exitCode, 0);
    EXPECT_EQ(fixture::Entries(dir_ / "tmp"), std::vector<std::string>{});
}
#endif

// The library's map for a picture of this size: for each pixel, in storage
// order, the index of the pixel whose colour it takes. A 24-bit block whose
// every pixel holds its own index, warped by GlobeWarpPixels.
std::vector<uint32_t> SourceMap(int32_t width, int32_t height) {
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> block(stride * std::size_t(height));
    const auto at = [&](std::size_t i) { return i / std::size_t(width) * stride + i % std::size_t(width) * 3; };
    const std::size_t count = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < count; ++i)
        for (int b = 0; b < 3; ++b) block[at(i) + b] = uint8_t(i >> (8 * b));
    EXPECT_EQ(GlobeWarpPixels(block.data(), width, height, int32_t(stride)), GLOBEWARP_OK);
    std::vector<uint32_t> map(count);
    for (std::size_t i = 0; i < count; ++i)
        map[i] = uint32_t(block[at(i)]) | uint32_t(block[at(i) + 1]) << 8 | uint32_t(block[at(i) + 2]) << 16;
    return map;
}

uint32_t Read32(const std::vector<uint8_t>& file, std::size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
}

// A BMP file as the tool must warp it with pixels of pixelSize bytes moved
// whole: the library's layout (no pixel: the 54 header bytes alone), every
// byte before the pixel block as read, and each pixel, padding aside, the
// whole pixel at its source in the map.
std::vector<uint8_t> WholePixelWarp(const std::vector<uint8_t>& file, std::size_t pixelSize) {
    const std::size_t offset = Read32(file, 10);
    const int32_t width = std::abs(int32_t(Read32(file, 18))), height = std::abs(int32_t(Read32(file, 22)));
    const std::size_t bits = std::size_t(file[28]) | std::size_t(file[29]) << 8;
    const std::size_t stride = (bits * std::size_t(width) + 31) / 32 * 4, block = stride * std::size_t(height);
    if (block == 0) return std::vector<uint8_t>(file.begin(), file.begin() + 54);
    std::vector<uint8_t> out(file.begin(), file.begin() + std::ptrdiff_t(std::max<std::size_t>(54, offset + block)));
    const std::vector<uint32_t> map = SourceMap(width, height);
    const auto at = [&](std::size_t i) {
        return offset + i / std::size_t(width) * stride + i % std::size_t(width) * pixelSize;
    };
    for (std::size_t i = 0; i < map.size(); ++i)
        std::copy_n(file.begin() + std::ptrdiff_t(at(map[i])), pixelSize, out.begin() + std::ptrdiff_t(at(i)));
    return out;
}

// Pictures of 32 to 128 bits in whole bytes have their pixels moved whole,
// by the one-file and the batch form alike; other counts above 24 are warped
// as the library's call warps them (3-byte groups).
struct WholePixelCase {
    const char* name;
    fixture::BmpShape shape;
    std::size_t pixelSize; // 0: the library's call
    uint32_t compression = 0;
    friend void PrintTo(const WholePixelCase& c, std::ostream* os) { *os << c.name; }
};

class CliWholePixelTest : public CliTest, public testing::WithParamInterface<WholePixelCase> {};

TEST_P(CliWholePixelTest, EachPixelIsTheWholePixelAtItsSource) {
    const WholePixelCase& c = GetParam();
    std::vector<uint8_t> file = fixture::MakeBmp(c.shape);
    for (int b = 0; b < 4; ++b) file[30 + b] = uint8_t(c.compression >> (8 * b));
    Put("wide.bmp", file);
    const std::vector<uint8_t> expected = c.pixelSize > 0 ? WholePixelWarp(file, c.pixelSize) : Warped("wide.bmp");
    const fixture::ProgramRun one = Run({P("wide.bmp"), P("one.bmp")});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out + one.err, "");
    EXPECT_EQ(fixture::ReadBytes(dir_ / "one.bmp"), expected);
    const fixture::ProgramRun batch = Run({"-o", P("out"), P("wide.bmp")});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "wide.bmp"), expected);
}

constexpr uint32_t kBitfields = 3;

INSTANTIATE_TEST_SUITE_P(
    Cli, CliWholePixelTest,
    testing::Values(WholePixelCase{"bits_32", {33, 17, 32}, 4},
                    WholePixelCase{"bits_32_top_down_with_masks", {40, -30, 32, 54 + 12}, 4, kBitfields},
                    WholePixelCase{"bits_32_longer_header", {21, 13, 32, 54 + 68, 108}, 4},
                    WholePixelCase{"bits_32_block_over_the_headers_tail", {9, 7, 32, 50}, 4},
                    WholePixelCase{"bits_32_no_pixel", {0, 5, 32, 54 + 12}, 4, kBitfields},
                    WholePixelCase{"bits_40", {15, 9, 40}, 5},
                    WholePixelCase{"bits_48_padded_rows", {37, 11, 48}, 6},
                    WholePixelCase{"bits_64", {19, 23, 64}, 8},
                    WholePixelCase{"bits_128", {9, 7, 128}, 16},
                    WholePixelCase{"bits_36_as_the_library", {20, 10, 36}, 0},
                    WholePixelCase{"bits_136_as_the_library", {6, 5, 136}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each thing the header inspection tells, in the tool's words, for the
// one-file form, on standard error alone: the reasons for a refusal and the
// warnings for a file that is warped (none with -q).
struct DiagnosisCase {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::string> options;
    int exitCode;
    const char* errHas;  // a part of standard error; "" for none at all
    const char* errLacks = nullptr;
    friend void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.name; }
};

class CliDiagnosisTest : public CliTest, public testing::WithParamInterface<DiagnosisCase> {};

TEST_P(CliDiagnosisTest, ReasonsAndWarningsInTheUsersWords) {
    const DiagnosisCase& c = GetParam();
    Put("in.bmp", c.file);
    std::vector<std::string> args = c.options;
    args.push_back(P("in.bmp"));
    args.push_back(P("out.bmp"));
    const fixture::ProgramRun r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    if (*c.errHas == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.errLacks != nullptr) {
        EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::exists(dir_ / "out.bmp"), c.exitCode == 0);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliDiagnosisTest,
    testing::Values(
        DiagnosisCase{"empty_file", {}, {}, 1, "in.bmp: not a BMP file\n"},
        DiagnosisCase{"cut_inside_the_headers", Cut(fixture::MakeBmp({8, 8}), 30), {}, 1,
                      "in.bmp: file ends at byte 30, its header needs 54\n"},
        DiagnosisCase{"cut_unsigned", Cut(WithBytes(fixture::MakeBmp({8, 8}), 0, {'X', 'Y'}), 100), {}, 1,
                      "in.bmp: not a BMP file\n"},
        DiagnosisCase{"sizes_past_32_bit_addressing", fixture::MakeHeaders({100000, 100000}), {}, 1,
                      "in.bmp: unsupported BMP: its sizes do not fit the warp's 32-bit addressing\n"},
        DiagnosisCase{"few_bits_named_before_sizes", fixture::MakeHeaders({INT32_MIN, 8, 8}), {}, 1,
                      "in.bmp: 8-bit BMP: only 24-bit pictures are warped\n"},
        DiagnosisCase{"unsigned_and_empty_refused_by_the_tool_alone",
                      WithBytes(fixture::MakeHeaders({0, 0}), 0, {'X', 'Y'}), {}, 1, "in.bmp: not a BMP file\n"},
        DiagnosisCase{"compression_declared", WithBytes(fixture::MakeBmp({8, 8}), 30, {1, 0, 0, 0}), {}, 0,
                      "in.bmp: warning: compression 1 declared: the pixels are warped as if uncompressed\n"},
        DiagnosisCase{"quiet_says_no_warning", WithBytes(fixture::MakeBmp({8, 8}), 30, {1, 0, 0, 0}), {"-q"}, 0, ""},
        DiagnosisCase{"colour_table_skipped", fixture::MakeBmp({8, 8, 24, 54 + 1024}), {}, 0,
                      "in.bmp: warning: the 1024 bytes after the headers (a colour table or a longer header) are "
                      "not carried over\n"},
        DiagnosisCase{"masks_after_the_headers_one_warning",
                      WithBytes(fixture::MakeBmp({8, 8, 24, 54 + 12}), 30, {3, 0, 0, 0}), {}, 0,
                      "in.bmp: warning: bitfield masks are not carried over", "bytes after the headers"},
        // Whole pixels keep every byte before the block: masks and a longer
        // header are carried over, and nothing is to be said.
        DiagnosisCase{"whole_pixels_keep_their_masks",
                      WithBytes(fixture::MakeBmp({8, 8, 32, 54 + 12}), 30, {3, 0, 0, 0}), {"--strict"}, 0, ""},
        DiagnosisCase{"whole_pixels_keep_a_longer_header", fixture::MakeBmp({8, 8, 32, 54 + 68, 108}), {"--strict"},
                      0, ""},
        DiagnosisCase{"whole_pixels_compression_still_told",
                      WithBytes(fixture::MakeBmp({8, 8, 32}), 30, {1, 0, 0, 0}), {}, 0,
                      "in.bmp: warning: compression 1 declared"},
        DiagnosisCase{"plain_picture_no_word", fixture::MakeBmp({8, 8}), {"--strict"}, 0, ""},
        DiagnosisCase{"strict_refuses_a_warning", WithBytes(fixture::MakeBmp({8, 8}), 30, {1, 0, 0, 0}),
                      {"--strict"}, 1, "in.bmp: compression 1 declared: the pixels are warped as if "
                                       "uncompressed (refused: --strict)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        const char* warning = ""; // what stderr says of the picture, in every form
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
        // 3-byte pixels whose file drops the bytes between the headers and
        // the pixel block: the library's layout, on threads too.
        {"24 bits, large, a gap before the pixels", {1001, 1001, 24, 54 + 40},
         "warning: the 40 bytes after the headers (a colour table or a longer header) are not carried over\n"},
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
            EXPECT_EQ(r.out, "");
            const std::string warned = *c.warning ? "globewarp: " + P("wide.bmp") + ": " + c.warning : "";
            EXPECT_EQ(r.err, warned);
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
