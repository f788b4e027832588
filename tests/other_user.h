// For the tests that give a file to another user, or act as one (as root):
// who that user is, and what a file's status and attributes say.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace fixture {

// nobody, whose id Debian gives every system.
constexpr uid_t kOtherUser = 65534;

// lstat of path; a failure of the test where there is nothing to stat.
inline struct stat StatOf(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// An extended attribute's value, or nothing where the file has none of that name.
inline std::optional<std::vector<char>> Attribute(const std::filesystem::path& path, const char* name) {
    std::vector<char> value(4096);
    const ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(std::size_t(size));
    return value;
}

} // namespace fixture
