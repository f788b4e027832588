// Without room for the picture (Linux): no inode left, a full disk, a
// file-size limit (with SIGXFSZ at its default or ignored), the call fails
// without dying, with its message and status, and leaves the old output byte
// for byte, no new file and no open descriptor. A file written in place over
// its old bytes is written only where its room is sure before the first
// byte: under a file-size limit or on a full disk the call fails first and
// every name keeps the old picture, on a file system without fallocate too
// (ext2, loop-mounted; a small tmpfs whose fallocate the tests' hook
// refuses), and where the old blocks or the free ones hold the new bytes,
// the write goes through.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::Entries;

class OutputRoomTest : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({200, 200}));
        warped_ = fixture::LiterallyWarpedFile({200, 200}, fixture::MakeBmp({200, 200}));
        fs::create_directory(dir_ / "out");
    }

    // A small tmpfs at out/, or false where this process may not mount one.
    bool MountSmallTmpfs(const char* options) {
        if (mount("globewarp-test", (dir_ / "out").c_str(), "tmpfs", 0, options) != 0) return false;
        mounted_ = true;
        return true;
    }
    ~OutputRoomTest() override {
        if (mounted_) umount2((dir_ / "out").c_str(), MNT_DETACH);
    }

    fixture::ScratchDir dir_;
    std::vector<uint8_t> warped_;
    const std::vector<uint8_t> old_ = fixture::MakeBmp({3, 3});
    bool mounted_ = false;
};

// Each failure gives its message and status, leaves the old output byte for
// byte, and leaves no new file and no open descriptor.
TEST_F(OutputRoomTest, NoInodeLeftFailsAndKeepsTheOldOutput) {
    if (!MountSmallTmpfs("size=1m,nr_inodes=2")) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_); // the last inode
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp", [] {});
    EXPECT_EQ(r.printed, kOpenOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

TEST_F(OutputRoomTest, FullDiskFailsAndKeepsTheOldOutput) {
    if (!MountSmallTmpfs("size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp", [] {});
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

// Under a file-size limit below the picture's size, with SIGXFSZ at its
// default (the library must not die of it) or ignored (the write then fails
// instead of killing the process): the write fails, the process lives, and
// the output (the input itself, in place) is as it was, whatever the name's
// length.
enum class Sigxfsz { kDefault, kIgnored };

struct LimitedCase {
    const char* name;
    std::string outputName; // in out/
    bool inPlace;           // the input is the output
    friend void PrintTo(const LimitedCase& c, std::ostream* os) { *os << c.name; }
};

class FileSizeLimitTest : public OutputRoomTest,
                          public testing::WithParamInterface<std::tuple<Sigxfsz, LimitedCase>> {};

TEST_P(FileSizeLimitTest, FailsWithoutDyingAndKeepsTheOldOutput) {
    const auto& [sigxfsz, c] = GetParam();
    const fs::path output = dir_ / "out" / c.outputName;
    const fs::path input = c.inPlace ? output : dir_ / "in.bmp";
    const std::vector<uint8_t> before = c.inPlace ? fixture::ReadBytes(dir_ / "in.bmp") : old_;
    fixture::WriteBytes(output, before);
    const bool ignored = sigxfsz == Sigxfsz::kIgnored;
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(input, output, [ignored] {
        if (ignored) signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE) << "-1: the process died";
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(output), before);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{c.outputName}) << "a new file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    OutputRoom, FileSizeLimitTest,
    testing::Combine(testing::Values(Sigxfsz::kDefault, Sigxfsz::kIgnored),
                     testing::Values(LimitedCase{"over_another_file", "pic.bmp", false},
                                     LimitedCase{"in_place", "pic.bmp", true},
                                     LimitedCase{"name_of_240_bytes", std::string(236, 'n') + ".bmp", false},
                                     LimitedCase{"in_place_name_of_240_bytes", std::string(236, 'n') + ".bmp",
                                                 true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Sigxfsz::kDefault ? "sigxfsz_default_" : "sigxfsz_ignored_") +
               std::get<1>(info.param).name;
    });

// A file written in place (it has a second name) is never left half-written
// for want of room: under a file-size limit or on a full disk the call fails
// before its first byte and both names keep the old picture. With room, it
// is written over and cut to the new length, the span before a late pixel
// offset zeros, nothing of the old bytes kept.
struct InPlaceCase {
    const char* name;
    fixture::BmpShape shape;
    bool limitSize, smallDisk;
    const char* printed;
    friend void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }
};

class InPlaceRoomTest : public OutputRoomTest, public testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceRoomTest, FailsBeforeTheFirstByteOrWritesTheWholePicture) {
    const InPlaceCase& c = GetParam();
    if (c.smallDisk && mount("globewarp-test", (dir_ / "out").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    const fs::path output = dir_ / "out" / "pic.bmp";
    const std::vector<uint8_t> input = fixture::MakeBmp(c.shape);
    const std::vector<uint8_t> old(c.printed == kSaved ? 30000 : 3000, 0x3C); // longer than the new picture, or not
    fixture::WriteBytes(dir_ / "in.bmp", input);
    fixture::WriteBytes(output, old);
    fs::create_hard_link(output, dir_ / "out" / "other.bmp");
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", output, [&] {
        if (!c.limitSize) return;
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    const std::vector<uint8_t> after = fixture::ReadBytes(dir_ / "out" / "other.bmp");
    if (c.smallDisk) umount2((dir_ / "out").c_str(), MNT_DETACH);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(after, c.printed == kSaved ? fixture::LiterallyWarpedFile(c.shape, input) : old);
}

INSTANTIATE_TEST_SUITE_P(
    OutputRoom, InPlaceRoomTest,
    testing::Values(InPlaceCase{"file_size_limit", {64, 48}, true, false, kWriteOutput},
                    InPlaceCase{"full_disk", {200, 200}, false, true, kWriteOutput},
                    InPlaceCase{"over_a_longer_file_with_a_late_offset", {40, 30, 24, 122, 108}, false, false, kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Disk { kExt2, kTmpfsWithoutFallocate };

struct RoomCase {
    const char* name;
    std::size_t oldSize;
    std::size_t newSize;
    bool sparseOld;  // the old file's first 32 KiB are a hole
    bool hardLinked; // written in place (a second name), else replaced
    bool roomFreed;  // 64 KiB freed on the full disk before the write
    GlobeWarpStatus status;
    int error;
    bool ext2Only;   // the tmpfs has no extent map to find a hole by
    friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 9));
    return bytes;
}

// Writes to path until the disk refuses (ENOSPC): the file system is then full.
void FillDisk(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> chunk(4096, 0x11);
    for (std::size_t size = chunk.size(); size > 0;) {
        if (write(fd, chunk.data(), size) < 0) {
            ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
            size /= 2; // the last blocks, down to single bytes
        }
    }
    close(fd);
}

class NoFallocateRoomTest : public testing::TestWithParam<std::tuple<Disk, RoomCase>> {
protected:
    void SetUp() override {
        mount_ = dir_ / "disk";
        fs::create_directory(mount_);
        if (std::get<0>(GetParam()) == Disk::kExt2) {
            const fs::path image = dir_ / "ext2.img";
            { std::FILE* f = std::fopen(image.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
            fs::resize_file(image, 2 << 20);
            const std::string quiet = " > /dev/null 2>&1";
            if (std::system(("mkfs.ext2 -q -F -m 0 -b 1024 '" + image.string() + "'" + quiet).c_str()) != 0)
                GTEST_SKIP() << "no mkfs.ext2 here (Debian: e2fsprogs)";
            if (std::system(("mount -o loop -t ext2 '" + image.string() + "' '" + mount_.string() + "'" + quiet).c_str()) != 0)
                GTEST_SKIP() << "cannot loop-mount an ext2 image here (no loop devices, or no privilege)";
        } else {
            if (mount("globewarp-test", mount_.c_str(), "tmpfs", 0, "size=256k") != 0)
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            globewarp::gFallocateUnsupported = true;
        }
        mounted_ = true;
    }
    void TearDown() override {
        globewarp::gFallocateUnsupported = false;
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    }

    fixture::ScratchDir dir_;
    fs::path mount_;
    bool mounted_ = false;
};

TEST_P(NoFallocateRoomTest, FullDiskLeavesTheOldBytes) {
    const auto& [disk, c] = GetParam();
    if (c.ext2Only && disk != Disk::kExt2) GTEST_SKIP() << "ext2's case";
    const fs::path out = mount_ / "out.bmp", link = mount_ / "link.bmp";
    const std::vector<uint8_t> old = Pattern(c.oldSize, 1), fresh = Pattern(c.newSize, 99);
    std::vector<uint8_t> expectedOld = old;
    if (c.sparseOld) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, old.data() + 32768, old.size() - 32768, 32768), ssize_t(old.size() - 32768));
        close(fd);
        std::fill(expectedOld.begin(), expectedOld.begin() + 32768, uint8_t(0));
    } else {
        fixture::WriteBytes(out, old);
    }
    if (c.hardLinked) fs::create_hard_link(out, link);
    fixture::WriteBytes(mount_ / "spare", std::vector<uint8_t>(65536, 0x22));
    FillDisk(mount_ / "filler");
    if (c.roomFreed) fs::remove(mount_ / "spare");

    errno = 0;
    const std::string path = out.string();
    const GlobeWarpStatus status = GlobeWarpWriteFile(path.c_str(), fresh.data(), fresh.size());
    const int error = errno;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(fixture::ReadBytes(out), status == GLOBEWARP_OK ? fresh : expectedOld);
    if (c.hardLinked) {
        EXPECT_EQ(fixture::ReadBytes(link), fixture::ReadBytes(out));
    }
    for (const std::string& entry : fixture::Entries(mount_))
        EXPECT_EQ(entry.rfind(".gw", 0), std::string::npos) << "a new file left beside the output: " << entry;
}

constexpr std::size_t k8K = 8192, k20K = 20480, k40K = 40960;

INSTANTIATE_TEST_SUITE_P(
    OutputRoom, NoFallocateRoomTest,
    testing::Combine(
        testing::Values(Disk::kExt2, Disk::kTmpfsWithoutFallocate),
        testing::Values(
            //       name                                 old   new   sparse link   freed  status                  errno   ext2
            RoomCase{"longer_in_place_on_a_full_disk",    k8K,  k40K, false, true,  false, GLOBEWARP_OUTPUT_WRITE, ENOSPC, false},
            RoomCase{"shorter_in_place_on_a_full_disk",   k40K, k8K,  false, true,  false, GLOBEWARP_OK,           0,      false},
            RoomCase{"same_length_in_place_on_a_full_disk", k20K, k20K, false, true, false, GLOBEWARP_OK,          0,      false},
            RoomCase{"longer_in_place_with_room",         k8K,  k40K, false, true,  true,  GLOBEWARP_OK,           0,      false},
            RoomCase{"sparse_in_place_on_a_full_disk",    k40K, k40K, true,  true,  false, GLOBEWARP_OUTPUT_WRITE, ENOSPC, true},
            RoomCase{"sparse_in_place_with_room",         k40K, k40K, true,  true,  true,  GLOBEWARP_OK,           0,      true},
            RoomCase{"replace_on_a_full_disk",            k8K,  k40K, false, false, false, GLOBEWARP_OUTPUT_WRITE, ENOSPC, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Disk::kExt2 ? "ext2_" : "tmpfs_") + std::get<1>(info.param).name;
    });

} // namespace
