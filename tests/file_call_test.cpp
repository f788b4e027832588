// The quiet file call: the file GlobeWarp writes, no line, a status that
// names the cause and the system's errno; paths as the system names files.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <sys/mount.h>
#endif

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "picture_test.h"
#include "test_threads.h"

namespace {

namespace fs = std::filesystem;
using FileCallTest = fixture::PictureTest;

// What one call left behind: its status, the errno right after it, and all it printed to standard
// output.
struct Quiet {
    int32_t status;
    int error;
    std::string printed;
};

// Expects both paths in the byte form that GlobeWarpFile takes; FileCallPath makes it from an
// fs::path, and the tests of odd names build theirs by hand.
Quiet CallQuietly(const std::string& input, const std::string& output) {
    testing::internal::CaptureStdout();
    // A value the tests don't expect from any call: where a test then finds 0, the call must have
    // cleared errno itself.
    errno = 12345;
    const int32_t status = GlobeWarpFile(input.c_str(), output.c_str());
    // Read before the capture ends, because GetCapturedStdout does file work of its own that may
    // change errno.
    const int error = errno;
    return {status, error, testing::internal::GetCapturedStdout()};
}

// The bytes of GlobeWarp, or for wide pixels those of the call in memory.
TEST_F(FileCallTest, WritesWhatGlobeWarpWritesAndPrintsNothing) {
    for (const fixture::BmpShape& shape :
         {fixture::BmpShape{40, 30}, fixture::BmpShape{37, -23}, fixture::BmpShape{21, 17, 32},
          fixture::BmpShape{30, 20, 24, 122, 108}, fixture::BmpShape{0, 5, 24, 122}}) {
        const std::vector<uint8_t> input = fixture::MakeBmp(shape);
        fixture::WriteBytes(dir_ / "in.bmp", input);
        ASSERT_EQ(fixture::CallGlobeWarp(dir_ / "in.bmp", dir_ / "expected.bmp").status, GLOBEWARP_SUCCESS);
        if (shape.biBitCount > 24) { // whole wide pixels, as the call in memory moves them
            std::vector<uint8_t> expected(input.size());
            std::size_t size = 0;
            ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), expected.data(), expected.size(), &size),
                      GLOBEWARP_OK);
            expected.resize(size);
            fixture::WriteBytes(dir_ / "expected.bmp", expected);
        }
        const Quiet r = CallQuietly(fixture::FileCallPath(dir_ / "in.bmp"), fixture::FileCallPath(dir_ / "out.bmp"));
        EXPECT_EQ(r.status, GLOBEWARP_OK) << shape.biWidth;
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.printed, "");
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), fixture::ReadBytes(dir_ / "expected.bmp")) << shape.biWidth;
    }
    const Quiet same = CallQuietly(fixture::FileCallPath(dir_ / "in.bmp"), fixture::FileCallPath(dir_ / "in.bmp"));
    EXPECT_EQ(same.status, GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "in.bmp"), fixture::ReadBytes(dir_ / "expected.bmp"));
}

// Each failure's status, and errno as the system set it (0 where no system
// call failed); nothing is left at the output.
struct CauseCase {
    const char* name;
    std::vector<uint8_t> input; // written to in.bmp unless empty
    const char* inputName;
    const char* outputName;
    int32_t status;
    int error;
    // GoogleTest finds this by its name and prints the case's name instead of the bytes of the
    // struct.
    friend void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one FileCallTest has.
class FileCallCauseTest : public FileCallTest, public testing::WithParamInterface<CauseCase> {};

TEST_P(FileCallCauseTest, NamesTheCause) {
    const CauseCase& c = GetParam();
    // A case without bytes keeps the in.bmp that the fixture put there; missing_output_directory
    // needs that valid input to get as far as opening its output.
    if (!c.input.empty()) fixture::WriteBytes(dir_ / "in.bmp", c.input);
    const Quiet r = CallQuietly(fixture::FileCallPath(dir_ / c.inputName), fixture::FileCallPath(dir_ / c.outputName));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error) << std::strerror(r.error);
    EXPECT_EQ(r.printed, "");
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

// Takes a copy and drops its last byte, the smallest truncation there is. The file must not be
// empty, since pop_back on an empty vector is undefined.
std::vector<uint8_t> Cut(std::vector<uint8_t> file) {
    file.pop_back();
    return file;
}

// The two open failures carry the system's ENOENT. A short file and an unsupported bit count are
// found by looking at the content, so their errno is 0. The names become parts of test names and
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FileCall, FileCallCauseTest,
    testing::Values(CauseCase{"missing_input", {}, "absent.bmp", "out.bmp", GLOBEWARP_INPUT_OPEN, ENOENT},
                    CauseCase{"truncated_input", Cut(fixture::MakeBmp({16, 16})), "in.bmp", "out.bmp",
                              GLOBEWARP_INPUT_READ, 0},
                    CauseCase{"eight_bit_input", fixture::MakeBmp({16, 16, 8}), "in.bmp", "out.bmp",
                              GLOBEWARP_UNSUPPORTED, 0},
                    CauseCase{"missing_output_directory", {}, "in.bmp", "no/such/out.bmp", GLOBEWARP_OUTPUT_OPEN,
                              ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing errno first shows that EINVAL comes from the call, although no system call has failed.
TEST(FileCall, NullPathIsAnInvalidArgument) {
    errno = 0;
    EXPECT_EQ(GlobeWarpFile(nullptr, "out.bmp"), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GlobeWarpFile("in.bmp", nullptr), GLOBEWARP_INVALID_ARGUMENT);
}

#if defined(_WIN32)
// UTF-8 opened by its UTF-16 form: names outside any code page work; bytes
// that are not UTF-8 name no file.
TEST_F(FileCallTest, Utf8NamesOpenAndOtherBytesNameNoFile) {
    const fs::path input = dir_.path() / L"\u65e5\u672c.bmp", output = dir_.path() / L"\u0424\u043e\u0442\u043e.bmp";
    fs::copy_file(dir_ / "in.bmp", input);
    EXPECT_EQ(CallQuietly(fixture::FileCallPath(input), fixture::FileCallPath(output)).status, GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
    // In UTF-8 the byte E9 opens a three-byte sequence, and the full stop after it cannot continue
    // one, so the name has no UTF-16 form.
    const std::string notUtf8 = fixture::FileCallPath(dir_.path()) + "\\lat\xe9.bmp";
    const Quiet bad = CallQuietly(notUtf8, fixture::FileCallPath(dir_ / "out.bmp"));
    EXPECT_EQ(bad.status, GLOBEWARP_INPUT_OPEN);
    EXPECT_EQ(bad.error, EILSEQ);
}
#else
// Any name the kernel takes, UTF-8 or not.
TEST_F(FileCallTest, NamesThatAreNotUtf8Open) {
    const std::string input = fixture::FileCallPath(dir_.path()) + "/lat\xe9.bmp";
    // The bytes FF and FE occur nowhere in UTF-8.
    const std::string output = fixture::FileCallPath(dir_.path()) + "/\xff\xfe.bmp";
    fs::copy_file(dir_ / "in.bmp", input);
    EXPECT_EQ(CallQuietly(input, output).status, GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
}

// Mounting needs privileges, so the test is skipped where the mount is refused. A 24-bit picture
// of 200 by 200 has 600 * 200 = 120000 bytes of pixels, far more than the 4k file system holds.
TEST_F(FileCallTest, FullDiskIsAWriteFailureWithTheSystemsErrno) {
    fs::create_directory(dir_ / "small");
    if (mount("globewarp-test", (dir_ / "small").c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({200, 200}));
    const Quiet r = CallQuietly(fixture::FileCallPath(dir_ / "in.bmp"), fixture::FileCallPath(dir_ / "small" / "out.bmp"));
    // Listed while still mounted: after the unmount the path shows the empty directory underneath,
    // and a leftover file would go unseen.
    const std::vector<std::string> left = fixture::Entries(dir_ / "small");
    umount2((dir_ / "small").c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, GLOBEWARP_OUTPUT_WRITE);
    EXPECT_EQ(r.error, ENOSPC) << std::strerror(r.error);
    EXPECT_EQ(left, std::vector<std::string>{});
}
#endif

// Files longer than 2^31 (or 2^32) bytes, every byte past the pixels left
// as a hole, which cost no disk: the calls read the headers and pixels and
// write the picture, as for the same file without those bytes, on 32-bit
// systems too.
struct LongFileCase {
    const char* name;
    fixture::BmpShape shape;
    std::uintmax_t length;
    friend void PrintTo(const LongFileCase& c, std::ostream* os) { *os << c.name; }
};

class FileCallLongFileTest : public FileCallTest, public testing::WithParamInterface<LongFileCase> {};

TEST_P(FileCallLongFileTest, IsWarpedAsWithoutItsLastBytes) {
    const LongFileCase& c = GetParam();
    const std::vector<uint8_t> input = fixture::MakeBmp(c.shape);
    std::vector<uint8_t> expected(input.size());
    std::size_t size = 0;
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), expected.data(), expected.size(), &size), GLOBEWARP_OK);
    expected.resize(size);
    fixture::WriteBytes(dir_ / "long.bmp", input);
    std::error_code error;
    fs::resize_file(dir_ / "long.bmp", c.length, error);
    if (error) GTEST_SKIP() << "no file of " << c.length << " bytes here: " << error.message();
    const Quiet r = CallQuietly(fixture::FileCallPath(dir_ / "long.bmp"), fixture::FileCallPath(dir_ / "out.bmp"));
    EXPECT_EQ(r.status, GLOBEWARP_OK);
    EXPECT_EQ(r.error, 0) << std::strerror(r.error);
    if (r.status == GLOBEWARP_OK) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), expected);
    }
    if (c.shape.biBitCount > 24) return; // GlobeWarp moves wide pixels as 3-byte groups
    ASSERT_EQ(fixture::CallGlobeWarp(dir_ / "long.bmp", dir_ / "printed.bmp").status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "printed.bmp"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    FileCall, FileCallLongFileTest,
    testing::Values(LongFileCase{"rows_of_24_bits_past_2_gib", {40, 30}, (std::uintmax_t(1) << 31) + 7},
                    LongFileCase{"wide_pixels_past_2_gib", {21, 17, 32}, (std::uintmax_t(1) << 31) + 7},
                    LongFileCase{"rows_of_24_bits_past_4_gib", {37, -23}, (std::uintmax_t(1) << 32) + 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls GlobeWarpFile directly, because CallQuietly captures standard output, which belongs to the
// whole process and allows one capture at a time.
TEST_F(FileCallTest, CallsOnManyThreadsGiveTheOneThreadBytes) {
    constexpr int kThreads = 8;
    std::vector<std::string> inputs, outputs;
    for (int i = 0; i < kThreads; ++i) {
        inputs.push_back(fixture::FileCallPath(dir_ / ("in" + std::to_string(i) + ".bmp")));
        outputs.push_back(fixture::FileCallPath(dir_ / ("out" + std::to_string(i) + ".bmp")));
        fixture::WriteBytes(dir_ / ("in" + std::to_string(i) + ".bmp"), input_);
    }
    // Each thread writes its own element, so no lock is needed; -1 stays where a call did not run.
    std::vector<int32_t> statuses(kThreads, -1);
    fixture::RunOnThreads(kThreads, [&](int i) { statuses[i] = GlobeWarpFile(inputs[i].c_str(), outputs[i].c_str()); });
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], GLOBEWARP_OK) << i;
        EXPECT_EQ(fixture::ReadBytes(dir_ / ("out" + std::to_string(i) + ".bmp")), warped_) << i;
    }
}

} // namespace
