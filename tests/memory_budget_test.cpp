// The limits the tool's memory budget reads, from a tree of files laid out
// as /proc and /sys show them: the least one wins, a cgroup's own and those
// above it count, and "no limit" in either cgroup version is none.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "memory_budget.h"

namespace {

namespace fs = std::filesystem;

struct LimitCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files; // path under the root, text
    uint64_t bytes;
    const char* source;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class MemoryLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimitTest, TheLeastLimitWins) {
    rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "the test runs under an address-space limit of its own";
    const LimitCase& c = GetParam();
    fixture::ScratchDir root;
    for (const auto& [path, text] : c.files) {
        fs::create_directories((root / path).parent_path());
        const std::string content = text;
        fixture::WriteBytes(root / path, std::vector<uint8_t>(content.begin(), content.end()));
    }
    const globewarp_cli::MemoryLimit limit = globewarp_cli::ReadMemoryLimit(root.path(), 4);
    EXPECT_EQ(limit.bytes, c.bytes);
    EXPECT_EQ(limit.source, c.source);
}

const char* const kMeminfo = "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:    2000000 kB\n";

INSTANTIATE_TEST_SUITE_P(
    Tool, MemoryLimitTest,
    testing::Values(
        LimitCase{"nothing_readable", {}, UINT64_MAX, ""},
        LimitCase{"memory_available", {{"proc/meminfo", kMeminfo}}, 2048000000, "the memory available"},
        LimitCase{"v2_parent_limits",
                  {{"proc/meminfo", kMeminfo},
                   {"proc/self/cgroup", "0::/user.slice/session.scope\n"},
                   {"sys/fs/cgroup/user.slice/session.scope/memory.max", "max\n"},
                   {"sys/fs/cgroup/user.slice/memory.max", "1000000000\n"}},
                  1000000000, "its cgroup's memory.max"},
        LimitCase{"v2_above_available",
                  {{"proc/meminfo", kMeminfo},
                   {"proc/self/cgroup", "0::/job\n"},
                   {"sys/fs/cgroup/job/memory.max", "8000000000\n"}},
                  2048000000, "the memory available"},
        LimitCase{"v2_namespace_root",
                  {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/memory.max", "700000000\n"}},
                  700000000, "its cgroup's memory.max"},
        LimitCase{"v1_unlimited_own_limited_root",
                  {{"proc/self/cgroup", "9:pids:/\n4:cpu,memory:/job/1\n0::/\n"},
                   {"sys/fs/cgroup/memory/job/1/memory.limit_in_bytes", "9223372036854771712\n"},
                   {"sys/fs/cgroup/memory/memory.limit_in_bytes", "500000000\n"}},
                  500000000, "its cgroup's memory.limit_in_bytes"},
        LimitCase{"v1_unlimited",
                  {{"proc/self/cgroup", "4:memory:/job\n"},
                   {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}},
                  UINT64_MAX, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
