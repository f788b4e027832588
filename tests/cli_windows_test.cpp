// The tool on Windows, where names follow the system's rules rather than
// bytes: arguments taken as the UTF-16 the system gives (an unpaired
// surrogate too), options GNU-style alone (a leading '/' is a path), names
// compared as its file systems compare them, names the system would not take
// as written refused, and the wildcards the tool expands itself matched on
// long names and kept from naming a file to write over.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
    // An argument naming a file in the scratch directory; "@" first for an
    // argument that is not a path, "/" first for the file's rooted path on
    // the current drive (as /pictures/in.bmp), "\\?\" first for its full
    // path after that prefix.
    std::string Arg(const std::wstring& name) const {
        if (name.rfind(L"@", 0) == 0) return fixture::Wtf8(name.substr(1));
        if (name.rfind(L"\\\\?\\", 0) == 0) return fixture::Wtf8(L"\\\\?\\" + (dir_ / name.substr(4)).wstring());
        if (name.rfind(L"/", 0) != 0) return fixture::Wtf8((dir_ / name).wstring());
        // Under Wine the tool starts on drive Z:, the Unix root; on Windows
        // in this process's current directory, which the test sets.
        std::wstring rooted = fixture::UnixPathOf(dir_ / name.substr(1));
        if (rooted.empty()) rooted = (dir_ / name.substr(1)).wstring().substr(2); // without the drive
        std::replace(rooted.begin(), rooted.end(), L'\\', L'/');
        return fixture::Wtf8(rooted);
    }
    fixture::ProgramRun Run(const std::vector<std::wstring>& args, const fs::path& stdoutTo = {}) {
        std::vector<std::string> given;
        for (const std::wstring& arg : args) given.push_back(Arg(arg));
        fs::create_directories(dir_ / "run");
        return fixture::RunProgram(GLOBEWARP_CLI_PATH, given, dir_ / "run", {}, -1, stdoutTo);
    }
    // Every file below the scratch directory but the runs', with its bytes.
    std::map<std::wstring, std::vector<uint8_t>> Files() const {
        std::map<std::wstring, std::vector<uint8_t>> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path()))
            if (entry.is_regular_file() && fs::relative(entry.path(), dir_.path()).begin()->wstring() != L"run")
                files[fs::relative(entry.path(), dir_.path()).wstring()] = fixture::ReadBytes(entry.path());
        return files;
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
// script, a short name) are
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

// Options are GNU-style alone: a leading '/' is a rooted path on the current
// drive, never an option (/in-place would rewrite i.bmp, /o /out write
// \\out\\i.bmp).
struct RootedPathCase {
    const char* name;
    std::vector<std::wstring> args;
    int exitCode;
    const char* stderrHas;
    bool warped; // out.bmp holds i.bmp's picture
    friend void PrintTo(const RootedPathCase& c, std::ostream* os) { *os << c.name; }
};

class CliRootedPathTest : public CliWindowsTest, public testing::WithParamInterface<RootedPathCase> {
protected:
    // On Windows the tool starts in this process's current directory: a
    // rooted path is on its drive, the scratch directory's.
    void SetUp() override { ASSERT_TRUE(SetCurrentDirectoryW(dir_.path().wstring().c_str())); }
    void TearDown() override { SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str()); }
};

TEST_P(CliRootedPathTest, IsAPathNeverAnOption) {
    const RootedPathCase& c = GetParam();
    const std::vector<uint8_t> picture = fixture::MakeBmp({20, 14});
    Put(L"i.bmp", picture);
    const fixture::ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "i.bmp"), picture);
    if (c.warped) EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), Warped(picture));
    else EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRootedPathTest,
    testing::Values(RootedPathCase{"slash_in_place", {L"@/in-place", L"i.bmp"}, 1, "/in-place: cannot open", false},
                    RootedPathCase{"slash_o", {L"@/o", L"@/out", L"i.bmp"}, 2, "too many arguments", false},
                    RootedPathCase{"rooted_input_and_output", {L"/i.bmp", L"/out.bmp"}, 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A wildcard matches long names alone, without case: never a name whose
// short form matches (keep.bmpold is KEEP~1.BMP, "Long Name.bmp2" LONGNA~1.BMP).
TEST_F(CliWindowsTest, WildcardsMatchLongNamesAlone) {
    const std::vector<uint8_t> picture = fixture::MakeBmp({20, 14});
    for (const wchar_t* name : {L"a.bmp", L"B.BMP", L"keep.bmpold", L"c.bmpx", L"Long Name.bmp2", L"a.bmpold"})
        Put(name, picture);
    const fixture::ProgramRun one = Run({L"a*.bmp", L"new.bmp"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "new.bmp"), Warped(picture));
    const fixture::ProgramRun many = Run({L"@--in-place", L"*.bmp"});
    EXPECT_EQ(many.exitCode, 0) << many.err;
    for (const wchar_t* name : {L"a.bmp", L"B.BMP"}) EXPECT_EQ(fixture::ReadBytes(dir_ / name), Warped(picture)) << name;
    for (const wchar_t* name : {L"keep.bmpold", L"c.bmpx", L"Long Name.bmp2", L"a.bmpold"})
        EXPECT_EQ(fixture::ReadBytes(dir_ / name), picture) << fixture::Wtf8(name);
}

// Names Windows would not take as written are refused before anything is
// read or written, with the reason: a device's name (nul.bmp swallows the
// picture, aux.bmp as an input waits on a port for ever), after \\?\ too;
// a part that ends in a dot or a space, which Windows strips (o.bmp. would
// be o.bmp), but after \\?\. The device asked for by its own name is
// written as a plain open would write it.
struct WindowsNameCase {
    const char* name;
    std::vector<std::wstring> args;
    int exitCode;
    const char* stderrHas;
    friend void PrintTo(const WindowsNameCase& c, std::ostream* os) { *os << c.name; }
};

class CliWindowsNameTest : public CliWindowsTest, public testing::WithParamInterface<WindowsNameCase> {};

constexpr const char* kDeviceName = "a name Windows keeps for a device";
constexpr const char* kStripped = "ends in a dot or a space, which Windows strips";

TEST_P(CliWindowsNameTest, IsRefusedUnlessWindowsTakesItAsWritten) {
    const WindowsNameCase& c = GetParam();
    for (const wchar_t* name : {L"in.bmp", L"o.bmp", L"x.bmp", L"a\\pic.bmp", L"b\\pic.bmp"})
        Put(name, fixture::MakeBmp({20, 14}));
    const auto before = Files();
    const fixture::ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    if (c.exitCode != 0) {
        EXPECT_EQ(Files(), before);
    }
    DeleteFileW(fs::path(fixture::WideOfWtf8(Arg(L"\\\\?\\y.bmp.")).value()).c_str()); // the scratch's removal would strip its dot
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliWindowsNameTest,
    testing::Values(WindowsNameCase{"device_output", {L"in.bmp", L"nul.bmp"}, 2, kDeviceName},
                    WindowsNameCase{"device_output_after_the_verbatim_prefix", {L"in.bmp", L"\\\\?\\AUX.bmp"}, 2, kDeviceName},
                    WindowsNameCase{"device_input", {L"aux.bmp", L"new.bmp"}, 2, kDeviceName},
                    WindowsNameCase{"device_in_a_batch", {L"@--in-place", L"in.bmp", L"com1.bmp"}, 2, kDeviceName},
                    WindowsNameCase{"trailing_dot_output", {L"in.bmp", L"o.bmp."}, 2, kStripped},
                    WindowsNameCase{"trailing_dot_input", {L"x.bmp.", L"new.bmp"}, 2, kStripped},
                    WindowsNameCase{"trailing_space_output_directory", {L"@-o", L"out ", L"in.bmp"}, 2, kStripped},
                    WindowsNameCase{"trailing_dot_in_a_batch", {L"@-o", L"out", L"a\\pic.bmp", L"b\\pic.bmp."}, 2,
                                    kStripped},
                    WindowsNameCase{"trailing_spaces_and_dots_in_a_batch",
                                    {L"@-o", L"out", L"a\\pic.bmp", L"b\\pic.bmp . "}, 2, kStripped},
                    WindowsNameCase{"nul_by_its_own_name", {L"in.bmp", L"@NUL"}, 0, ""},
                    WindowsNameCase{"nul_by_its_device_path", {L"in.bmp", L"@\\\\.\\NUL"}, 0, ""},
                    WindowsNameCase{"trailing_dot_after_the_verbatim_prefix",
                                    {L"@--format", L"@bmp", L"in.bmp", L"\\\\?\\y.bmp."}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A device's name met in a directory walk (a Unix command makes it, under
// Wine) is no picture: nothing is read from the device or written for it,
// and the other pictures are warped.
class CliWalkedNameTest : public CliWindowsTest {
protected:
    void TearDown() override { // by Unix's own call: Windows' would open the device
        for (const fs::path& made : made_) fixture::RunUnixCommand(L"/bin/rm -rf \"" + fixture::UnixPathOf(made.parent_path()) + L"/" + made.filename().wstring() + L"\"", made, false);
    }
    std::vector<fs::path> made_;
};

TEST_F(CliWalkedNameTest, ADevicesNameIsNoPicture) {
    const std::vector<uint8_t> picture = fixture::MakeBmp({20, 14});
    Put(L"pics\\good.bmp", picture);
    for (const wchar_t* name : {L"nul.bmp", L"aux.bmp"}) {
        if (!fixture::CopyByUnixCommand(dir_ / "pics" / "good.bmp", dir_ / "pics" / name))
            GTEST_SKIP() << "such names are made under Wine";
        made_.push_back(dir_ / "pics" / name);
    }
    const fixture::ProgramRun r = Run({L"@-o", L"out", L"pics"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "good.bmp"), Warped(picture));
    EXPECT_EQ(fixture::Entries(dir_ / "out"), std::vector<std::string>{"good.bmp"});
}

// A directory of such a name met in a walk (a Unix command names it) cannot
// be reached by its path, nor anything below it: it is told as not walked,
// never passed over in silence, and the other pictures are warped.
TEST_F(CliWalkedNameTest, ADirectoryWindowsDoesNotOpenAsListedIsToldNotWalked) {
    const std::vector<uint8_t> picture = fixture::MakeBmp({20, 14});
    Put(L"pics\\good.bmp", picture);
    const std::vector<std::wstring> names = {L"aux", L"Con.d", L"com\u00B9", L"sub.", L"sp "};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::wstring made = L"made" + std::to_wstring(i);
        Put(made + L"\\p.bmp", picture);
        const std::wstring from = fixture::UnixPathOf(dir_ / made), into = fixture::UnixPathOf(dir_ / "pics");
        if (from.empty() || into.empty() ||
            !fixture::RunUnixCommand(L"/bin/mv \"" + from + L"\" \"" + into + L"/" + names[i] + L"\"",
                                     dir_ / "pics" / names[i], true))
            GTEST_SKIP() << "such names are made under Wine";
        made_.push_back(dir_ / "pics" / names[i]);
    }
    const fixture::ProgramRun r = Run({L"@-r", L"@-o", L"out", L"pics"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "good.bmp"), Warped(picture));
    EXPECT_EQ(fixture::Entries(dir_ / "out"), std::vector<std::string>{"good.bmp"});
    for (const std::wstring& name : names)
        EXPECT_NE(r.err.find(fixture::Wtf8(L"pics\\" + name + L": a directory Windows does not open as listed")),
                  std::string::npos)
            << r.err;
}

// Case twins, a.bmp and A.bmp in one case-sensitive directory (Wine's are;
// a Unix command makes the twin): the one named is warped in place and the
// other kept, with no hidden file left beside them for a later wildcard.
TEST_F(CliWindowsTest, InPlaceWarpsTheCaseTwinNamedAndKeepsTheOther) {
    const std::vector<uint8_t> lower = fixture::MakeBmp({20, 14}), upper = fixture::MakeBmp({14, 20});
    Put(L"twins\\a.bmp", lower);
    Put(L"upper.bmp", upper);
    if (!fixture::CopyByUnixCommand(dir_ / "upper.bmp", dir_ / "twins" / "A.bmp"))
        GTEST_SKIP() << "case twins are made under Wine";
    const fixture::ProgramRun r = Run({L"@--in-place", L"twins\\A.bmp"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixture::Entries(dir_ / "twins"), (std::vector<std::string>{"A.bmp", "a.bmp"}));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "twins" / "A.bmp"), Warped(upper));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "twins" / "a.bmp"), lower);
}

// NUL as standard output is a sink, not a terminal: a character device, but
// one without a console mode.
TEST_F(CliWindowsTest, StandardOutputToNulIsWrittenAsASink) {
    Put(L"in.bmp", fixture::MakeBmp({20, 14}));
    const fixture::ProgramRun r = Run({L"in.bmp", L"@-"}, L"NUL");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

} // namespace
