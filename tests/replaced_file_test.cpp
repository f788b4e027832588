// A replaced file keeps what the old one was (Linux): its permission bits,
// set-ID and sticky bits among them, its owner and group, its extended
// attributes and access control list and none its directory would give a
// new file, what only root sees and its inode flags; the new file that
// takes its place is private until then. A new output gets what any new
// file would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

using fixture::Attribute;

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

class ReplacedFileTest : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({64, 48}));
        warped_ = fixture::LiterallyWarpedFile({64, 48}, fixture::MakeBmp({64, 48}));
        fs::create_directory(dir_ / "out");
    }
    void TearDown() override { globewarp::gNewOutputFileHook = nullptr; }

    fixture::ScratchDir dir_;
    std::vector<uint8_t> warped_;
    const std::vector<uint8_t> old_ = fixture::MakeBmp({3, 3});
};

mode_t PermissionsOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A replaced file keeps its mode, the set-user-ID, set-group-ID and sticky
// bits too, by each of the calls that write a file: as the caller's own file,
// and, run as root, as another user's file (whose change of owner clears the
// set-ID bits before the mode is given). The file's group is the caller's
// own, so that the kernel keeps set-group-ID for a caller without root too; a
// mode the system does not let the caller set is not asked of the call. For
// a caller without CAP_FSETID the kernel clears set-user-ID, and set-group-ID
// with group execute, at the new file's writes: the mode is given again once
// they are done.
TEST_F(ReplacedFileTest, KeepsItsModeWithItsSetIdAndStickyBits) {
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
    const std::vector<mode_t> modes{0640, 02640, 01644, 03600, 07755, 06750, 04700};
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
                if ((mode & 07000) != 0 && (kept & 07000) == 0) continue; // the system would set none of the bits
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
    if (checked == int(std::size(calls) * owners.size()))
        GTEST_SKIP() << "this system sets no set-ID or sticky bit on a file for this caller (0640 alone kept)";
}

// Root replacing another user's file keeps its owner and group.
TEST_F(ReplacedFileTest, KeepsItsOwnerAndGroup) {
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

TEST_F(ReplacedFileTest, TheNewFileIsPrivateBeforeAnyByteGoesIn) {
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

// A replaced file keeps its extended attributes and access control list, and
// gets none its directory would give a new file.
struct AttributeCase {
    const char* name;
    bool note;           // a user.note attribute
    bool acl;            // kFileAcl
    bool directoryAcl;   // out/ given a default ACL after the file was made
    friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

class KeptAttributesTest : public ReplacedFileTest, public testing::WithParamInterface<AttributeCase> {};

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

INSTANTIATE_TEST_SUITE_P(ReplacedFile, KeptAttributesTest,
                         testing::Values(AttributeCase{"user_attribute", true, false, false},
                                         AttributeCase{"access_control_list", false, true, false},
                                         AttributeCase{"both", true, true, false},
                                         AttributeCase{"none_under_a_default_acl", false, false, true},
                                         AttributeCase{"acl_under_a_default_acl", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's replace keeps what only root sees (trusted attributes), and what a
// file's owner sets beside its mode (the no-dump flag); a set-group-ID
// directory's group is not given to the replaced file.
TEST_F(ReplacedFileTest, KeepsTrustedAttributesFlagsAndGroup) {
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

// Not a replace: a new output, made as any new file is.
TEST_F(ReplacedFileTest, ANewOutputGetsThePermissionsTheUmaskAllows) {
    const mode_t mask = umask(022);
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out" / "pic.bmp").printed, kSaved);
    umask(mask);
    EXPECT_EQ(PermissionsOf(dir_ / "out" / "pic.bmp"), 0644u);
}

} // namespace
