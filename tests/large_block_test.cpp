// The one allocator of large blocks: any size it is asked for gives a block
// of at least that many bytes, or none.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "sanitizers.h"
#include "support/large_block.h"

namespace {


struct SizeCase {
    const char* name;
    std::size_t size;
    bool huge; // more than any system gives
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class LargeBlockTest : public testing::TestWithParam<SizeCase> {};

TEST_P(LargeBlockTest, GivesEveryByteAskedForOrNone) {
    const SizeCase& c = GetParam();
#if defined(GLOBEWARP_UNDER_ASAN)
    if (c.huge) GTEST_SKIP() << "the sanitizer ends the program that asks for more than it allows";
#endif
    uint8_t* block = globewarp_support::AllocateLargeBlock(c.size);
    if (c.huge) {
        EXPECT_EQ(block, nullptr) << "a block of " << c.size << " bytes was given";
    } else {
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, c.size > 0 ? c.size : 1); // every byte asked for is there to be written
    }
    globewarp_support::FreeLargeBlock(block);
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;

INSTANTIATE_TEST_SUITE_P(LargeBlock, LargeBlockTest,
                         testing::Values(SizeCase{"nothing", 0, false}, SizeCase{"one_byte", 1, false},
                                         SizeCase{"one_huge_page", kHugePage, false},
                                         SizeCase{"past_a_huge_page", kHugePage + 1, false},
                                         SizeCase{"the_largest_size", SIZE_MAX, true},
                                         SizeCase{"within_a_huge_page_of_the_largest", SIZE_MAX - 5, true},
                                         SizeCase{"a_huge_page_below_the_largest", SIZE_MAX - kHugePage + 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
