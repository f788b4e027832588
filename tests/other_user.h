// For the tests that give a file to another user, or act as one (as root):
// who that user is, and what lstat says of a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/types.h>

namespace fixture {

// nobody, whose id Debian gives every system.
constexpr uid_t kOtherUser = 65534;

// lstat of path; a failure of the test where there is nothing to stat.
inline struct stat StatOf(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace fixture
