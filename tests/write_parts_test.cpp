// GlobeWarpWriteFileInParts and GlobeWarpWriteFileInPartsAt on POSIX
// systems: what the parts call adds to the route (the cases it shares with
// GlobeWarpWriteFileWith run in write_file_test.cpp): parts that fall short,
// a link at a name not to be followed, a directory held by its descriptor,
// and a new file another user could cut while its bytes are made.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "other_user.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kOld(300, 0x5A);
const std::vector<uint8_t> kNew = fixture::MakeBmp({40, 30});

// Writes the bytes as one part, or leaves the last `shortBy` of them out.
struct Parts {
    const std::vector<uint8_t>* bytes = &kNew;
    std::size_t shortBy = 0;
};

int32_t GLOBEWARP_CALL WriteAsOnePart(void* context, GlobeWarpParts* parts, std::size_t size) {
    const Parts& p = *static_cast<Parts*>(context);
    return GlobeWarpWritePart(parts, 0, p.bytes->data(), size - p.shortBy);
}

TEST(WriteParts, PartsThatFallShortWriteNothing) {
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "out.bmp", kOld);
    for (const char* name : {"out.bmp", "new.bmp"}) {
        Parts parts;
        parts.shortBy = 1;
        errno = 0;
        EXPECT_EQ(GlobeWarpWriteFileInParts((dir / name).c_str(), kNew.size(), 0, WriteAsOnePart, &parts),
                  GLOBEWARP_INVALID_ARGUMENT)
            << name;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp"), kOld);
    EXPECT_EQ(fixture::Entries(dir.path()), std::vector<std::string>{"out.bmp"});
}

// Writes the first half of the bytes twice: parts that overlap, whose sizes
// add up to the output's.
int32_t GLOBEWARP_CALL WriteTheFirstHalfTwice(void*, GlobeWarpParts* parts, std::size_t size) {
    const int32_t first = GlobeWarpWritePart(parts, 0, kNew.data(), size / 2);
    return first != GLOBEWARP_OK ? first : GlobeWarpWritePart(parts, 0, kNew.data(), size - size / 2);
}

// Overlapping parts that leave bytes unwritten, by every route: the output
// has its full length, and zeros where no part went, never bytes of the
// memory the parts were gathered in.
TEST(WriteParts, BytesNoPartWroteAreZeros) {
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "replaced.bmp", kOld);
    fixture::WriteBytes(dir / "linked.bmp", kOld);
    ASSERT_EQ(link((dir / "linked.bmp").c_str(), (dir / "other.bmp").c_str()), 0); // written in place
    std::vector<uint8_t> expected(kNew.size(), 0);
    std::memcpy(expected.data(), kNew.data(), kNew.size() - kNew.size() / 2);
    for (const char* name : {"new.bmp", "replaced.bmp", "linked.bmp"}) {
        // Memory the size of the output, given back full of other bytes.
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < 8; ++i) blocks.push_back(static_cast<uint8_t*>(std::malloc(kNew.size())));
        for (uint8_t* block : blocks) std::memset(block, 0xA5, kNew.size());
        for (uint8_t* block : blocks) std::free(block);
        EXPECT_EQ(GlobeWarpWriteFileInParts((dir / name).c_str(), kNew.size(), 0, WriteTheFirstHalfTwice, nullptr),
                  GLOBEWARP_OK)
            << name;
        EXPECT_EQ(fixture::ReadBytes(dir / name), expected) << name;
    }
}

int32_t GLOBEWARP_CALL WriteOutOfBounds(void*, GlobeWarpParts* parts, std::size_t size) {
    const uint8_t byte = 1;
    const bool refused = GlobeWarpWritePart(parts, size, &byte, 1) == GLOBEWARP_INVALID_ARGUMENT &&
                         GlobeWarpWritePart(parts, SIZE_MAX, &byte, 2) == GLOBEWARP_INVALID_ARGUMENT &&
                         GlobeWarpWritePart(parts, 0, nullptr, 1) == GLOBEWARP_INVALID_ARGUMENT &&
                         GlobeWarpWritePart(nullptr, 0, &byte, 1) == GLOBEWARP_INVALID_ARGUMENT;
    return refused ? GLOBEWARP_OUTPUT_WRITE : GLOBEWARP_OK;
}

TEST(WriteParts, APartOutsideTheOutputIsRefused) {
    const fixture::ScratchDir dir;
    EXPECT_EQ(GlobeWarpWriteFileInParts((dir / "out.bmp").c_str(), 10, 0, WriteOutOfBounds, nullptr),
              GLOBEWARP_OUTPUT_WRITE);
    EXPECT_TRUE(fixture::Entries(dir.path()).empty());
}

// A link at the name: followed as a plain open would, but for
// GLOBEWARP_WRITE_NO_FOLLOW, which refuses it and leaves both as they were.
TEST(WriteParts, NoFollowRefusesALinkAtTheName) {
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "target.bmp", kOld);
    fs::create_symlink("target.bmp", dir / "link.bmp");
    Parts parts;
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileInParts((dir / "link.bmp").c_str(), kNew.size(), GLOBEWARP_WRITE_NO_FOLLOW,
                                        WriteAsOnePart, &parts),
              GLOBEWARP_OUTPUT_OPEN);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(fixture::ReadBytes(dir / "target.bmp"), kOld);
    EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
    EXPECT_EQ(GlobeWarpWriteFileInParts((dir / "link.bmp").c_str(), kNew.size(), 0, WriteAsOnePart, &parts),
              GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(dir / "target.bmp"), kNew) << "without the flag the link is written through";
}

// The directory is the one held: moved away and a link put at its old name
// meanwhile, the output still lands in it, and nowhere else.
TEST(WriteParts, AtWritesInTheHeldDirectory) {
    const fixture::ScratchDir dir;
    fs::create_directory(dir / "held");
    fs::create_directory(dir / "elsewhere");
    const int held = open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    fs::rename(dir / "held", dir / "moved");
    fs::create_directory_symlink("elsewhere", dir / "held");
    Parts parts;
    EXPECT_EQ(GlobeWarpWriteFileInPartsAt(held, "out.bmp", kNew.size(), 0, WriteAsOnePart, &parts), GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(dir / "moved" / "out.bmp"), kNew);
    EXPECT_TRUE(fixture::Entries(dir / "elsewhere").empty());
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileInPartsAt(held, "../out.bmp", kNew.size(), 0, WriteAsOnePart, &parts),
              GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GlobeWarpWriteFileInPartsAt(held, "", kNew.size(), 0, WriteAsOnePart, &parts), GLOBEWARP_OUTPUT_OPEN);
    close(held);
    errno = 0;
    EXPECT_EQ(GlobeWarpWriteFileInPartsAt(held, "out.bmp", kNew.size(), 0, WriteAsOnePart, &parts),
              GLOBEWARP_OUTPUT_OPEN);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fixture::Entries(dir / "moved"), std::vector<std::string>{"out.bmp"});
}

// The old file could not be removed once the new one took its name: the new
// picture is in place, so the call succeeds, and the old file, left at the
// new file's former name, is removed as the call ends.
TEST(WriteParts, AReplaceWhoseOldFileStaysAMomentIsASuccess) {
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "out.bmp", kOld);
    globewarp::gOldFileRemovalFails = true;
    Parts parts;
    const GlobeWarpStatus status =
        GlobeWarpWriteFileInParts((dir / "out.bmp").c_str(), kNew.size(), 0, WriteAsOnePart, &parts);
    globewarp::gOldFileRemovalFails = false;
    EXPECT_EQ(status, GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp"), kNew);
    EXPECT_EQ(fixture::Entries(dir.path()), std::vector<std::string>{"out.bmp"}) << "the old file left beside it";
}

// Root replaces a file of another user's, who may write the directory: the
// new file is that user's from the start, so while its bytes are made the
// user cuts it to nothing. The bytes are then never made in a mapping of it
// (which would raise SIGBUS): the call ends as a call, in a child process so
// that a signal shows as such.
using fixture::kOtherUser;

const std::vector<uint8_t> kLarge(std::size_t(4) << 20, 0x42);

int32_t GLOBEWARP_CALL FillWhileCut(void* context, uint8_t* block, std::size_t size) {
    const char* directory = static_cast<const char*>(context);
    const pid_t cutter = fork();
    if (cutter == 0) { // the other user: cuts every new file it can open
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        DIR* listing = opendir(directory);
        if (listing == nullptr) _exit(3);
        int cut = 0;
        while (dirent* entry = readdir(listing)) {
            if (std::strncmp(entry->d_name, ".gw", 3) != 0) continue;
            const std::string path = std::string(directory) + "/" + entry->d_name;
            if (truncate(path.c_str(), 0) == 0) ++cut;
        }
        _exit(cut > 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(cutter, &status, 0);
    std::memset(block, 0x42, size); // SIGBUS here, were the cut file mapped
    return GLOBEWARP_OK;
}

TEST(WriteParts, ANewFileAnotherUserCanCutIsNeverMapped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    const fixture::ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const fs::path out = dir / "theirs.bmp";
    fixture::WriteBytes(out, kOld);
    ASSERT_EQ(chown(out.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    std::string directory = dir.path().string();
    const pid_t child = fork();
    if (child == 0) {
        const GlobeWarpStatus status =
            GlobeWarpWriteFileWith(out.c_str(), kLarge.size(), 0, FillWhileCut, directory.data());
        _exit(status == GLOBEWARP_OK ? 0 : 10 + status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat made;
    ASSERT_EQ(stat(out.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, kOtherUser) << "the file keeps its owner";
    EXPECT_EQ(fixture::Entries(dir.path()), std::vector<std::string>{"theirs.bmp"});
}

} // namespace
