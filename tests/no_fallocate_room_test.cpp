// A file written in place over its old bytes is written only where its room
// is sure before the first byte: on a file system without fallocate (ext2,
// loop-mounted; a small tmpfs whose fallocate the tests' hook refuses), a
// full disk refuses the write and the old bytes stay, and where the old
// blocks or the free ones hold the new bytes, the write goes through.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "bmp_fixture.h"
#include "files/output_file.h"

namespace {

namespace fs = std::filesystem;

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
