// The tool on Windows, where names follow the system's rules rather than
// bytes: arguments taken as the UTF-16 the system gives (an unpaired
// surrogate too), names compared as its file systems compare them, and the
// wildcards the tool expands itself kept from naming a file to write over.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

class CliWindowsTest : public testing::Test {
protected:
    void Put(const fs::path& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir_ / name).parent_path());
        fixture::WriteBytes(dir_ / name, bytes);
    }
    // An argument naming a file in the scratch directory; "@" alone for an
    // argument that is not a path.
    std::string Arg(const std::wstring& name) const {
        return name.rfind(L"@", 0) == 0 ? fixture::Wtf8(name.substr(1)) : fixture::Wtf8((dir_ / name).wstring());
    }
    fixture::ProgramRun Run(const std::vector<std::wstring>& args) {
        std::vector<std::string> given;
        for (const std::wstring& arg : args) given.push_back(Arg(arg));
        fs::create_directories(dir_ / "run");
        return fixture::RunProgram(GLOBEWARP_CLI_PATH, given, dir_ / "run");
    }
    // The file the library writes for this input, by a direct call.
    std::vector<uint8_t> Warped(const std::vector<uint8_t>& input) {
        fixture::WriteBytes(dir_ / "expected-in.tmp", input);
        EXPECT_EQ(GlobeWarpFile(fixture::FileCallPath(dir_ / "expected-in.tmp").c_str(),
                                fixture::FileCallPath(dir_ / "expected.tmp").c_str()),
                  GLOBEWARP_OK);
        std::vector<uint8_t> bytes = fixture::ReadBytes(dir_ / "expected.tmp");
        fs::remove(dir_ / "expected-in.tmp");
        fs::remove(dir_ / "expected.tmp");
        return bytes;
    }

    fixture::ScratchDir dir_;
};

// A name with an unpaired surrogate (which Windows takes) is the file the
// tool reads or writes, never its twin with U+FFFD in its place, which a
// lossy conversion of the argument would name. Wine takes no such name:
// there the tool fails on it, names it with the surrogate escaped, and the
// twin stays too.
struct SurrogateArgCase {
    const char* name;
    std::vector<std::wstring> args; // "lone" names the surrogate's file, "twin" its look-alike
    bool loneIsInput;               // the surrogate's file holds a picture before the run
    const wchar_t* written;         // where the picture lands when the system takes the name
    friend void PrintTo(const SurrogateArgCase& c, std::ostream* os) { *os << c.name; }
};

class CliSurrogateArgTest : public CliWindowsTest, public testing::WithParamInterface<SurrogateArgCase> {};

TEST_P(CliSurrogateArgTest, TheSurrogatesFileAndNeverItsTwin) {
    const SurrogateArgCase& c = GetParam();
    const std::wstring lone = L"s\xD800.bmp", twin = L"s\uFFFD.bmp";
    const std::vector<uint8_t> picture = fixture::MakeBmp({20, 14}), twinBytes = fixture::MakeBmp({18, 16});
    Put(L"in.bmp", picture);
    Put(twin, twinBytes);
    Put(L"out\\" + twin, twinBytes);
    const HANDLE probe = CreateFileW((dir_ / lone).wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    const bool held = probe != INVALID_HANDLE_VALUE;
    if (held) {
        CloseHandle(probe);
        if (c.loneIsInput) Put(lone, picture);
        else fs::remove(dir_ / lone);
    }
    std::vector<std::wstring> args;
    for (const std::wstring& arg : c.args)
        args.push_back(arg == L"lone" ? lone : arg == L"out\\lone" ? L"out\\" + lone : arg);
    const fixture::ProgramRun r = Run(args);
    EXPECT_EQ(fixture::ReadBytes(dir_ / twin), twinBytes);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / twin), twinBytes);
    if (held) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::wstring written = std::wstring(c.written) == L"out\\lone" ? L"out\\" + lone : c.written;
        EXPECT_EQ(fixture::ReadBytes(dir_ / written), Warped(picture));
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("s\\xED\\xA0\\x80.bmp"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\xEF\xBF\xBD"), std::string::npos) << r.err; // the twin's name is never said
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliSurrogateArgTest,
    testing::Values(SurrogateArgCase{"as_the_output", {L"in.bmp", L"lone"}, false, L"lone"},
                    SurrogateArgCase{"as_the_input", {L"lone", L"new.bmp"}, true, L"new.bmp"},
                    SurrogateArgCase{"in_place", {L"@--in-place", L"lone"}, true, L"lone"},
                    SurrogateArgCase{"into_a_directory", {L"@-o", L"out", L"lone"}, true, L"out\\lone"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two inputs whose outputs are one file by Windows' rules (case in any
// script, the trailing dots and spaces the system strips, a short name) are
// refused before anything is written, as two of one spelling are: else one
// picture would be lost while the summary counted both.
struct OneOutputCase {
    const char* name;
    std::vector<std::wstring> files; // made before the run
    std::vector<std::wstring> args;  // "@" for an argument that is not a path; "short:" for a path by its short name
    friend void PrintTo(const OneOutputCase& c, std::ostream* os) { *os << c.name; }
};

class CliOneOutputTest : public CliWindowsTest, public testing::WithParamInterface<OneOutputCase> {};

TEST_P(CliOneOutputTest, IsRefusedBeforeAnythingIsWritten) {
    const OneOutputCase& c = GetParam();
    for (const std::wstring& file : c.files) Put(file, fixture::MakeBmp({16, 12}));
    std::vector<std::wstring> args;
    for (const std::wstring& arg : c.args) {
        if (arg.rfind(L"short:", 0) != 0) {
            args.push_back(arg);
            continue;
        }
        wchar_t shortName[MAX_PATH];
        const fs::path path = dir_ / arg.substr(6);
        const DWORD length = GetShortPathNameW(path.wstring().c_str(), shortName, MAX_PATH);
        if (length == 0 || length >= MAX_PATH || fs::path(shortName).filename() == path.filename())
            GTEST_SKIP() << "no short name here";
        args.push_back(L"@" + std::wstring(shortName));
    }
    const fixture::ProgramRun r = Run(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOneOutputTest,
    testing::Values(OneOutputCase{"case_in_ascii",
                                  {L"a\\good1.bmp", L"b\\good1.bmp"},
                                  {L"@-o", L"out", L"a\\good1.bmp", L"b\\GOOD1.bmp"}},
                    OneOutputCase{"case_outside_ascii",
                                  {L"a\\\u00e9t\u00e9.bmp", L"b\\\u00c9T\u00c9.bmp"},
                                  {L"@-o", L"out", L"a\\\u00e9t\u00e9.bmp", L"b\\\u00c9T\u00c9.bmp"}},
                    OneOutputCase{"cyrillic_case",
                                  {L"a\\\u0444\u043e\u0442\u043e.bmp", L"b\\\u0424\u041e\u0422\u041e.bmp"},
                                  {L"@-o", L"out", L"a\\\u0444\u043e\u0442\u043e.bmp", L"b\\\u0424\u041e\u0422\u041e.bmp"}},
                    OneOutputCase{"a_trailing_dot",
                                  {L"a\\pic.bmp", L"b\\pic.bmp"},
                                  {L"@-o", L"out", L"a\\pic.bmp", L"b\\pic.bmp."}},
                    OneOutputCase{"trailing_spaces_and_dots",
                                  {L"a\\pic.bmp", L"b\\pic.bmp"},
                                  {L"@-o", L"out", L"a\\pic.bmp", L"b\\pic.bmp . "}},
                    OneOutputCase{"a_short_name",
                                  {L"a\\a rather long name.bmp", L"b\\a rather long name.bmp"},
                                  {L"@-o", L"out", L"a\\a rather long name.bmp", L"short:b\\a rather long name.bmp"}},
                    OneOutputCase{"directories_in_another_case",
                                  {L"t1\\\u00c4rger\\x.bmp", L"t2\\\u00e4RGER\\x.bmp"},
                                  {L"@-r", L"@-o", L"out", L"t1", L"t2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the two-path form a wildcard can only name the INPUT, and one file:
// one that matched more would have the next written over as the OUTPUT.
struct TwoPathWildcardCase {
    const char* name;
    std::vector<std::wstring> args;
    int exitCode;
    const char* stderrHas;
    const wchar_t* written; // the output that holds pics\a1.bmp's picture; empty: none
    friend void PrintTo(const TwoPathWildcardCase& c, std::ostream* os) { *os << c.name; }
};

class CliTwoPathWildcardTest : public CliWindowsTest, public testing::WithParamInterface<TwoPathWildcardCase> {};

TEST_P(CliTwoPathWildcardTest, NamesOneInputAndNeverTheOutput) {
    const TwoPathWildcardCase& c = GetParam();
    const std::vector<uint8_t> a1 = fixture::MakeBmp({20, 10}), a2 = fixture::MakeBmp({10, 20});
    Put(L"pics\\a1.bmp", a1);
    Put(L"pics\\a2.bmp", a2);
    Put(L"out1.bmp", {1, 2, 3});
    const fixture::ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "pics" / "a1.bmp"), a1);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out1.bmp"), (std::vector<uint8_t>{1, 2, 3}));
    if (*c.written != 0) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / c.written), Warped(a1));
    } else {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "pics" / "a2.bmp"), a2);
        EXPECT_FALSE(fs::exists(dir_ / "new.bmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliTwoPathWildcardTest,
    testing::Values(TwoPathWildcardCase{"input_that_matches_two_alone", {L"pics\\a?.bmp"}, 2, "matches 2 files", L""},
                    TwoPathWildcardCase{"input_that_matches_two", {L"pics\\a*.bmp", L"new.bmp"}, 2, "matches 2 files",
                                        L""},
                    TwoPathWildcardCase{"output_wildcard", {L"pics\\a1.bmp", L"out?.bmp"}, 2,
                                        "a wildcard cannot name the OUTPUT", L""},
                    TwoPathWildcardCase{"output_wildcard_matching_nothing", {L"pics\\a1.bmp", L"new*.bmp"}, 2,
                                        "a wildcard cannot name the OUTPUT", L""},
                    TwoPathWildcardCase{"input_that_matches_one", {L"pics\\a1*.bmp", L"new.bmp"}, 0, "", L"new.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
