// The output route on Windows: the file a call reaches is the one its UTF-16
// name gives and no look-alike (names outside the code page, an unpaired
// surrogate, paths past MAX_PATH); the replaced file keeps its own name and
// its attributes; a link's target is written through; other programs' open
// handles are met as a plain open would meet them; a replace the system
// leaves halfway ends with one of the files at the name; a file written in
// place keeps its bytes where the disk has no room; and only the file the
// route was decided on is written. Run under Wine too, where some of these
// differ from Windows.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"
#include "picture_test.h"
#include "run_program.h"
#include "test_threads.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;

const std::vector<uint8_t> kOldBytes{1, 2, 3};

// The names in a directory, exactly as the system lists them, sorted.
std::vector<std::wstring> NamesIn(const fs::path& directory) {
    std::vector<std::wstring> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below root, as paths relative to it, sorted.
std::vector<std::wstring> FilesBelow(const fs::path& root) {
    std::vector<std::wstring> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).wstring());
    std::sort(files.begin(), files.end());
    return files;
}

// The names in a directory, by the system's own listing (which takes the
// \\?\ prefix), sorted.
std::vector<std::wstring> NamesBySystem(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return Sorted(names);
}


// Wine's own call, found at run time: none on Windows.
using DosNameCall = wchar_t* (*)(const char*);
using fixture::RunUnixCommand;

using WindowsRouteTest = fixture::PictureTest;

// The replaced file keeps its own name, as its directory lists it, however
// the output named it: by a bare name, with '/', in another case, by its
// short name. (ReplaceFileW under Wine takes a bare
// name's directory wrongly and renames the file to the name given.)
struct OwnNameCase {
    const char* name;
    const wchar_t* onDisk;    // the existing output, in the directory
    const wchar_t* named;     // how the call names it; empty: by its short name
    bool relative;            // named relative to the directory, made the current one
    friend void PrintTo(const OwnNameCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsOwnNameTest : public WindowsRouteTest, public testing::WithParamInterface<OwnNameCase> {
protected:
    void TearDown() override { SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str()); }
};

TEST_P(WindowsOwnNameTest, TheReplacedFileKeepsItsOwnName) {
    const OwnNameCase& c = GetParam();
    fs::create_directory(dir_ / "sub");
    const fs::path onDisk = dir_ / "sub" / c.onDisk;
    if (std::wstring(c.onDisk) != L"in.bmp") fixture::WriteBytes(onDisk, kOldBytes);
    else fs::copy_file(dir_ / "in.bmp", onDisk);
    std::wstring named = c.named;
    if (named.empty()) {
        wchar_t shortName[MAX_PATH];
        const DWORD length = GetShortPathNameW(onDisk.wstring().c_str(), shortName, MAX_PATH);
        if (length == 0 || length >= MAX_PATH || fs::path(shortName).filename() == onDisk.filename())
            GTEST_SKIP() << "no short name here";
        named = fs::path(shortName).filename().wstring();
    }
    fs::path output = dir_ / "sub" / named;
    fs::path input = std::wstring(c.onDisk) == L"in.bmp" ? output : dir_ / "in.bmp";
    if (c.relative) {
        ASSERT_TRUE(SetCurrentDirectoryW((dir_ / "sub").wstring().c_str()));
        output = named;
        if (std::wstring(c.onDisk) == L"in.bmp") input = output;
    }
    const fixture::CallResult r = CallGlobeWarp(input, output);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(onDisk), warped_);
    EXPECT_EQ(NamesIn(dir_ / "sub"), std::vector<std::wstring>{c.onDisk});
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsOwnNameTest,
    testing::Values(OwnNameCase{"bare_name", L"out.bmp", L"out.bmp", true},
                    OwnNameCase{"bare_name_onto_itself", L"in.bmp", L"in.bmp", true},
                    OwnNameCase{"relative_with_slash", L"out.bmp", L"../sub/out.bmp", true},
                    OwnNameCase{"full_path_with_slashes", L"out.bmp", L"./out.bmp", false},
                    OwnNameCase{"other_case", L"Out.Bmp", L"OUT.BMP", false},
                    OwnNameCase{"other_case_non_ascii", L"\u00c9t\u00e9.bmp", L"\u00e9T\u00c9.BMP", false},
                    OwnNameCase{"short_name", L"a rather long name.bmp", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative name is resolved once, when the route is decided: a current
// directory changed before the commit (by another thread, say) changes
// neither the file written nor where the new file lies, and leaves nothing
// behind in either directory.
TEST_F(WindowsRouteTest, ARelativeNameIsResolvedWhenTheRouteIsDecided) {
    for (const bool existing : {false, true}) {
        fixture::ScratchDir a, b;
        if (existing) fixture::WriteBytes(a / "out.bmp", kOldBytes);
        fixture::WriteBytes(b / "out.bmp", kOldBytes);
        ASSERT_TRUE(SetCurrentDirectoryW(a.path().wstring().c_str()));
        {
            globewarp::OutputFile output;
            ASSERT_EQ(globewarp::PrepareOutput(L"out.bmp", &output), globewarp::OutputRoute::kNewFile) << existing;
            ASSERT_TRUE(SetCurrentDirectoryW(b.path().wstring().c_str()));
            ASSERT_EQ(std::fwrite("ab", 1, 2, output.stream), 2u);
            EXPECT_EQ(globewarp::CommitOutput(&output), globewarp::Committed::kDone) << existing;
        }
        SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
        EXPECT_EQ(fixture::ReadBytes(a / "out.bmp"), (std::vector<uint8_t>{'a', 'b'})) << existing;
        EXPECT_EQ(fixture::ReadBytes(b / "out.bmp"), kOldBytes) << existing;
        EXPECT_EQ(NamesIn(a.path()), std::vector<std::wstring>{L"out.bmp"}) << existing;
        EXPECT_EQ(NamesIn(b.path()), std::vector<std::wstring>{L"out.bmp"}) << existing;
    }
}

// An output whose name leads to a file of another name (a Unix symbolic
// link, under Wine, which no reparse point shows) is written through, as a
// plain open would write it: the link stays and the file it leads to holds
// the picture (a replace would remove that file and put one in the link's
// place). Windows' own links are reparse points, written in place before it
// comes to this.
class WindowsUnixLinkTest : public WindowsRouteTest {
protected:
    void SetUp() override {
        WindowsRouteTest::SetUp();
        link_ = fixture::UnixPathOf(dir_ / "link.bmp");
        if (link_.empty()) GTEST_SKIP() << "Unix symbolic links are made under Wine only";
        fixture::WriteBytes(dir_ / "target.bmp", kOldBytes);
        if (!RunUnixCommand(L"/bin/ln -s target.bmp \"" + link_ + L"\"", dir_ / "link.bmp", true))
            GTEST_SKIP() << "cannot run /bin/ln here";
    }
    // The link goes first, by Unix's own call: the system here cannot remove
    // a link whose file is gone.
    void TearDown() override {
        if (!link_.empty()) RunUnixCommand(L"/bin/rm -f \"" + link_ + L"\"", dir_ / "link.bmp", false);
    }
    std::wstring link_;
};

TEST_F(WindowsUnixLinkTest, TheFileALinkLeadsToIsWrittenThroughAndKept) {
    ASSERT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), kOldBytes);
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp");
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "target.bmp"), warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), warped_);
    EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", L"link.bmp", L"target.bmp"}));
    // Still a link: the file's new bytes are seen through it.
    fixture::WriteBytes(dir_ / "target.bmp", kOldBytes);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), kOldBytes);
}

// GLOBEWARP_WRITE_NO_FOLLOW refuses the link (ELOOP): neither it nor the
// file it leads to is written.
TEST_F(WindowsUnixLinkTest, NoFollowRefusesTheLink) {
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileInParts(
                  fixture::FileCallPath(dir_ / "link.bmp").c_str(), 1, GLOBEWARP_WRITE_NO_FOLLOW,
                  [](void*, GlobeWarpParts* parts, size_t) -> int32_t {
                      const uint8_t byte = 7;
                      return GlobeWarpWritePart(parts, 0, &byte, 1);
                  },
                  nullptr),
              GLOBEWARP_OUTPUT_OPEN);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "target.bmp"), kOldBytes);
    EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", L"link.bmp", L"target.bmp"}));
}

// A Unix link that leads nowhere is not a free name: a new file moved there
// would take the link's place. It is refused, with GLOBEWARP_WRITE_NO_REPLACE
// too (EEXIST, as anything at the name is), and stays a link.
TEST_F(WindowsUnixLinkTest, ALinkThatLeadsNowhereIsRefusedAndStaysALink) {
    fs::remove(dir_ / "target.bmp");
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp");
    EXPECT_EQ(r.printed, kOpenOutput);
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileWith(
                  fixture::FileCallPath(dir_ / "link.bmp").c_str(), 1, GLOBEWARP_WRITE_NO_REPLACE,
                  [](void*, uint8_t* block, size_t) -> int32_t { return *block = 7, GLOBEWARP_OK; }, nullptr),
              GLOBEWARP_OUTPUT_OPEN);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(dir_ / "target.bmp")); // nothing written through it either
    fixture::WriteBytes(dir_ / "target.bmp", kOldBytes);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), kOldBytes);
}

// Names Windows does not take as they are written are refused, as outputs
// and as inputs, with EINVAL and nothing read or written: a device's name
// wherever it stands (which would swallow the picture, or wait on a port
// for ever as an input), after \\?\ too; a part that ends in a dot or a
// space, which Windows strips (x.bmp. would be x.bmp), but after \\?\,
// where nothing is stripped. The device asked for by its own name is
// written as a plain open would write it.
struct NameRuleCase {
    const char* name;
    const wchar_t* path; // in the scratch directory; "\\?\" first: its full path after that prefix; "!" first: as it is
    bool taken;
    friend void PrintTo(const NameRuleCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsNameRuleTest : public WindowsRouteTest, public testing::WithParamInterface<NameRuleCase> {
protected:
    fs::path Named(const std::wstring& path) const {
        if (path.rfind(L"!", 0) == 0) return path.substr(1);
        if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\\\?\\" + (dir_ / path.substr(4)).wstring();
        return dir_.path().wstring() + L"\\" + path;
    }
};

TEST_P(WindowsNameRuleTest, IsRefusedUnlessWindowsTakesItAsWritten) {
    const NameRuleCase& c = GetParam();
    fs::create_directory(dir_ / "sub");
    fixture::WriteBytes(dir_ / "x.bmp", input_);
    fixture::WriteBytes(dir_ / "sub" / "x.bmp", input_);
    const std::vector<std::wstring> before = FilesBelow(dir_.path());
    const fs::path named = Named(c.path);
    errno = 0;
    const GlobeWarpStatus written =
        GlobeWarpFile(fixture::FileCallPath(dir_ / "in.bmp").c_str(), fixture::FileCallPath(named).c_str());
    const int writeError = errno;
    if (c.taken) {
        EXPECT_EQ(written, GLOBEWARP_OK);
        EXPECT_EQ(fixture::ReadBytes(dir_ / "x.bmp"), input_); // not what a stripped name would be
        DeleteFileW(named.c_str()); // by its own name: the scratch directory's removal strips it
        return;
    }
    EXPECT_EQ(written, GLOBEWARP_OUTPUT_OPEN);
    EXPECT_EQ(writeError, EINVAL);
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", named).printed, kOpenOutput);
    errno = 0;
    EXPECT_EQ(GlobeWarpFile(fixture::FileCallPath(named).c_str(), fixture::FileCallPath(dir_ / "new.bmp").c_str()),
              GLOBEWARP_INPUT_OPEN);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(FilesBelow(dir_.path()), before);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "x.bmp"), input_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "sub" / "x.bmp"), input_);
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsNameRuleTest,
    testing::Values(NameRuleCase{"nul_with_an_extension", L"nul.bmp", false},
                    NameRuleCase{"aux_in_capitals", L"AUX.bmp", false},
                    NameRuleCase{"com_and_a_digit", L"com1.bmp", false},
                    NameRuleCase{"lpt_and_a_superscript", L"LPT\u00B2.bmp", false},
                    NameRuleCase{"console_output", L"CONOUT$.bmp", false},
                    NameRuleCase{"device_with_spaces_before_the_extension", L"Aux .bmp", false},
                    NameRuleCase{"device_with_two_extensions_in_a_directory", L"sub\\prn.txt.bmp", false},
                    NameRuleCase{"device_after_the_verbatim_prefix", L"\\\\?\\aux.bmp", false},
                    NameRuleCase{"trailing_dot", L"x.bmp.", false},
                    NameRuleCase{"trailing_dots_and_spaces", L"x.bmp. .", false},
                    NameRuleCase{"trailing_space", L"x.bmp ", false},
                    NameRuleCase{"directory_with_a_trailing_dot", L"sub.\\x.bmp", false},
                    NameRuleCase{"directory_with_a_trailing_space", L"sub \\x.bmp", false},
                    NameRuleCase{"nul_by_its_own_name", L"!NUL", true},
                    NameRuleCase{"nul_by_its_device_path", L"!\\\\.\\NUL", true},
                    NameRuleCase{"dot_parts", L"sub\\..\\.\\new.bmp", true},
                    NameRuleCase{"trailing_dot_after_the_verbatim_prefix", L"\\\\?\\y.bmp.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Case twins, a.bmp and A.bmp in one case-sensitive directory (Wine's are;
// a Unix command makes the twin): the file named is the one written, in
// place, and its twin is kept. A replace would move the old file away, and
// the name would then lead to the twin: neither file could be put back.
struct CaseTwinCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* output;
    friend void PrintTo(const CaseTwinCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsCaseTwinTest : public WindowsRouteTest, public testing::WithParamInterface<CaseTwinCase> {};

TEST_P(WindowsCaseTwinTest, TheFileNamedIsWrittenAndItsTwinKept) {
    const CaseTwinCase& c = GetParam();
    fixture::WriteBytes(dir_ / "a.bmp", input_);
    if (!fixture::CopyByUnixCommand(dir_ / "in.bmp", dir_ / "A.bmp")) GTEST_SKIP() << "case twins are made under Wine";
    const fixture::CallResult r = CallGlobeWarp(dir_ / c.input, dir_ / c.output);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"A.bmp", L"a.bmp", L"in.bmp"}));
    const bool upper = std::wstring(c.output) == L"A.bmp";
    EXPECT_EQ(fixture::ReadBytes(dir_ / (upper ? L"A.bmp" : L"a.bmp")), warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / (upper ? L"a.bmp" : L"A.bmp")), input_);
}

INSTANTIATE_TEST_SUITE_P(WindowsRoute, WindowsCaseTwinTest,
                         testing::Values(CaseTwinCase{"upper_case_twin", L"in.bmp", L"A.bmp"},
                                         CaseTwinCase{"upper_case_twin_onto_itself", L"A.bmp", L"A.bmp"},
                                         CaseTwinCase{"lower_case_twin", L"in.bmp", L"a.bmp"},
                                         CaseTwinCase{"lower_case_twin_onto_itself", L"a.bmp", L"a.bmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls on one output at once, on threads of one process, leave nothing
// beside it: each call's new file and backup are its own, and removed
// whichever call's picture ends at the name.
TEST_F(WindowsRouteTest, CallsOnOneOutputAtOnceLeaveNothingBeside) {
    const std::string input = fixture::FileCallPath(dir_ / "in.bmp"), output = fixture::FileCallPath(dir_ / "out.bmp");
    fixture::WriteBytes(dir_ / "out.bmp", kOldBytes);
    for (int round = 0; round < 6; ++round) {
        fixture::RunOnThreads(16, [&](int) { GlobeWarpFile(input.c_str(), output.c_str()); });
        EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", L"out.bmp"})) << "round " << round;
        const std::vector<uint8_t> bytes = fixture::ReadBytes(dir_ / "out.bmp");
        EXPECT_TRUE(bytes == warped_ || (round == 0 && bytes == kOldBytes)) << "round " << round;
    }
}

// A replace the system leaves halfway (ReplaceFileW's own failures, made by
// a stand-in): whatever it left, one of the old file and the new one ends at
// the output's name, never neither, and nothing else is left beside it.
enum class Ends { kOldBytes, kNewBytes, kOtherWriters };

const std::vector<uint8_t> kOtherWritersBytes{9, 8, 7, 6};

struct HalfwayCase {
    const char* name;
    int (*replace)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
    const char* printed;
    Ends ends; // what the output holds at the end
    friend void PrintTo(const HalfwayCase& c, std::ostream* os) { *os << c.name; }
};

int FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

class WindowsHalfwayReplaceTest : public WindowsRouteTest, public testing::WithParamInterface<HalfwayCase> {
protected:
    void TearDown() override { globewarp::gReplaceFileHook = nullptr; }
};

TEST_P(WindowsHalfwayReplaceTest, OneOfTheFilesEndsAtTheName) {
    const HalfwayCase& c = GetParam();
    fixture::WriteBytes(dir_ / "out.bmp", kOldBytes);
    globewarp::gReplaceFileHook = c.replace;
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp");
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), c.ends == Ends::kNewBytes     ? warped_
                                                    : c.ends == Ends::kOldBytes ? kOldBytes
                                                                                : kOtherWritersBytes);
    EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", L"out.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsHalfwayReplaceTest,
    testing::Values(
        HalfwayCase{"nothing_moved",
                    [](const wchar_t*, const wchar_t*, const wchar_t*) { return FailWith(ERROR_UNABLE_TO_REMOVE_REPLACED); },
                    kWriteOutput, Ends::kOldBytes},
        HalfwayCase{"old_file_moved_to_the_backup",
                    [](const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
                        MoveFileExW(replaced, backup, 0);
                        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                    },
                    kSaved, Ends::kNewBytes},
        HalfwayCase{"old_file_removed",
                    [](const wchar_t* replaced, const wchar_t*, const wchar_t*) {
                        DeleteFileW(replaced);
                        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
                    },
                    kSaved, Ends::kNewBytes},
        HalfwayCase{"old_file_moved_and_the_new_one_cannot_follow",
                    [](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
                        MoveFileExW(replaced, backup, 0);
                        DeleteFileW(replacement);
                        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                    },
                    kWriteOutput, Ends::kOldBytes},
        HalfwayCase{"new_file_moved_in_yet_reported_failed",
                    [](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
                        MoveFileExW(replaced, backup, 0);
                        MoveFileExW(replacement, replaced, 0);
                        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
                    },
                    kSaved, Ends::kNewBytes},
        // Another call's file took the name once the old one was moved: it
        // stays, as if written after this call, and this call's backup goes
        // with its new file rather than stay at a hidden name.
        HalfwayCase{"another_writers_file_took_the_name",
                    [](const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
                        MoveFileExW(replaced, backup, 0);
                        fixture::WriteBytes(replaced, kOtherWritersBytes);
                        return FailWith(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                    },
                    kOpenOutput, Ends::kOtherWriters}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written in place (another name of it, another program's handle
// sharing reads and writes) is made the picture's length before any byte of
// it is written: where the volume has no room (a stand-in tells how much),
// the call fails with ENOSPC and every name shows the old bytes.
enum class Holder { kHardLink, kOpenHandle, kNothing };

struct NoRoomCase {
    const char* name;
    Holder holder;
    std::size_t oldSize;
    int64_t room; // -1: as the volume has
    GlobeWarpStatus status;
    friend void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.name; }
};

int64_t gRoom = 0;

class WindowsNoRoomTest : public WindowsRouteTest, public testing::WithParamInterface<NoRoomCase> {
protected:
    void TearDown() override {
        globewarp::gRoomLeftHook = nullptr;
        if (other_ != INVALID_HANDLE_VALUE) CloseHandle(other_);
    }
    HANDLE other_ = INVALID_HANDLE_VALUE;
};

TEST_P(WindowsNoRoomTest, AFileWrittenInPlaceKeepsItsBytesWithoutRoom) {
    const NoRoomCase& c = GetParam();
    std::vector<uint8_t> old(c.oldSize);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7 + 1);
    fixture::WriteBytes(dir_ / "out.bmp", old);
    if (c.holder == Holder::kHardLink) {
        ASSERT_TRUE(CreateHardLinkW((dir_ / "link.bmp").wstring().c_str(), (dir_ / "out.bmp").wstring().c_str(), nullptr));
    } else {
        other_ = CreateFileW((dir_ / "out.bmp").wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other_, INVALID_HANDLE_VALUE);
    }
    gRoom = c.room;
    if (c.room >= 0) globewarp::gRoomLeftHook = [] { return gRoom; };
    errno = 0;
    const GlobeWarpStatus status = GlobeWarpFile(fixture::FileCallPath(dir_ / "in.bmp").c_str(),
                                                 fixture::FileCallPath(dir_ / "out.bmp").c_str());
    const int error = errno;
    EXPECT_EQ(status, c.status);
    const std::vector<uint8_t>& expected = c.status == GLOBEWARP_OK ? warped_ : old;
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), expected);
    if (c.holder == Holder::kHardLink) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), expected);
    }
    if (c.status != GLOBEWARP_OK) {
        EXPECT_EQ(error, ENOSPC);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsNoRoomTest,
    testing::Values(
        NoRoomCase{"hard_link_no_room", Holder::kHardLink, 3, 0, GLOBEWARP_OUTPUT_WRITE},
        NoRoomCase{"hard_link_room_for_part", Holder::kHardLink, 3, 1000, GLOBEWARP_OUTPUT_WRITE},
        NoRoomCase{"open_handle_no_room", Holder::kOpenHandle, 3, 0, GLOBEWARP_OUTPUT_WRITE},
        NoRoomCase{"hard_link_room_enough", Holder::kHardLink, 3, -1, GLOBEWARP_OK},
        NoRoomCase{"open_handle_room_enough", Holder::kOpenHandle, 3, -1, GLOBEWARP_OK},
        // A longer old file needs no room: it ends where the picture does.
        NoRoomCase{"longer_old_file_no_room", Holder::kHardLink, 20000, 0, GLOBEWARP_OK},
        NoRoomCase{"same_length_no_room", Holder::kOpenHandle, 3654, 0, GLOBEWARP_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// The same on a volume that is really full: a small one the test run mounts
// (a tmpfs, under Wine, as root) and names in GLOBEWARP_SMALL_VOLUME, by its
// Unix path.
struct FullDiskCase {
    const char* name;
    Holder holder; // kNothing: the file is replaced through a new one
    int64_t room;  // bytes left free, fewer than the picture's
    friend void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsFullDiskTest : public testing::TestWithParam<FullDiskCase> {
protected:
    void SetUp() override {
        const char* volume = std::getenv("GLOBEWARP_SMALL_VOLUME");
        const auto dosName = reinterpret_cast<DosNameCall>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (volume == nullptr || *volume == 0 || dosName == nullptr)
            GTEST_SKIP() << "no small volume: the run under Wine mounts one (SmallVolume.Mount)";
        wchar_t* name = dosName(volume);
        ASSERT_NE(name, nullptr);
        volume_ = name;
        HeapFree(GetProcessHeap(), 0, name);
        ULARGE_INTEGER total{};
        if (!GetDiskFreeSpaceExW(volume_.wstring().c_str(), nullptr, &total, nullptr) || total.QuadPart > (64u << 20))
            GTEST_SKIP() << "no small volume is mounted at " << volume << " (mounting one needs root)";
        work_ = volume_ / "work";
        fs::remove_all(work_);
        fs::create_directory(work_);
        input_ = fixture::MakeBmp({160, 120}); // several pages of the volume
        fixture::WriteBytes(in_ / "in.bmp", input_);
        warped_ = fixture::LiterallyWarpedFile({160, 120}, input_);
    }
    void TearDown() override {
        if (other_ != INVALID_HANDLE_VALUE) CloseHandle(other_);
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // Fills the volume up with a file of its own, to its last byte but room.
    void Fill(int64_t room) {
        const HANDLE filler = CreateFileW((work_ / "filler").wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          0, nullptr);
        ASSERT_NE(filler, INVALID_HANDLE_VALUE);
        static const char kBytes[64 * 1024] = {};
        for (DWORD chunk = sizeof kBytes; chunk > 0; chunk /= 2) {
            DWORD written = chunk;
            while (written == chunk && WriteFile(filler, kBytes, chunk, &written, nullptr)) {
            }
        }
        LARGE_INTEGER end{};
        GetFileSizeEx(filler, &end);
        end.QuadPart -= room;
        SetFilePointerEx(filler, end, nullptr, FILE_BEGIN);
        SetEndOfFile(filler);
        CloseHandle(filler);
    }

    fixture::ScratchDir in_;
    fs::path volume_, work_;
    std::vector<uint8_t> input_, warped_;
    HANDLE other_ = INVALID_HANDLE_VALUE;
};

TEST_P(WindowsFullDiskTest, TheOldBytesStay) {
    const FullDiskCase& c = GetParam();
    const std::vector<uint8_t> old(3, 0x5A);
    fixture::WriteBytes(work_ / "out.bmp", old);
    if (c.holder == Holder::kHardLink) {
        ASSERT_TRUE(CreateHardLinkW((work_ / "link.bmp").wstring().c_str(), (work_ / "out.bmp").wstring().c_str(),
                                    nullptr));
    } else if (c.holder == Holder::kOpenHandle) {
        other_ = CreateFileW((work_ / "out.bmp").wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other_, INVALID_HANDLE_VALUE);
    }
    Fill(c.room);
    errno = 0;
    const GlobeWarpStatus status = GlobeWarpFile(fixture::FileCallPath(in_ / "in.bmp").c_str(),
                                                 fixture::FileCallPath(work_ / "out.bmp").c_str());
    const int error = errno;
    EXPECT_EQ(status, GLOBEWARP_OUTPUT_WRITE);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(fixture::ReadBytes(work_ / "out.bmp"), old);
    if (c.holder == Holder::kHardLink) {
        EXPECT_EQ(fixture::ReadBytes(work_ / "link.bmp"), old);
    }
    std::vector<std::wstring> names{L"filler", L"out.bmp"};
    if (c.holder == Holder::kHardLink) names.push_back(L"link.bmp");
    EXPECT_EQ(NamesIn(work_), Sorted(names));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsFullDisk, WindowsFullDiskTest,
    testing::Values(FullDiskCase{"hard_link", Holder::kHardLink, 0}, FullDiskCase{"open_handle", Holder::kOpenHandle, 0},
                    // The new file that would replace it cannot be written,
                    // whole or in part (the C runtime's write then tells
                    // EINVAL for the system's ERROR_DISK_FULL).
                    FullDiskCase{"replaced", Holder::kNothing, 0},
                    FullDiskCase{"replaced_with_room_for_part", Holder::kNothing, 16384}),
    [](const auto& info) { return std::string(info.param.name); });

// Names with an unpaired surrogate, which Windows takes, reach the quiet
// calls as WTF-8 (the surrogate's three-byte form) and name that file alone:
// never its twin with U+FFFD, which a lossy conversion would make of it.
// Wine takes no such name: there the call fails and the twin stays too.
struct SurrogateCase {
    const char* name;
    const wchar_t* wide;     // the name, as the system has it
    const char* narrow;      // the same, as the call is given it
    const wchar_t* twin;     // its look-alike, which must stay untouched
    friend void PrintTo(const SurrogateCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsSurrogateNameTest : public WindowsRouteTest, public testing::WithParamInterface<SurrogateCase> {
protected:
    // Whether the file system here holds the name itself (Windows does;
    // Wine refuses it).
    bool HoldsTheName(const fs::path& path) {
        const HANDLE probe = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
        fs::remove(path);
        return true;
    }
    std::string Narrow(const char* name) const { return fixture::FileCallPath(dir_.path()) + "\\" + name; }
};

TEST_P(WindowsSurrogateNameTest, TheNameOfTheSurrogateIsWrittenAndItsTwinStays) {
    const SurrogateCase& c = GetParam();
    const std::vector<uint8_t> twin{9, 9};
    fixture::WriteBytes(dir_ / c.twin, twin);
    const bool held = HoldsTheName(dir_ / c.wide);
    const GlobeWarpStatus status = GlobeWarpFile(Narrow("in.bmp").c_str(), Narrow(c.narrow).c_str());
    EXPECT_EQ(fixture::ReadBytes(dir_ / c.twin), twin);
    if (held) {
        EXPECT_EQ(status, GLOBEWARP_OK);
        EXPECT_EQ(fixture::ReadBytes(dir_ / c.wide), warped_);
        // Read back by the same name, onto itself.
        EXPECT_EQ(GlobeWarpFile(Narrow(c.narrow).c_str(), Narrow(c.narrow).c_str()), GLOBEWARP_OK);
    } else { // refused when made or when put in place
        EXPECT_NE(status, GLOBEWARP_OK);
        EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", c.twin}));
    }
}

TEST_P(WindowsSurrogateNameTest, AnAbsentSurrogateNameIsNotReadAsItsTwin) {
    const SurrogateCase& c = GetParam();
    fixture::WriteBytes(dir_ / c.twin, input_);
    EXPECT_EQ(GlobeWarpFile(Narrow(c.narrow).c_str(), Narrow("out.bmp").c_str()), GLOBEWARP_INPUT_OPEN);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsSurrogateNameTest,
    testing::Values(SurrogateCase{"high", L"s\xD800.bmp", "s\xED\xA0\x80.bmp", L"s\uFFFD.bmp"},
                    SurrogateCase{"low", L"s\xDFFF.bmp", "s\xED\xBF\xBF.bmp", L"s\uFFFD.bmp"},
                    SurrogateCase{"low_then_high", L"\xDC00\xD83D.bmp", "\xED\xB0\x80\xED\xA0\xBD.bmp",
                                  L"\uFFFD\uFFFD.bmp"},
                    SurrogateCase{"last_of_the_name", L"s\xDBFF", "s\xED\xAF\xBF", L"s\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is not WTF-8 names no file (EILSEQ), and so a surrogate pair
// written as two three-byte sequences, whose file has one form only: four
// bytes. The file of the name it would decode to stays.
TEST_F(WindowsRouteTest, TextThatIsNotWtf8NamesNoFile) {
    const fs::path globe = dir_ / L"\U0001F30D.bmp";
    fixture::WriteBytes(globe, kOldBytes);
    const std::string directory = fixture::FileCallPath(dir_.path()) + "\\";
    for (const char* name : {"\xED\xA0\xBC\xED\xBC\x8D.bmp", // U+1F30D as two surrogates
                             "\xC0\xAE.bmp", "\xE0\x80\xAE.bmp", "\xF4\x90\x80\x80.bmp", "\xED\xA0.bmp", "\x80.bmp",
                             "\xF8\x88\x80\x80\x80.bmp"}) {
        errno = 0;
        EXPECT_EQ(GlobeWarpFile((directory + "in.bmp").c_str(), (directory + name).c_str()), GLOBEWARP_OUTPUT_OPEN)
            << name;
        EXPECT_EQ(errno, EILSEQ) << name;
        errno = 0;
        EXPECT_EQ(GlobeWarpWriteFile((directory + name).c_str(), "ab", 2), GLOBEWARP_OUTPUT_OPEN) << name;
        EXPECT_EQ(errno, EILSEQ) << name;
    }
    EXPECT_EQ(fixture::ReadBytes(globe), kOldBytes);
    EXPECT_EQ(NamesIn(dir_.path()), Sorted({L"in.bmp", L"\U0001F30D.bmp"}));
    // Its four-byte form is the file.
    EXPECT_EQ(GlobeWarpWriteFile((directory + "\xF0\x9F\x8C\x8D.bmp").c_str(), "ab", 2), GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(globe), (std::vector<uint8_t>{'a', 'b'}));
}


DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.wstring().c_str()); }

// Look-alikes of an existing file's name, which a best-fit conversion to the
// code page would map onto it. The call must write the name given.
struct LookAlikeCase {
    const char* name;
    const wchar_t* existing; // must not change
    const wchar_t* output;   // relative to work\, and the file it must write
    friend void PrintTo(const LookAlikeCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsLookAlikeOutputTest : public WindowsRouteTest, public testing::WithParamInterface<LookAlikeCase> {};

TEST_P(WindowsLookAlikeOutputTest, WritesTheNameGivenAndLeavesTheLookAlikeAlone) {
    const LookAlikeCase& c = GetParam();
    fs::create_directories(dir_ / "work" / "sub");
    fixture::WriteBytes(dir_ / c.existing, kOldBytes);
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "work" / c.output);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir_ / c.existing), kOldBytes);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / c.output), warped_);
    EXPECT_EQ(FilesBelow(dir_.path()),
              Sorted({L"in.bmp", fs::path(c.existing).wstring(), (fs::path(L"work") / c.output).wstring()}));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsLookAlikeOutputTest,
    testing::Values(LookAlikeCase{"a_with_macron", L"work\\victima.bmp", L"victim\u0101.bmp"},
                    LookAlikeCase{"fullwidth_a", L"work\\victima.bmp", L"victim\uff41.bmp"},
                    // Not a separator: a name in sub that begins with two dots.
                    LookAlikeCase{"division_slash", L"work\\precious.bmp", L"sub\\..\u2215precious.bmp"},
                    LookAlikeCase{"fullwidth_solidi", L"escaped.bmp", L"sub\\..\uff3c..\uff0fescaped.bmp"},
                    // Not a stream of the file x: a name of its own.
                    LookAlikeCase{"fullwidth_colon", L"work\\x", L"x\uff1ay.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookAlikeInputCase {
    const char* name;
    const wchar_t* input; // absent; its look-alike photoa.bmp is there
    friend void PrintTo(const LookAlikeInputCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsLookAlikeInputTest : public WindowsRouteTest, public testing::WithParamInterface<LookAlikeInputCase> {};

TEST_P(WindowsLookAlikeInputTest, AnAbsentNameIsNotOpenedAsItsLookAlike) {
    fixture::WriteBytes(dir_ / "photoa.bmp", input_);
    const fixture::CallResult r = CallGlobeWarp(dir_ / GetParam().input, dir_ / "out.bmp");
    EXPECT_EQ(r.printed, kOpenInput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "photoa.bmp"), input_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp", L"photoa.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(WindowsRoute, WindowsLookAlikeInputTest,
                         testing::Values(LookAlikeInputCase{"fullwidth_a", L"photo\uff41.bmp"},
                                         LookAlikeInputCase{"a_with_macron", L"photo\u0101.bmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names that no single-byte code page holds, read and written, a new output,
// over another file and over the input itself.
struct UnicodeNameCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* output;
    bool outputExists;
    friend void PrintTo(const UnicodeNameCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsUnicodeNameTest : public WindowsRouteTest, public testing::WithParamInterface<UnicodeNameCase> {};

TEST_P(WindowsUnicodeNameTest, NamesOutsideTheCodePageAreReadAndWritten) {
    const UnicodeNameCase& c = GetParam();
    fs::remove(dir_ / "in.bmp");
    fixture::WriteBytes(dir_ / c.input, input_);
    if (c.outputExists && std::wstring(c.input) != c.output) fixture::WriteBytes(dir_ / c.output, kOldBytes);
    const fixture::CallResult r = CallGlobeWarp(dir_ / c.input, dir_ / c.output);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir_ / c.output), warped_);
    std::vector<std::wstring> expected{c.input};
    if (std::wstring(c.input) != c.output) expected.push_back(c.output);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsUnicodeNameTest,
    testing::Values(UnicodeNameCase{"japanese_to_new_cyrillic", L"\u65e5\u672c.bmp", L"\u0424\u043e\u0442\u043e.bmp",
                                    false},
                    UnicodeNameCase{"cyrillic_over_existing_japanese", L"\u0424\u043e\u0442\u043e.bmp",
                                    L"\u65e5\u672c.bmp", true},
                    UnicodeNameCase{"surrogate_pair_onto_itself", L"\U0001F30D.bmp", L"\U0001F30D.bmp", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory path longer than MAX_PATH, named with the \\?\ prefix.
TEST_F(WindowsRouteTest, PathsLongerThanMaxPathWork) {
    std::wstring deep = L"\\\\?\\" + fs::absolute(dir_.path()).wstring();
    for (wchar_t letter = L'a'; letter < L'f'; ++letter) {
        deep += L"\\" + std::wstring(60, letter);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring input = deep + L"\\in.bmp", output = deep + L"\\out.bmp";
    ASSERT_GT(output.size(), std::size_t(MAX_PATH));
    ASSERT_TRUE(CopyFileW((dir_ / "in.bmp").wstring().c_str(), input.c_str(), TRUE));
    for (int round = 0; round < 2; ++round) { // a new output, then over it
        const fixture::CallResult r = CallGlobeWarp(input.c_str(), output.c_str());
        EXPECT_EQ(r.printed, kSaved) << round;
        EXPECT_EQ(fixture::ReadBytes(output), warped_) << round;
    }
    EXPECT_EQ(NamesBySystem(deep), Sorted({L"in.bmp", L"out.bmp"}));
}

// A replaced file keeps its attributes; a new output gets a new file's, not
// those of the hidden-looking new file it was written to; read-only is refused.
struct AttributeCase {
    const char* name;
    DWORD before;      // 0: no file there
    bool sameAsInput;  // the call is GlobeWarp(x, x)
    const char* printed;
    DWORD after;
    friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsAttributeTest : public WindowsRouteTest, public testing::WithParamInterface<AttributeCase> {
protected:
    void TearDown() override { SetFileAttributesW(Target().wstring().c_str(), FILE_ATTRIBUTE_NORMAL); }
    fs::path Target() const { return GetParam().sameAsInput ? dir_ / "in.bmp" : dir_ / "out.bmp"; }
};

TEST_P(WindowsAttributeTest, ReplaceKeepsTheAttributes) {
    const AttributeCase& c = GetParam();
    const fs::path target = Target();
    if (!c.sameAsInput && c.before != 0) fixture::WriteBytes(target, kOldBytes);
    const std::vector<uint8_t> old = c.before != 0 ? fixture::ReadBytes(target) : std::vector<uint8_t>{};
    if (c.before != 0) {
        ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), c.before));
        if (AttributesOf(target) != c.before) GTEST_SKIP() << "the file system does not keep these attributes";
    }
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", target);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(AttributesOf(target), c.after) << std::hex << AttributesOf(target);
    EXPECT_EQ(fixture::ReadBytes(target), r.printed == std::string(kSaved) ? warped_ : old);
    EXPECT_EQ(FilesBelow(dir_.path()), c.sameAsInput ? Sorted({L"in.bmp"}) : Sorted({L"in.bmp", L"out.bmp"}));
}

constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kSystem = FILE_ATTRIBUTE_SYSTEM, kArchive = FILE_ATTRIBUTE_ARCHIVE;

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsAttributeTest,
    testing::Values(AttributeCase{"hidden_system_archive", kHidden | kSystem | kArchive, false, kSaved, 0x26},
                    AttributeCase{"hidden_system_archive_onto_itself", kHidden | kSystem | kArchive, true, kSaved,
                                  0x26},
                    AttributeCase{"hidden_only", kHidden, false, kSaved, kHidden},
                    AttributeCase{"archive_only", kArchive, true, kSaved, kArchive},
                    AttributeCase{"new_output", 0, false, kSaved, kArchive},
                    AttributeCase{"read_only_hidden", FILE_ATTRIBUTE_READONLY | kHidden | kArchive, false,
                                  kOpenOutput, FILE_ATTRIBUTE_READONLY | kHidden | kArchive},
                    AttributeCase{"read_only_onto_itself", FILE_ATTRIBUTE_READONLY | kArchive, true, kOpenOutput,
                                  FILE_ATTRIBUTE_READONLY | kArchive}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holds the output open. Where a plain open for writing would
// still succeed, the call writes the picture; where it would be refused, the
// call is refused before the warp and the file stays.
struct OpenHandleCase {
    const char* name;
    DWORD access, share;
    bool sameAsInput;
    const char* printed;
    friend void PrintTo(const OpenHandleCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsOpenHandleTest : public WindowsRouteTest, public testing::WithParamInterface<OpenHandleCase> {};

TEST_P(WindowsOpenHandleTest, CallSucceedsWhereAPlainOpenWould) {
    const OpenHandleCase& c = GetParam();
    const fs::path target = c.sameAsInput ? dir_ / "in.bmp" : dir_ / "out.bmp";
    if (!c.sameAsInput) fixture::WriteBytes(target, kOldBytes);
    const std::vector<uint8_t> old = fixture::ReadBytes(target);
    const HANDLE other = CreateFileW(target.wstring().c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", target);
    CloseHandle(other);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(fixture::ReadBytes(target), r.printed == std::string(kSaved) ? warped_ : old);
    EXPECT_EQ(FilesBelow(dir_.path()), c.sameAsInput ? Sorted({L"in.bmp"}) : Sorted({L"in.bmp", L"out.bmp"}));
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

INSTANTIATE_TEST_SUITE_P(
    WindowsRoute, WindowsOpenHandleTest,
    testing::Values(OpenHandleCase{"read_write_sharing_read_write", GENERIC_READ | GENERIC_WRITE, kShareReadWrite,
                                   false, kSaved},
                    OpenHandleCase{"read_sharing_read_write", GENERIC_READ, kShareReadWrite, false, kSaved},
                    OpenHandleCase{"read_sharing_read_write_onto_itself", GENERIC_READ, kShareReadWrite, true,
                                   kSaved},
                    OpenHandleCase{"read_sharing_everything", GENERIC_READ, kShareReadWrite | FILE_SHARE_DELETE,
                                   false, kSaved},
                    OpenHandleCase{"read_sharing_only_read", GENERIC_READ, FILE_SHARE_READ, false, kOpenOutput},
                    OpenHandleCase{"write_sharing_read_write_delete", GENERIC_WRITE,
                                   kShareReadWrite | FILE_SHARE_DELETE, false, kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

uint64_t FileIndexOf(const fs::path& path) {
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return known ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
}

// The input, still open while the picture goes to the new file, does not keep
// that file from replacing it: the output is a new file, not the old one
// rewritten in place.
TEST_F(WindowsRouteTest, SamePathIsReplacedByANewFile) {
    const uint64_t before = FileIndexOf(dir_ / "in.bmp");
    ASSERT_NE(before, 0u);
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "in.bmp").printed, kSaved);
    EXPECT_NE(FileIndexOf(dir_ / "in.bmp"), before);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "in.bmp"), warped_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp"}));
}

// A file with another name is written in place: both names show the picture.
TEST_F(WindowsRouteTest, FileWithOtherHardLinksIsWrittenInPlace) {
    fixture::WriteBytes(dir_ / "out.bmp", kOldBytes);
    ASSERT_TRUE(CreateHardLinkW((dir_ / "link.bmp").wstring().c_str(), (dir_ / "out.bmp").wstring().c_str(), nullptr));
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), warped_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp", L"link.bmp", L"out.bmp"}));
}

// The route is decided once, on one file; when the name leads elsewhere by the
// time of the write, nothing is written to either.
class WindowsDecidedFileTest : public WindowsRouteTest {
protected:
    void SetUp() override {
        WindowsRouteTest::SetUp();
        fs::create_directory(dir_ / "work");
    }
    fixture::WideString Output() const { return fixture::Wide(dir_ / "work" / "out.bmp"); }

    // Moves work\ aside, held files and all, and puts another out.bmp where
    // the output was; skips where the system refuses to move the directory.
    void MoveTheDirectoryAway() {
        if (!MoveFileExW((dir_ / "work").wstring().c_str(), (dir_ / "moved").wstring().c_str(), 0))
            GTEST_SKIP() << "a directory holding an open file cannot be moved here: " << GetLastError();
        fs::create_directory(dir_ / "work");
        fixture::WriteBytes(dir_ / "work" / "out.bmp", kNewBytes);
    }

    const std::vector<uint8_t> kNewBytes{7, 7};
};

TEST_F(WindowsDecidedFileTest, InPlaceWriteRefusesAFileTheNameNoLongerLeadsTo) {
    fixture::WriteBytes(dir_ / "work" / "out.bmp", kOldBytes);
    ASSERT_TRUE(CreateHardLinkW((dir_ / "work" / "link.bmp").wstring().c_str(),
                                (dir_ / "work" / "out.bmp").wstring().c_str(), nullptr));
    globewarp::OutputFile output;
    ASSERT_EQ(globewarp::PrepareOutput(Output().c_str(), &output), globewarp::OutputRoute::kInPlace);
    MoveTheDirectoryAway();
    EXPECT_FALSE(globewarp::OpenPreparedInPlace(&output));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "moved" / "out.bmp"), kOldBytes); // not even truncated
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / "out.bmp"), kNewBytes);
}

TEST_F(WindowsDecidedFileTest, InPlaceWriteGoesToTheDecidedFileWhileItIsThere) {
    fixture::WriteBytes(dir_ / "work" / "out.bmp", kOldBytes);
    ASSERT_TRUE(CreateHardLinkW((dir_ / "work" / "link.bmp").wstring().c_str(),
                                (dir_ / "work" / "out.bmp").wstring().c_str(), nullptr));
    globewarp::OutputFile output;
    ASSERT_EQ(globewarp::PrepareOutput(Output().c_str(), &output), globewarp::OutputRoute::kInPlace);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / "out.bmp"), kOldBytes); // held, not yet truncated
    ASSERT_TRUE(globewarp::OpenPreparedInPlace(&output));
    ASSERT_EQ(std::fwrite("ab", 1, 2, output.stream), 2u);
    EXPECT_EQ(globewarp::CommitOutput(&output), globewarp::Committed::kDone);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / "link.bmp"), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(WindowsDecidedFileTest, ReplaceRefusesAFileThatTookTheDecidedOnesPlace) {
    fixture::WriteBytes(dir_ / "work" / "out.bmp", kOldBytes);
    {
        globewarp::OutputFile output;
        ASSERT_EQ(globewarp::PrepareOutput(Output().c_str(), &output), globewarp::OutputRoute::kNewFile);
        fixture::WriteBytes(dir_ / "work" / "other.bmp", kNewBytes);
        ASSERT_TRUE(ReplaceFileW((dir_ / "work" / "out.bmp").wstring().c_str(),
                                 (dir_ / "work" / "other.bmp").wstring().c_str(), nullptr, 0, nullptr, nullptr))
            << GetLastError();
        ASSERT_EQ(std::fwrite("ab", 1, 2, output.stream), 2u);
        EXPECT_EQ(globewarp::CommitOutput(&output), globewarp::Committed::kOutputChanged);
    }
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / "out.bmp"), kNewBytes);
    EXPECT_EQ(FilesBelow(dir_ / "work"), Sorted({L"out.bmp"}));
}

TEST_F(WindowsDecidedFileTest, NewOutputDoesNotReplaceAFileMadeAfterTheDecision) {
    {
        globewarp::OutputFile output;
        ASSERT_EQ(globewarp::PrepareOutput(Output().c_str(), &output), globewarp::OutputRoute::kNewFile);
        fixture::WriteBytes(dir_ / "work" / "out.bmp", kNewBytes);
        ASSERT_EQ(std::fwrite("ab", 1, 2, output.stream), 2u);
        EXPECT_EQ(globewarp::CommitOutput(&output), globewarp::Committed::kOutputChanged);
    }
    EXPECT_EQ(fixture::ReadBytes(dir_ / "work" / "out.bmp"), kNewBytes);
    EXPECT_EQ(FilesBelow(dir_ / "work"), Sorted({L"out.bmp"}));
}

} // namespace
