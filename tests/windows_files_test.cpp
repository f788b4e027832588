// The files a call reaches on Windows: the one its UTF-16 name gives and no
// look-alike, with its attributes kept, beside other programs' open handles,
// and only the file the route was decided on.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"
#include "picture_test.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;


const std::vector<uint8_t> kOldBytes{1, 2, 3};

// Every file below root, as paths relative to it, sorted.
std::vector<std::wstring> FilesBelow(const fs::path& root) {
    std::vector<std::wstring> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).wstring());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The names in a directory, by the system's own listing (which takes the
// \\?\ prefix), sorted.
std::vector<std::wstring> NamesIn(const std::wstring& directory) {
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

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.wstring().c_str()); }

using WindowsFilesTest = fixture::PictureTest;

// Look-alikes of an existing file's name, which a best-fit conversion to the
// code page would map onto it. The call must write the name given.
struct LookAlikeCase {
    const char* name;
    const wchar_t* existing; // must not change
    const wchar_t* output;   // relative to work\, and the file it must write
    friend void PrintTo(const LookAlikeCase& c, std::ostream* os) { *os << c.name; }
};

class LookAlikeOutputTest : public WindowsFilesTest, public testing::WithParamInterface<LookAlikeCase> {};

TEST_P(LookAlikeOutputTest, WritesTheNameGivenAndLeavesTheLookAlikeAlone) {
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
    WindowsFiles, LookAlikeOutputTest,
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

class LookAlikeInputTest : public WindowsFilesTest, public testing::WithParamInterface<LookAlikeInputCase> {};

TEST_P(LookAlikeInputTest, AnAbsentNameIsNotOpenedAsItsLookAlike) {
    fixture::WriteBytes(dir_ / "photoa.bmp", input_);
    const fixture::CallResult r = CallGlobeWarp(dir_ / GetParam().input, dir_ / "out.bmp");
    EXPECT_EQ(r.printed, kOpenInput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "photoa.bmp"), input_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp", L"photoa.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(WindowsFiles, LookAlikeInputTest,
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

class UnicodeNameTest : public WindowsFilesTest, public testing::WithParamInterface<UnicodeNameCase> {};

TEST_P(UnicodeNameTest, NamesOutsideTheCodePageAreReadAndWritten) {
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
    WindowsFiles, UnicodeNameTest,
    testing::Values(UnicodeNameCase{"japanese_to_new_cyrillic", L"\u65e5\u672c.bmp", L"\u0424\u043e\u0442\u043e.bmp",
                                    false},
                    UnicodeNameCase{"cyrillic_over_existing_japanese", L"\u0424\u043e\u0442\u043e.bmp",
                                    L"\u65e5\u672c.bmp", true},
                    UnicodeNameCase{"surrogate_pair_onto_itself", L"\U0001F30D.bmp", L"\U0001F30D.bmp", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory path longer than MAX_PATH, named with the \\?\ prefix.
TEST_F(WindowsFilesTest, PathsLongerThanMaxPathWork) {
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
    EXPECT_EQ(NamesIn(deep), Sorted({L"in.bmp", L"out.bmp"}));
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

class AttributeTest : public WindowsFilesTest, public testing::WithParamInterface<AttributeCase> {
protected:
    void TearDown() override { SetFileAttributesW(Target().wstring().c_str(), FILE_ATTRIBUTE_NORMAL); }
    fs::path Target() const { return GetParam().sameAsInput ? dir_ / "in.bmp" : dir_ / "out.bmp"; }
};

TEST_P(AttributeTest, ReplaceKeepsTheAttributes) {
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
    WindowsFiles, AttributeTest,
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

class OpenHandleTest : public WindowsFilesTest, public testing::WithParamInterface<OpenHandleCase> {};

TEST_P(OpenHandleTest, CallSucceedsWhereAPlainOpenWould) {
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
    WindowsFiles, OpenHandleTest,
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
TEST_F(WindowsFilesTest, SamePathIsReplacedByANewFile) {
    const uint64_t before = FileIndexOf(dir_ / "in.bmp");
    ASSERT_NE(before, 0u);
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "in.bmp").printed, kSaved);
    EXPECT_NE(FileIndexOf(dir_ / "in.bmp"), before);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "in.bmp"), warped_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp"}));
}

// A file with another name is written in place: both names show the picture.
TEST_F(WindowsFilesTest, FileWithOtherHardLinksIsWrittenInPlace) {
    fixture::WriteBytes(dir_ / "out.bmp", kOldBytes);
    ASSERT_TRUE(CreateHardLinkW((dir_ / "link.bmp").wstring().c_str(), (dir_ / "out.bmp").wstring().c_str(), nullptr));
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), warped_);
    EXPECT_EQ(FilesBelow(dir_.path()), Sorted({L"in.bmp", L"link.bmp", L"out.bmp"}));
}

// The route is decided once, on one file; when the name leads elsewhere by the
// time of the write, nothing is written to either.
class DecidedFileTest : public WindowsFilesTest {
protected:
    void SetUp() override {
        WindowsFilesTest::SetUp();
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

TEST_F(DecidedFileTest, InPlaceWriteRefusesAFileTheNameNoLongerLeadsTo) {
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

TEST_F(DecidedFileTest, InPlaceWriteGoesToTheDecidedFileWhileItIsThere) {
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

TEST_F(DecidedFileTest, ReplaceRefusesAFileThatTookTheDecidedOnesPlace) {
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

TEST_F(DecidedFileTest, NewOutputDoesNotReplaceAFileMadeAfterTheDecision) {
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
