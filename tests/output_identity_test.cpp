// The call writes the file it was named and no other: the file the route was
// decided on, even when the name is swapped for a link meanwhile; links
// followed only where the kernel would follow them; a replaced file keeps its
// ACL and extended attributes, or is written in place; an append-only
// directory is written as a plain open would, with nothing left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "files/output_file.h"
#include "globe_warp_call.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;
using fixture::Entries;

constexpr uid_t kUser = 65534;

struct stat StatOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

void BecomeUser() {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(9);
}

// An extended attribute's value, or nothing where the file has none of that name.
std::optional<std::vector<char>> Attribute(const fs::path& path, const char* name) {
    std::vector<char> value(4096);
    const ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(std::size_t(size));
    return value;
}

// A POSIX access control list as the kernel stores it in an extended
// attribute: a version word, then (tag, permissions, id) entries.
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

std::vector<char> AclBytes(std::initializer_list<AclEntry> entries) {
    std::vector<char> bytes;
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

// 0640 plus read and write for the user nobody (so the mask, and the group
// bits, are rw-).
const std::vector<char> kFileAcl = AclBytes(
    {{kUserObj, 6, kNoId}, {kNamedUser, 6, kUser}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
const std::vector<char> kDirectoryDefaultAcl = AclBytes(
    {{kUserObj, 7, kNoId}, {kNamedUser, 7, kUser}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});

class OutputIdentityTest : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({64, 48}));
        warped_ = fixture::LiterallyWarpedFile({64, 48}, fixture::MakeBmp({64, 48}));
        fs::create_directory(dir_ / "out");
        fixture::WriteBytes(dir_ / "victim.bmp", victimBytes_);
        fs::permissions(dir_ / "victim.bmp", fs::perms(0600));
    }
    void TearDown() override {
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

// The name is swapped for a symbolic link to another file once the route is
// decided (as another user who owns the directory could do mid-call): that
// other file is never written. In place, the file decided on gets the picture
// by its held descriptor; a replace or a new output finds its name changed and
// writes nothing there.
struct SwapCase {
    const char* name;
    bool existing;  // out/pic.bmp exists
    bool hardLink;  // and has a second name, out/other.bmp (the in-place route)
    const char* printed;
    friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class LinkSwappedMidCallTest : public OutputIdentityTest, public testing::WithParamInterface<SwapCase> {};

fs::path gSwapName, gSwapTarget;

TEST_P(LinkSwappedMidCallTest, WritesOnlyTheFileDecidedOn) {
    const SwapCase& c = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    if (c.existing) fixture::WriteBytes(output, old_);
    if (c.hardLink) fs::create_hard_link(output, dir_ / "out" / "other.bmp");
    gSwapName = output;
    gSwapTarget = dir_ / "victim.bmp";
    globewarp::gRouteDecidedHook = [] {
        unlink(gSwapName.c_str());
        ASSERT_EQ(symlink(gSwapTarget.c_str(), gSwapName.c_str()), 0);
    };
    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", output);
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "victim.bmp"), victimBytes_);
    EXPECT_TRUE(fs::is_symlink(output)) << "the link put there is left as it is";
    std::vector<std::string> expected{"pic.bmp"};
    if (c.hardLink) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "other.bmp"), warped_) << "the held file gets the picture";
        expected = {"other.bmp", "pic.bmp"};
    }
    EXPECT_EQ(Entries(dir_ / "out"), expected);
}

INSTANTIATE_TEST_SUITE_P(OutputIdentity, LinkSwappedMidCallTest,
                         testing::Values(SwapCase{"in_place", true, true, kSaved},
                                         SwapCase{"replaced", true, false, kOpenOutput},
                                         SwapCase{"new_output", false, false, kOpenOutput}),
                         [](const auto& info) { return std::string(info.param.name); });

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

class KernelProtectionTest : public OutputIdentityTest, public testing::WithParamInterface<ProtectedCase> {};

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
    OutputIdentity, KernelProtectionTest,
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

// A replaced file keeps its extended attributes and access control list, and
// gets none its directory would give a new file.
struct AttributeCase {
    const char* name;
    bool note;           // a user.note attribute
    bool acl;            // kFileAcl
    bool directoryAcl;   // out/ given a default ACL after the file was made
    friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

class KeptAttributesTest : public OutputIdentityTest, public testing::WithParamInterface<AttributeCase> {};

TEST_P(KeptAttributesTest, ReplacedFileKeepsThemExactly) {
    const AttributeCase& c = GetParam();
    const fs::path output = dir_ / "out" / "pic.bmp";
    fixture::WriteBytes(output, fixture::ReadBytes(dir_ / "in.bmp"));
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    if (c.note && setxattr(output.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << strerror(errno);
    if (c.acl && setxattr(output.c_str(), "system.posix_acl_access", kFileAcl.data(), kFileAcl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no access control lists: " << strerror(errno);
    if (c.directoryAcl && setxattr((dir_ / "out").c_str(), "system.posix_acl_default", kDirectoryDefaultAcl.data(),
                                   kDirectoryDefaultAcl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no access control lists: " << strerror(errno);
    const struct stat before = StatOf(output);
    const auto note = Attribute(output, "user.note"), acl = Attribute(output, "system.posix_acl_access");

    ASSERT_EQ(CallGlobeWarp(output, output).printed, kSaved);
    const struct stat after = StatOf(output);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Attribute(output, "user.note"), note);
    EXPECT_EQ(Attribute(output, "system.posix_acl_access"), acl);
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
    EXPECT_EQ(Entries(dir_ / "out"), std::vector<std::string>{"pic.bmp"});
}

INSTANTIATE_TEST_SUITE_P(OutputIdentity, KeptAttributesTest,
                         testing::Values(AttributeCase{"user_attribute", true, false, false},
                                         AttributeCase{"access_control_list", false, true, false},
                                         AttributeCase{"both", true, true, false},
                                         AttributeCase{"none_under_a_default_acl", false, false, true},
                                         AttributeCase{"acl_under_a_default_acl", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Attributes the caller cannot copy to a new file (a user attribute of its
// own write-only file it may not read, a security attribute it may not set)
// make the write in place, never a replace with less.
struct UncopiedCase {
    const char* name;
    const char* attribute; // set by root on the user's file
    mode_t mode;
    friend void PrintTo(const UncopiedCase& c, std::ostream* os) { *os << c.name; }
};

class UncopiedAttributeTest : public OutputIdentityTest, public testing::WithParamInterface<UncopiedCase> {};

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

INSTANTIATE_TEST_SUITE_P(OutputIdentity, UncopiedAttributeTest,
                         testing::Values(UncopiedCase{"unreadable_user_attribute", "user.note", 0200},
                                         UncopiedCase{"security_attribute", "security.note", 0640}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's replace keeps what only root sees (trusted attributes), and what a
// file's owner sets beside its mode (the no-dump flag); a set-group-ID
// directory's group is not given to the replaced file.
TEST_F(OutputIdentityTest, ReplacedFileKeepsTrustedAttributesFlagsAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "trusted attributes and other groups need root";
    const fs::path output = dir_ / "out" / "pic.bmp";
    fixture::WriteBytes(output, fixture::ReadBytes(dir_ / "in.bmp"));
    ASSERT_EQ(chown(output.c_str(), 0, 0), 0); // the caller's own group, not the directory's
    ASSERT_EQ(chown((dir_ / "out").c_str(), 0, 8), 0);
    ASSERT_EQ(chmod((dir_ / "out").c_str(), 02755), 0);
    if (setxattr(output.c_str(), "trusted.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system takes no trusted attributes: " << strerror(errno);
    const int fd = open(output.c_str(), O_RDONLY);
    int flags = 0;
    const bool flagged = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_NODUMP_FL, true) &&
                         ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    const ino_t inode = StatOf(output).st_ino;
    ASSERT_EQ(CallGlobeWarp(output, output).printed, kSaved);
    EXPECT_NE(StatOf(output).st_ino, inode) << "replaced, not written in place";
    EXPECT_EQ(StatOf(output).st_gid, 0u);
    EXPECT_EQ(Attribute(output, "trusted.note"), (std::vector<char>{'k', 'e', 'p', 't'}));
    if (flagged) {
        const int after = open(output.c_str(), O_RDONLY);
        int kept = 0;
        EXPECT_EQ(ioctl(after, FS_IOC_GETFLAGS, &kept), 0);
        EXPECT_NE(kept & FS_NODUMP_FL, 0) << "the no-dump flag is lost";
        close(after);
    }
    EXPECT_EQ(fixture::ReadBytes(output), warped_);
}

// Root without the capability to override sticky directories cannot rename
// over another user's file there: the file is written in place, and no new
// file is left behind.
TEST_F(OutputIdentityTest, RootWithoutOverrideWritesInPlaceInAStickyDirectory) {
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

// A path with an unpaired surrogate has no UTF-8 form: it names no file, and
// never the file its stand-in character would name.
TEST_F(OutputIdentityTest, UnpairedSurrogateNamesNoFile) {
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

// Outputs named through the kernel's own links (/dev/fd/N, /proc/self/fd/N)
// are what those links open: a pipe, a file since removed, a file written in
// place; nothing is made from the link's text.
TEST_F(OutputIdentityTest, DescriptorLinksWriteWhatTheDescriptorOpens) {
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

class InPlaceRoomTest : public OutputIdentityTest, public testing::WithParamInterface<InPlaceCase> {};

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
    OutputIdentity, InPlaceRoomTest,
    testing::Values(InPlaceCase{"file_size_limit", {64, 48}, true, false, kWriteOutput},
                    InPlaceCase{"full_disk", {200, 200}, false, true, kWriteOutput},
                    InPlaceCase{"over_a_longer_file_with_a_late_offset", {40, 30, 24, 122, 108}, false, false, kSaved}),
    [](const auto& info) { return std::string(info.param.name); });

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

class AppendOnlyDirectoryTest : public OutputIdentityTest, public testing::WithParamInterface<AppendOnlyCase> {};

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

INSTANTIATE_TEST_SUITE_P(OutputIdentity, AppendOnlyDirectoryTest,
                         testing::Values(AppendOnlyCase{"new_output", false, false, kSaved},
                                         AppendOnlyCase{"existing_output", true, false, kSaved},
                                         AppendOnlyCase{"new_output_that_fails", false, true, kWriteOutput}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
