// The route to the output is decided before a byte is written: refused where
// a plain open would be, replaced through a new private file beside it, or
// written in place where a new file could not keep what the old one was; and
// no failure, signal or allocation leaves a changed output, a new file or an
// open descriptor behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"
#include "run_program.h"
#include "test_threads.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;


using fixture::Entries;

void LimitFileSize() {
    const rlimit limit{4096, 4096}; // SIGXFSZ left as it is: the library must not die of it
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Directories nested deeper than PATH_MAX, reached through two symbolic links
// from a short path (top/a/b); the files at the bottom are handled by
// descriptors or by that short path.
class DeepDirectory {
public:
    explicit DeepDirectory(const fs::path& top) : top_(top) {
        levels_.push_back(open(top.c_str(), O_PATH | O_DIRECTORY));
        std::string firstHalf, secondHalf;
        for (int depth = 0; depth < 24; ++depth) {
            mkdirat(levels_.back(), kLevel.c_str(), 0755);
            levels_.push_back(openat(levels_.back(), kLevel.c_str(), O_PATH | O_DIRECTORY));
            std::string& half = depth < 12 ? firstHalf : secondHalf;
            half += (half.empty() ? "" : "/") + kLevel;
        }
        if (symlinkat(firstHalf.c_str(), levels_[0], "a") != 0 || symlinkat(secondHalf.c_str(), levels_[12], "b") != 0)
            ADD_FAILURE() << "cannot make the deep directory's links: " << std::strerror(errno);
    }
    ~DeepDirectory() {
        for (const std::string& name : Entries()) unlinkat(Bottom(), name.c_str(), 0);
        unlinkat(levels_[12], "b", 0);
        unlinkat(levels_[0], "a", 0);
        for (std::size_t depth = levels_.size() - 1; depth > 0; --depth) {
            close(levels_[depth]);
            unlinkat(levels_[depth - 1], kLevel.c_str(), AT_REMOVEDIR);
        }
        close(levels_[0]);
    }
    fs::path ShortPath(const std::string& name) const { return top_ / "a" / "b" / name; }
    int Bottom() const { return levels_.back(); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ShortPath(""))) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<uint8_t> ReadAt(const std::string& name) const {
        std::vector<uint8_t> bytes;
        const int fd = openat(Bottom(), name.c_str(), O_RDONLY);
        if (fd < 0) return bytes;
        uint8_t chunk[65536];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        close(fd);
        return bytes;
    }
    void WriteAt(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const int fd = openat(Bottom(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

private:
    inline static const std::string kLevel = std::string(200, 'd');
    fs::path top_;
    std::vector<int> levels_; // top, then each level down to the bottom
};

class OutputRouteTest : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({200, 200}));
        warped_ = fixture::LiterallyWarpedFile({200, 200}, fixture::MakeBmp({200, 200}));
        fs::create_directory(dir_ / "out");
    }
    void TearDown() override { globewarp::gNewOutputFileHook = nullptr; }

    // A small tmpfs at out/, or false where this process may not mount one.
    bool MountSmallTmpfs(const char* options) {
        if (mount("globewarp-test", (dir_ / "out").c_str(), "tmpfs", 0, options) != 0) return false;
        mounted_ = true;
        return true;
    }
    ~OutputRouteTest() override {
        if (mounted_) umount2((dir_ / "out").c_str(), MNT_DETACH);
    }

    fixture::ScratchDir dir_;
    std::vector<uint8_t> warped_;
    const std::vector<uint8_t> old_ = fixture::MakeBmp({3, 3});
    bool mounted_ = false;
};

// Each failure gives its message and status, leaves the old output byte for
// byte, and leaves no new file and no open descriptor.
TEST_F(OutputRouteTest, NoInodeLeftFailsAndKeepsTheOldOutput) {
    if (!MountSmallTmpfs("size=1m,nr_inodes=2")) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_); // the last inode
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp", [] {});
    EXPECT_EQ(r.printed, kOpenOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

TEST_F(OutputRouteTest, FullDiskFailsAndKeepsTheOldOutput) {
    if (!MountSmallTmpfs("size=64k")) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp", [] {});
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

struct LimitedCase {
    const char* name;
    std::string outputName; // in out/
    bool inPlace;           // the input is the output
    friend void PrintTo(const LimitedCase& c, std::ostream* os) { *os << c.name; }
};

class FileSizeLimitRouteTest : public OutputRouteTest, public testing::WithParamInterface<LimitedCase> {};

// Under a file-size limit, with SIGXFSZ at its default: the write fails, the
// process lives, and the output (the input itself, in place) is as it was,
// whatever the name's length.
TEST_P(FileSizeLimitRouteTest, FailsWithoutDyingAndKeepsTheOldOutput) {
    const LimitedCase& c = GetParam();
    const fs::path output = dir_ / "out" / c.outputName;
    const fs::path input = c.inPlace ? output : dir_ / "in.bmp";
    const std::vector<uint8_t> before = c.inPlace ? fixture::ReadBytes(dir_ / "in.bmp") : old_;
    fixture::WriteBytes(output, before);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(input, output, LimitFileSize);
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE) << "-1: the process died";
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(output), before);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{c.outputName});
}

INSTANTIATE_TEST_SUITE_P(OutputRoute, FileSizeLimitRouteTest,
                         testing::Values(LimitedCase{"over_another_file", "pic.bmp", false},
                                         LimitedCase{"in_place", "pic.bmp", true},
                                         LimitedCase{"name_of_240_bytes", std::string(236, 'n') + ".bmp", false},
                                         LimitedCase{"in_place_name_of_240_bytes", std::string(236, 'n') + ".bmp",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputRouteTest, PathLongerThanPathMaxThroughLinksIsReplacedSafely) {
    const DeepDirectory deep(dir_ / "out");
    deep.WriteAt("pic.bmp", old_);
    const fixture::CallResult limited =
        fixture::CallGlobeWarpInChild(dir_ / "in.bmp", deep.ShortPath("pic.bmp"), LimitFileSize);
    EXPECT_EQ(limited.printed, kWriteOutput);
    EXPECT_EQ(deep.ReadAt("pic.bmp"), old_);
    EXPECT_EQ(deep.Entries(), std::vector<std::string>{"pic.bmp"});

    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", deep.ShortPath("pic.bmp")).printed, kSaved);
    EXPECT_EQ(deep.ReadAt("pic.bmp"), warped_);
    EXPECT_EQ(deep.Entries(), std::vector<std::string>{"pic.bmp"});
}

// A FIFO whose reader goes away: the write fails with the documented message
// instead of SIGPIPE ending the process.
TEST_F(OutputRouteTest, FifoWhoseReaderClosesFailsWithoutDying) {
    const fs::path fifo = dir_ / "out" / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] { close(open(fifo.c_str(), O_RDONLY)); });
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", fifo, [] {});
    fixture::EndFifoWaits(fifo);
    reader.join();
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE) << "-1: the process died";
    EXPECT_EQ(r.leakedDescriptors, 0);
}

TEST_F(OutputRouteTest, FailedAllocationWhileOpeningLeavesNothingBehind) {
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    globewarp::gNewOutputFileHook = [](int) { throw std::bad_alloc(); };
    const int before = fixture::OpenDescriptorCount();
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "out" / "pic.bmp");
    EXPECT_EQ(r.printed, kNoMemory);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(fixture::OpenDescriptorCount(), before);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

// Names of the form earlier versions used, planted in advance, cannot stop
// the replace: the new file's name is short and random.
TEST_F(OutputRouteTest, PlantedTemporaryNamesDoNotStopTheReplace) {
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    for (int i = 0; i < 100; ++i) fixture::WriteBytes(dir_ / "out" / (".pic.bmp.globewarp-1-" + std::to_string(i)), {});
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp", LimitFileSize);
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out").size(), 101u);
}

// The file keeps what it was.
TEST_F(OutputRouteTest, HardLinkedOutputIsWrittenInPlaceSoEveryNameSeesIt) {
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    fs::create_hard_link(dir_ / "out" / "pic.bmp", dir_ / "out" / "other-name.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out" / "pic.bmp").printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "other-name.bmp"), warped_);
    EXPECT_EQ(fs::hard_link_count(dir_ / "out" / "pic.bmp"), 2u);
}

TEST_F(OutputRouteTest, TheNewFileIsPrivateBeforeAnyByteGoesIn) {
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    fs::permissions(dir_ / "out" / "pic.bmp", fs::perms(0600));
    static mode_t created;
    created = 0777;
    globewarp::gNewOutputFileHook = [](int fd) {
        struct stat st;
        if (fstat(fd, &st) == 0) created = st.st_mode & 0777;
    };
    const mode_t mask = umask(0);
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "out" / "pic.bmp");
    umask(mask);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(created & 077, 0u) << "the new file was open to others: " << std::oct << created;
    struct stat st;
    ASSERT_EQ(stat((dir_ / "out" / "pic.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Immutable and append-only files refuse a plain open for writing; so does
// the library, before writing anything.
TEST_F(OutputRouteTest, ImmutableAndAppendOnlyOutputsAreRefused) {
    for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        const fs::path output = dir_ / "out" / "fixed.bmp";
        fixture::WriteBytes(output, old_);
        const int fd = open(output.c_str(), O_RDONLY);
        int flags = flag;
        const bool set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (!set) {
            close(fd);
            GTEST_SKIP() << "this file system or user cannot set the flag: " << strerror(errno);
        }
        EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", output).printed, kOpenOutput) << flag;
        flags = 0;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        close(fd);
        EXPECT_EQ(fixture::ReadBytes(output), old_);
        EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"fixed.bmp"});
        fs::remove(output);
    }
}

// Root replacing another user's file keeps its owner and group.
TEST_F(OutputRouteTest, ReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path output = dir_ / "out" / "theirs.bmp";
    fixture::WriteBytes(output, old_);
    ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);
    fs::permissions(output, fs::perms(0640));
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", output).printed, kSaved);
    struct stat st;
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
}

// A replaced file keeps the set-user-ID, set-group-ID and sticky bits of its
// mode, by each of the calls that write a file: as the caller's own file,
// and, run as root, as another user's file (whose change of owner clears the
// set-ID bits before the mode is given). The file's group is the caller's
// own, so that the kernel keeps set-group-ID for a caller without root too; a
// mode the system does not let the caller set is not asked of the call. A
// caller without CAP_FSETID does not keep set-user-ID, nor set-group-ID with
// group execute: the kernel clears them at the new file's first write, which
// comes after the file is given its mode. Those modes are asked of root alone.
TEST_F(OutputRouteTest, ReplacedFileKeepsItsSetIdAndStickyBits) {
    const fs::path output = dir_ / "out" / "pic.bmp";
    const std::string input = fixture::FileCallPath(dir_ / "in.bmp"), path = fixture::FileCallPath(output);
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"GlobeWarp", [&] { return CallGlobeWarp(dir_ / "in.bmp", output).printed == kSaved; }},
        {"GlobeWarpFile", [&] { return GlobeWarpFile(input.c_str(), path.c_str()) == GLOBEWARP_OK; }},
        {"GlobeWarpWriteFile",
         [&] { return GlobeWarpWriteFile(path.c_str(), warped_.data(), warped_.size()) == GLOBEWARP_OK; }},
    };
    std::vector<std::pair<uid_t, gid_t>> owners{{geteuid(), getegid()}};
    if (geteuid() == 0) owners.emplace_back(65534, 65534);
    std::vector<mode_t> modes{02640, 01644, 03600};
    if (geteuid() == 0) modes.insert(modes.end(), {07755, 06750, 04700});
    int checked = 0;
    for (const auto& [uid, gid] : owners)
        for (const mode_t mode : modes)
            for (const auto& [name, call] : calls) {
                const std::string what = std::string(name) + ", owner " + std::to_string(uid) + ", mode 0" +
                                         (std::ostringstream() << std::oct << mode).str();
                fixture::WriteBytes(output, old_);
                ASSERT_EQ(chown(output.c_str(), uid, gid), 0) << what << ": " << strerror(errno);
                ASSERT_EQ(chmod(output.c_str(), mode), 0) << what << ": " << strerror(errno);
                struct stat before;
                ASSERT_EQ(stat(output.c_str(), &before), 0);
                const mode_t kept = before.st_mode & 07777;
                if ((kept & 07000) == 0) continue; // the system would not set any of the bits
                ++checked;
                ASSERT_TRUE(call()) << what;
                struct stat after;
                ASSERT_EQ(stat(output.c_str(), &after), 0);
                EXPECT_NE(after.st_ino, before.st_ino) << what << ": replaced, not written in place";
                EXPECT_EQ(after.st_mode & 07777, kept) << what << ": became 0" << std::oct << (after.st_mode & 07777);
                EXPECT_EQ(after.st_uid, uid) << what;
                EXPECT_EQ(after.st_gid, gid) << what;
                EXPECT_EQ(fixture::ReadBytes(output), warped_) << what;
                EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"}) << what;
                fs::remove(output);
            }
    if (checked == 0) GTEST_SKIP() << "this system sets no set-ID or sticky bit on a file for this caller";
}

// As an ordinary user (the test, run as root, prepares the files and calls
// from a child that has given up root).
struct UserCase {
    const char* name;
    mode_t directoryMode; // of out/, owned by root unless ownDirectory
    bool ownDirectory;
    uid_t fileOwner;      // 0 (root) or the user
    mode_t fileMode;
    const char* printed;
    bool written;         // the output holds the new picture afterwards
    friend void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }
};

class UnprivilegedRouteTest : public OutputRouteTest, public testing::WithParamInterface<UserCase> {};

constexpr uid_t kUser = 65534;

TEST_P(UnprivilegedRouteTest, RefusesOrWritesInPlaceKeepingTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root, which prepares other users' files";
    const UserCase& c = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    fixture::WriteBytes(output, old_);
    ASSERT_EQ(chown(output.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(output.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown((dir_ / "out").c_str(), c.ownDirectory ? kUser : 0, c.ownDirectory ? kUser : 0), 0);
    ASSERT_EQ(chmod((dir_ / "out").c_str(), c.directoryMode), 0);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", output, [] {
        if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
    });
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.leakedDescriptors, 0);
    EXPECT_EQ(fixture::ReadBytes(output), c.written ? warped_ : old_);
    struct stat st;
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.fileOwner);
    EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    OutputRoute, UnprivilegedRouteTest,
    testing::Values(UserCase{"own_read_only_file_is_refused", 0755, true, kUser, 0444, kOpenOutput, false},
                    UserCase{"own_file_is_replaced", 0755, true, kUser, 0640, kSaved, true},
                    // Set-group-ID (without group execute) and sticky: what a
                    // caller without CAP_FSETID keeps of its file's mode today.
                    UserCase{"own_set_group_id_and_sticky_file_is_replaced", 0755, true, kUser, 03640, kSaved, true},
                    UserCase{"others_unwritable_file_is_refused", 0755, true, 0, 0644, kOpenOutput, false},
                    UserCase{"own_file_in_an_unwritable_directory_is_written_in_place", 0555, false, kUser, 0644,
                             kSaved, true},
                    UserCase{"others_writable_file_is_written_in_place", 0755, true, 0, 0666, kSaved, true},
                    UserCase{"others_file_in_a_sticky_directory_is_written_in_place", 01777, false, 0, 0666,
                             kSaved, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With standard output closed, a file opened by the library must not take
// descriptor 1, where another thread's message would land in its picture.
TEST_F(OutputRouteTest, ClosedStandardOutputNeverGetsAPicture) {
    constexpr int kThreads = 8;
    std::vector<fixture::WideString> inputs, outputs;
    for (int i = 0; i < kThreads; ++i) {
        inputs.push_back(fixture::Wide(dir_ / "in.bmp"));
        outputs.push_back(fixture::Wide(dir_ / "out" / ("pic" + std::to_string(i) + ".bmp")));
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(STDOUT_FILENO);
        for (int round = 0; round < 4; ++round)
            fixture::RunOnThreads(kThreads, [&](int i) { GlobeWarp(inputs[i].c_str(), outputs[i].c_str()); });
        _exit(0);
    }
    const int status = fixture::WaitForChild(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / ("pic" + std::to_string(i) + ".bmp")), warped_) << i;
}

// Standard output a pipe whose reader has gone: the message cannot be
// delivered, and the caller lives on.
TEST_F(OutputRouteTest, StandardOutputWithoutAReaderDoesNotEndTheCaller) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp",
                                                                [&] { dup2(fds[1], STDOUT_FILENO); });
    close(fds[1]);
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS) << "-1: the process died";
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), warped_);
}

} // namespace
