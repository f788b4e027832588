// The route to the output is decided before a byte is written (Linux):
// refused where a plain open would be, replaced through a new private file
// beside it, written in place where a new file could not keep what the old
// one was, or written directly (a device, a FIFO, what a descriptor's link
// opens); and the call writes the file the route was decided on and no
// other: links followed only where the kernel would follow them, a name
// swapped for a link meanwhile not written through. No failure, signal or
// allocation on the way leaves a changed output, a new file or an open
// descriptor behind. What a replaced file keeps is in replaced_file_test.cpp,
// what happens without room in output_room_test.cpp.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"
#include "other_user.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;
using fixture::Entries;

constexpr uid_t kUser = fixture::kOtherUser;
using fixture::StatOf;

void BecomeUser() {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
}

using fixture::Attribute;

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
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({64, 48}));
        warped_ = fixture::LiterallyWarpedFile({64, 48}, fixture::MakeBmp({64, 48}));
        fs::create_directory(dir_ / "out");
        fixture::WriteBytes(dir_ / "victim.bmp", victimBytes_);
        fs::permissions(dir_ / "victim.bmp", fs::perms(0600));
    }
    void TearDown() override {
        globewarp::gNewOutputFileHook = nullptr;
        globewarp::gRouteDecidedHook = nullptr;
        if (appendOnly_ >= 0) { // the scratch directory can only be removed once the flag is gone
            int flags = 0;
            ioctl(appendOnly_, FS_IOC_SETFLAGS, &flags);
            close(appendOnly_);
        }
    }

    bool MakeOutAppendOnly() {
        appendOnly_ = open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY);
        int flags = FS_APPEND_FL;
        if (ioctl(appendOnly_, FS_IOC_SETFLAGS, &flags) == 0) return true;
        close(appendOnly_);
        appendOnly_ = -1;
        return false;
    }

    fixture::ScratchDir dir_;
    std::vector<uint8_t> warped_;
    const std::vector<uint8_t> old_ = fixture::MakeBmp({3, 3});
    const std::vector<uint8_t> victimBytes_ = std::vector<uint8_t>(100, 0x5A);
    int appendOnly_ = -1;
};

// Refused where a plain open would be.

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

// Whether a plain open for writing by this process (following links, and
// with O_CREAT, as fopen's "wb" does) is allowed; it neither creates nor
// truncates here, as the file exists.
bool PlainOpenAllowed(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY, 0666);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// A setting of the kernel's link and file protections (fs.protected_*), as
// this machine has it; -1 where it cannot be read. The tests run under the
// machine's own settings and never change them.
int ProtectionSetting(const char* name) {
    std::FILE* file = std::fopen((std::string("/proc/sys/fs/") + name).c_str(), "r");
    if (file == nullptr) return -1;
    int value = -1;
    if (std::fscanf(file, "%d", &value) != 1) value = -1;
    std::fclose(file);
    return value;
}

// Root's call through another user's link, or to another user's file, in a
// world-writable directory: refused exactly where the kernel refuses a plain
// open under this machine's settings, written where it allows it. refused is
// the kernel's verdict with fs.protected_symlinks and fs.protected_regular at
// 1, checked against the kernel itself where the machine has them so.
enum class Kind { kLink, kFile, kDevice };

struct ProtectedCase {
    const char* name;
    Kind kind;         // out/x.bmp: a link to victim.bmp, a file of its own, a null device
    uid_t owner;       // of the link, file or device
    mode_t directory;  // out/'s mode, root's directory
    bool refused; // with both settings at 1
    friend void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }
};

class KernelProtectionTest : public OutputRouteTest, public testing::WithParamInterface<ProtectedCase> {};

TEST_P(KernelProtectionTest, RefusesWhatAPlainOpenIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root, which prepares other users' links and files";
    const ProtectedCase& c = GetParam();
    const fs::path output = dir_ / "out" / "x.bmp";
    const fs::path written = c.kind == Kind::kLink ? dir_ / "victim.bmp" : output;
    if (c.kind == Kind::kLink) {
        ASSERT_EQ(symlink((dir_ / "victim.bmp").c_str(), output.c_str()), 0);
    } else if (c.kind == Kind::kFile) {
        fixture::WriteBytes(output, victimBytes_);
        ASSERT_EQ(chmod(output.c_str(), 0666), 0);
    } else if (mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device here: " << strerror(errno);
    }
    ASSERT_EQ(lchown(output.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod((dir_ / "out").c_str(), c.directory), 0);
    const bool refused = !PlainOpenAllowed(output);
    if (ProtectionSetting("protected_symlinks") == 1 && ProtectionSetting("protected_regular") == 1) {
        ASSERT_EQ(refused, c.refused) << "the kernel's own rule differs from this case's";
    }
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", output);
    EXPECT_EQ(r.printed, refused ? kOpenOutput : kSaved);
    if (c.kind != Kind::kDevice) {
        EXPECT_EQ(fixture::ReadBytes(written), refused ? victimBytes_ : warped_);
    }
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"x.bmp"});
    EXPECT_EQ(fs::is_symlink(output), c.kind == Kind::kLink);
    EXPECT_EQ(StatOf(output).st_uid, c.owner);
}

INSTANTIATE_TEST_SUITE_P(
    OutputRoute, KernelProtectionTest,
    testing::Values(
        ProtectedCase{"others_link_in_a_sticky_world_writable_directory", Kind::kLink, kUser, 01777, true},
        ProtectedCase{"own_link_in_a_sticky_world_writable_directory", Kind::kLink, 0, 01777, false},
        ProtectedCase{"others_link_in_a_plain_world_writable_directory", Kind::kLink, kUser, 0777, false},
        ProtectedCase{"others_file_in_a_sticky_world_writable_directory", Kind::kFile, kUser, 01777, true},
        ProtectedCase{"others_file_in_a_sticky_directory_only_its_owner_writes", Kind::kFile, kUser, 01755, false},
        ProtectedCase{"others_file_in_a_plain_world_writable_directory", Kind::kFile, kUser, 0777, false},
        ProtectedCase{"others_device_in_a_sticky_world_writable_directory", Kind::kDevice, kUser, 01777, true},
        ProtectedCase{"others_device_in_a_sticky_group_writable_directory", Kind::kDevice, kUser, 01770, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
                    // Set-group-ID and sticky, and set-user-ID and set-group-ID
                    // with execute, which the kernel clears at a write by a
                    // caller without CAP_FSETID.
                    UserCase{"own_set_group_id_and_sticky_file_is_replaced", 0755, true, kUser, 03640, kSaved, true},
                    UserCase{"own_set_id_program_is_replaced", 0755, true, kUser, 06750, kSaved, true},
                    UserCase{"others_unwritable_file_is_refused", 0755, true, 0, 0644, kOpenOutput, false},
                    UserCase{"own_file_in_an_unwritable_directory_is_written_in_place", 0555, false, kUser, 0644,
                             kSaved, true},
                    UserCase{"others_writable_file_is_written_in_place", 0755, true, 0, 0666, kSaved, true},
                    UserCase{"others_file_in_a_sticky_directory_is_written_in_place", 01777, false, 0, 0666,
                             kSaved, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Written in place.

// The file keeps what it was.
TEST_F(OutputRouteTest, HardLinkedOutputIsWrittenInPlaceSoEveryNameSeesIt) {
    fixture::WriteBytes(dir_ / "out" / "pic.bmp", old_);
    fs::create_hard_link(dir_ / "out" / "pic.bmp", dir_ / "out" / "other-name.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out" / "pic.bmp").printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "other-name.bmp"), warped_);
    EXPECT_EQ(fs::hard_link_count(dir_ / "out" / "pic.bmp"), 2u);
}

// Attributes the caller cannot copy to a new file (a user attribute of its
// own write-only file it may not read, a security attribute it may not set)
// make the write in place, never a replace with less.
struct UncopiedCase {
    const char* name;
    const char* attribute; // set by root on the user's file
    mode_t mode;
    friend void PrintTo(const UncopiedCase& c, std::ostream* os) { *os << c.name; }
};

class UncopiedAttributeTest : public OutputRouteTest, public testing::WithParamInterface<UncopiedCase> {};

TEST_P(UncopiedAttributeTest, MakesTheWriteInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root, which prepares the user's file";
    const UncopiedCase& c = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    fixture::WriteBytes(output, old_);
    if (setxattr(output.c_str(), c.attribute, "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system takes no " << c.attribute << ": " << strerror(errno);
    ASSERT_EQ(chown(output.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
    ASSERT_EQ(chown((dir_ / "out").c_str(), kUser, kUser), 0);
    const ino_t inode = StatOf(output).st_ino;
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", output, BecomeUser);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(StatOf(output).st_ino, inode);
    EXPECT_EQ(StatOf(output).st_mode & 07777, c.mode);
    EXPECT_EQ(Attribute(output, c.attribute), (std::vector<char>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

INSTANTIATE_TEST_SUITE_P(OutputRoute, UncopiedAttributeTest,
                         testing::Values(UncopiedCase{"unreadable_user_attribute", "user.note", 0200},
                                         UncopiedCase{"security_attribute", "security.note", 0640}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root without the capability to override sticky directories cannot rename
// over another user's file there: the file is written in place, and no new
// file is left behind.
TEST_F(OutputRouteTest, RootWithoutOverrideWritesInPlaceInAStickyDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root";
    const fs::path output = dir_ / "out" / "pic.bmp";
    fixture::WriteBytes(output, old_);
    ASSERT_EQ(chown(output.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(output.c_str(), 0666), 0);
    ASSERT_EQ(chown((dir_ / "out").c_str(), 1, 1), 0);
    ASSERT_EQ(chmod((dir_ / "out").c_str(), 01777), 0);
    const ino_t inode = StatOf(output).st_ino;
    // Under fs.protected_regular the kernel refuses root's plain open of
    // another user's file here, and so does the call, keeping the file.
    const bool refused = ProtectionSetting("protected_regular") > 0;
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", output, [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) _exit(9);
        data[CAP_FOWNER / 32].effective &= ~(1u << (CAP_FOWNER % 32));
        if (syscall(SYS_capset, &header, data) != 0) _exit(9);
    });
    EXPECT_EQ(r.printed, refused ? kOpenOutput : kSaved);
    EXPECT_EQ(StatOf(output).st_ino, inode);
    EXPECT_EQ(fixture::ReadBytes(output), refused ? old_ : warped_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

TEST_F(OutputRouteTest, UnwritableDirectoryWithAWritableFileIsWrittenInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directory(dir_ / "locked");
    fixture::WriteBytes(dir_ / "locked" / "out.bmp", {1});
    fs::permissions(dir_ / "locked", fs::perms(0555));
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "locked" / "out.bmp").printed, kSaved);
    fs::permissions(dir_ / "locked", fs::perms(0755));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "locked" / "out.bmp"), warped_);
}

// In an append-only directory no name can be removed or renamed over: a new
// output is linked in once complete, an existing one written in place, and a
// failed call leaves nothing that could not be removed.
struct AppendOnlyCase {
    const char* name;
    bool existing;     // out/pic.bmp exists before the call
    bool limitSize;    // under a file-size limit the picture exceeds
    const char* printed;
    friend void PrintTo(const AppendOnlyCase& c, std::ostream* os) { *os << c.name; }
};

class AppendOnlyDirectoryTest : public OutputRouteTest, public testing::WithParamInterface<AppendOnlyCase> {};

TEST_P(AppendOnlyDirectoryTest, IsWrittenAsAPlainOpenWould) {
    const AppendOnlyCase& c = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    if (c.existing) fixture::WriteBytes(output, old_);
    const ino_t inode = c.existing ? StatOf(output).st_ino : 0;
    if (!MakeOutAppendOnly()) GTEST_SKIP() << "this file system or user cannot set the flag: " << strerror(errno);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", output, [&] {
        if (!c.limitSize) return;
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.leakedDescriptors, 0);
    if (c.existing) {
        EXPECT_EQ(StatOf(output).st_ino, inode);
    }
    if (c.printed == kSaved) {
        EXPECT_EQ(fixture::ReadBytes(output), warped_);
    }
    EXPECT_EQ(Entries(dir_ / "out"),
              c.existing || c.printed == kSaved ? std::vector<std::string>{"pic.bmp"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OutputRoute, AppendOnlyDirectoryTest,
                         testing::Values(AppendOnlyCase{"new_output", false, false, kSaved},
                                         AppendOnlyCase{"existing_output", true, false, kSaved},
                                         AppendOnlyCase{"new_output_that_fails", false, true, kWriteOutput}),
                         [](const auto& info) { return std::string(info.param.name); });

// Written directly, or through a link, as a plain open would.

TEST_F(OutputRouteTest, OutputThroughASymbolicLinkUpdatesTheFileItNames) {
    fs::create_directory(dir_ / "real");
    fixture::WriteBytes(dir_ / "real" / "target.bmp", {9, 9});
    fs::create_symlink("real/target.bmp", dir_ / "link.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp").printed, kSaved);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "real" / "target.bmp"), warped_);
    EXPECT_EQ(Entries(dir_ / "real"), std::vector<std::string>{"target.bmp"});
}

TEST_F(OutputRouteTest, LinkToAFileNotYetThereCreatesThatFile) {
    fs::create_symlink("made.bmp", dir_ / "link.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp").printed, kSaved);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "made.bmp"), warped_);
}

TEST_F(OutputRouteTest, FifoOutputIsWrittenDirectly) {
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = fixture::ReadBytes(dir_ / "pipe"); });
    const std::string printed = CallGlobeWarp(dir_ / "in.bmp", dir_ / "pipe").printed;
    fixture::EndFifoWaits(dir_ / "pipe"); // the reader's wait ends even where the call never opened the FIFO
    reader.join();
    EXPECT_EQ(printed, kSaved);
    EXPECT_EQ(received, warped_);
}

// Outputs named through the kernel's own links (/dev/fd/N, /proc/self/fd/N)
// are what those links open: a pipe, a file since removed, a file written in
// place; nothing is made from the link's text.
TEST_F(OutputRouteTest, DescriptorLinksWriteWhatTheDescriptorOpens) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> piped;
    std::thread reader([&] {
        uint8_t chunk[4096];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) piped.insert(piped.end(), chunk, chunk + n);
    });
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", "/dev/fd/" + std::to_string(fds[1]));
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(piped, warped_);

    const fs::path gone = dir_ / "out" / "gone.bmp";
    fixture::WriteBytes(gone, old_);
    const int held = open(gone.c_str(), O_RDWR);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "/proc/self/fd/" + std::to_string(held)).printed, kSaved);
    std::vector<uint8_t> bytes(warped_.size() + 10);
    EXPECT_EQ(pread(held, bytes.data(), bytes.size(), 0), ssize_t(warped_.size()));
    bytes.resize(warped_.size());
    EXPECT_EQ(bytes, warped_);
    close(held);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{});
}

// The file named and decided on, and no other.

// The name is swapped for a symbolic link to another file once the route is
// decided (as another user who owns the directory could do mid-call): that
// other file is never written, by GlobeWarp or by GlobeWarpWriteFile. In
// place, the file decided on gets the picture by its held descriptor; a
// replace or a new output finds its name changed and writes nothing there.
enum class SwappedCall { kGlobeWarp, kWriteFile };

struct SwapCase {
    const char* name;
    bool existing;  // out/pic.bmp exists
    bool hardLink;  // and has a second name, out/other.bmp (the in-place route)
    const char* printed;    // by GlobeWarp
    GlobeWarpStatus status; // of GlobeWarpWriteFile
    friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class LinkSwappedMidCallTest : public OutputRouteTest,
                               public testing::WithParamInterface<std::tuple<SwappedCall, SwapCase>> {};

fs::path gSwapName, gSwapTarget;

TEST_P(LinkSwappedMidCallTest, WritesOnlyTheFileDecidedOn) {
    const auto& [call, c] = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    if (c.existing) fixture::WriteBytes(output, old_);
    if (c.hardLink) fs::create_hard_link(output, dir_ / "out" / "other.bmp");
    gSwapName = output;
    gSwapTarget = dir_ / "victim.bmp";
    globewarp::gRouteDecidedHook = [] {
        unlink(gSwapName.c_str());
        ASSERT_EQ(symlink(gSwapTarget.c_str(), gSwapName.c_str()), 0);
    };
    const std::vector<uint8_t> written = call == SwappedCall::kGlobeWarp ? warped_ : fixture::MakeBmp({20, 10});
    if (call == SwappedCall::kGlobeWarp) {
        EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", output).printed, c.printed);
    } else {
        EXPECT_EQ(GlobeWarpWriteFile(output.c_str(), written.data(), written.size()), c.status);
    }
    EXPECT_EQ(fixture::ReadBytes(dir_ / "victim.bmp"), victimBytes_);
    EXPECT_TRUE(fs::is_symlink(output)) << "the link put there is left as it is";
    std::vector<std::string> expected{"pic.bmp"};
    if (c.hardLink) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "other.bmp"), written) << "the held file gets the bytes";
        expected = {"other.bmp", "pic.bmp"};
    }
    EXPECT_EQ(Entries(dir_ / "out"), expected);
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"in.bmp", "out", "victim.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    OutputRoute, LinkSwappedMidCallTest,
    testing::Combine(testing::Values(SwappedCall::kGlobeWarp, SwappedCall::kWriteFile),
                     testing::Values(SwapCase{"in_place", true, true, kSaved, GLOBEWARP_OK},
                                     SwapCase{"replaced", true, false, kOpenOutput, GLOBEWARP_OUTPUT_OPEN},
                                     SwapCase{"new_output", false, false, kOpenOutput, GLOBEWARP_OUTPUT_OPEN})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == SwappedCall::kGlobeWarp ? "globe_warp_" : "write_file_") +
               std::get<1>(info.param).name;
    });

// A path with an unpaired surrogate has no UTF-8 form: it names no file, and
// never the file its stand-in character would name.
TEST_F(OutputRouteTest, UnpairedSurrogateNamesNoFile) {
    fixture::WriteBytes(dir_ / "out" / "o?.bmp", old_);
    fixture::WideString output = fixture::Wide(dir_ / "out" / "o"), input = fixture::Wide(dir_ / "in");
    for (fixture::WideString* path : {&output, &input}) {
        path->push_back(GlobeWarpChar(0xD800));
        *path += fixture::Wide(".bmp");
    }
    const fixture::WideString realInput = fixture::Wide(dir_ / "in.bmp");
    EXPECT_EQ(CallGlobeWarp(realInput.c_str(), output.c_str()).printed, kOpenOutput);
    EXPECT_EQ(CallGlobeWarp(input.c_str(), realInput.c_str()).printed, kOpenInput);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "o?.bmp"), old_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"o?.bmp"});
}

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

// Nothing left behind by a failure on the way.

// A FIFO whose reader goes away: the write fails with the documented message
// instead of SIGPIPE ending the process.
TEST_F(OutputRouteTest, FifoWhoseReaderClosesFailsWithoutDying) {
    // A picture larger than the pipe's buffer, whose write cannot end before the reader goes.
    fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({200, 200}));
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

} // namespace
