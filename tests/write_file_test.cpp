// GlobeWarpWriteFile: the caller's bytes at the output path by the route the
// file calls write by. Afterwards the path holds every new byte or what it
// held before, nothing is left beside it, and a replaced file keeps what it
// was; a status and errno name each failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "bmp_fixture.h"
#include "files/output_file.h"

namespace {

namespace fs = std::filesystem;

// Longer than the new bytes, so that a file written in place shows whether
// it was cut to their length.
const std::vector<uint8_t> kOldBytes(5000, 0x5A);
const std::vector<uint8_t> kNewBytes = fixture::MakeBmp({20, 10});

// The file's identity on its volume: a replace gives the path a new file.
uint64_t FileIdentity(const fs::path& path) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known ? uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow : 0;
#else
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? uint64_t(status.st_ino) : 0;
#endif
}

enum class Before { kNothing, kFile, kHardLinkedFile, kDirectory }; // at out.bmp

struct WriteCase {
    const char* name;
    Before before;
    const char* output;    // the path given, in the scratch directory; null: a null path
    bool nullBytes;        // bytes is a null pointer
    std::size_t size;      // how many of kNewBytes are written
    GlobeWarpStatus status;
    int error;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteFileTest : public testing::TestWithParam<WriteCase> {
protected:
    fixture::ScratchDir dir_;
};

TEST_P(WriteFileTest, WritesEveryByteOrLeavesWhatWasThere) {
    const WriteCase& c = GetParam();
    const fs::path out = dir_ / "out.bmp", link = dir_ / "link.bmp";
    std::vector<std::string> names; // in the scratch directory afterwards
    if (c.before == Before::kDirectory) fs::create_directory(out);
    if (c.before == Before::kFile || c.before == Before::kHardLinkedFile) fixture::WriteBytes(out, kOldBytes);
    if (c.before == Before::kHardLinkedFile) {
        fs::create_hard_link(out, link);
        names.push_back("link.bmp");
    }
#if !defined(_WIN32)
    if (c.before == Before::kFile) fs::permissions(out, fs::perms(0640));
#endif
    const uint64_t identity = FileIdentity(out);

    const std::string path = c.output != nullptr ? fixture::FileCallPath(dir_ / c.output) : "";
    errno = 12345;
    const GlobeWarpStatus status =
        GlobeWarpWriteFile(c.output != nullptr ? path.c_str() : nullptr, c.nullBytes ? nullptr : kNewBytes.data(), c.size);
    const int error = errno;

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    const std::vector<uint8_t> written(kNewBytes.begin(), kNewBytes.begin() + std::ptrdiff_t(c.size));
    if (c.before != Before::kNothing || status == GLOBEWARP_OK) names.push_back("out.bmp");
    EXPECT_EQ(fixture::Entries(dir_.path()), names) << "a new file left beside the output, or none made";
    switch (c.before) {
    case Before::kNothing:
        if (status == GLOBEWARP_OK) {
            EXPECT_EQ(fixture::ReadBytes(out), written);
        }
        break;
    case Before::kFile:
        EXPECT_EQ(fixture::ReadBytes(out), status == GLOBEWARP_OK ? written : kOldBytes);
        if (status == GLOBEWARP_OK) {
            EXPECT_NE(FileIdentity(out), identity) << "written in place, not replaced";
        }
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
#endif
        break;
    case Before::kHardLinkedFile: // written in place: both names show the new bytes
        EXPECT_EQ(fixture::ReadBytes(out), status == GLOBEWARP_OK ? written : kOldBytes);
        EXPECT_EQ(fixture::ReadBytes(link), fixture::ReadBytes(out));
        EXPECT_EQ(FileIdentity(out), identity);
        break;
    case Before::kDirectory:
        EXPECT_TRUE(fs::is_directory(out));
        break;
    }
}

const std::size_t kAll = kNewBytes.size();

INSTANTIATE_TEST_SUITE_P(
    WriteFile, WriteFileTest,
    testing::Values(
        WriteCase{"new_file", Before::kNothing, "out.bmp", false, kAll, GLOBEWARP_OK, 0},
        WriteCase{"existing_file_is_replaced_keeping_its_mode", Before::kFile, "out.bmp", false, kAll, GLOBEWARP_OK, 0},
        WriteCase{"hard_linked_file_is_written_in_place_and_cut", Before::kHardLinkedFile, "out.bmp", false, kAll,
                  GLOBEWARP_OK, 0},
        WriteCase{"zero_bytes_over_a_file", Before::kFile, "out.bmp", false, 0, GLOBEWARP_OK, 0},
        WriteCase{"zero_bytes_in_place", Before::kHardLinkedFile, "out.bmp", false, 0, GLOBEWARP_OK, 0},
        WriteCase{"null_bytes_of_size_zero_make_an_empty_file", Before::kNothing, "out.bmp", true, 0, GLOBEWARP_OK, 0},
        WriteCase{"directory_is_refused", Before::kDirectory, "out.bmp", false, kAll, GLOBEWARP_OUTPUT_OPEN,
                  EISDIR},
        WriteCase{"missing_directory", Before::kNothing, "no/such/out.bmp", false, kAll, GLOBEWARP_OUTPUT_OPEN,
                  ENOENT},
        WriteCase{"null_path", Before::kNothing, nullptr, false, kAll, GLOBEWARP_INVALID_ARGUMENT, EINVAL},
        WriteCase{"null_bytes_of_size_above_zero", Before::kFile, "out.bmp", true, 5, GLOBEWARP_INVALID_ARGUMENT,
                  EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The output's name is swapped for a symbolic link to another file once the
// route is decided: that file is never written. In place, the file decided
// on gets the bytes by its held descriptor; a replace or a new output finds
// its name changed and writes nothing there.
struct SwapCase {
    const char* name;
    Before before; // kNothing, kFile or kHardLinkedFile
    GlobeWarpStatus status;
    friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class WriteFileSwapTest : public testing::TestWithParam<SwapCase> {
protected:
    void TearDown() override { globewarp::gRouteDecidedHook = nullptr; }
    fixture::ScratchDir dir_;
};

fs::path gSwapName, gSwapTarget;

TEST_P(WriteFileSwapTest, LinkSwappedInAfterTheDecisionIsNotWrittenThrough) {
    const SwapCase& c = GetParam();
    const std::vector<uint8_t> victim(100, 0x77);
    fixture::WriteBytes(dir_ / "victim.bmp", victim);
    gSwapName = dir_ / "out.bmp";
    gSwapTarget = dir_ / "victim.bmp";
    if (c.before != Before::kNothing) fixture::WriteBytes(gSwapName, kOldBytes);
    if (c.before == Before::kHardLinkedFile) fs::create_hard_link(gSwapName, dir_ / "link.bmp");
    globewarp::gRouteDecidedHook = [] {
        unlink(gSwapName.c_str());
        ASSERT_EQ(symlink(gSwapTarget.c_str(), gSwapName.c_str()), 0);
    };
    EXPECT_EQ(GlobeWarpWriteFile(gSwapName.c_str(), kNewBytes.data(), kNewBytes.size()), c.status);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "victim.bmp"), victim);
    EXPECT_TRUE(fs::is_symlink(gSwapName)) << "the link put there is left as it is";
    std::vector<std::string> expected{"out.bmp", "victim.bmp"};
    if (c.before == Before::kHardLinkedFile) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "link.bmp"), kNewBytes) << "the held file gets the bytes";
        expected.insert(expected.begin(), "link.bmp");
    }
    EXPECT_EQ(fixture::Entries(dir_.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(WriteFile, WriteFileSwapTest,
                         testing::Values(SwapCase{"in_place", Before::kHardLinkedFile, GLOBEWARP_OK},
                                         SwapCase{"replaced", Before::kFile, GLOBEWARP_OUTPUT_OPEN},
                                         SwapCase{"new_output", Before::kNothing, GLOBEWARP_OUTPUT_OPEN}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
