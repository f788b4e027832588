#include "effect/sphere_effect.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <cstdio>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "globe_warp_call.h"
#include "run_program.h"

namespace {

using globewarp::ApplySphereEffect;
using globewarp::ApplySphereEffectLiteral;

using Point = std::pair<int32_t, int32_t>;

// A buffer whose pixel (x, y) holds (x, y, 0xA5) and whose padding holds 0x5A,
// so that the source of every destination can be read back from its bytes.
std::vector<uint8_t> LabelledPixels(int32_t width, int32_t height, int32_t stride) {
    std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0x5A);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[std::size_t(y) * stride + std::size_t(x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 0xA5;
        }
    return pixels;
}

Point SourceAt(const std::vector<uint8_t>& pixels, int32_t stride, int32_t x, int32_t y) {
    const uint8_t* p = &pixels[std::size_t(y) * stride + std::size_t(x) * 3];
    EXPECT_EQ(p[2], 0xA5) << "pixel (" << x << "," << y << ") is not a whole source pixel";
    return {p[0], p[1]};
}

int32_t Stride24(int32_t width) { return (width * 3 + 3) / 4 * 4; }

struct WorkedExample {
    const char* name;
    int32_t width, height;
    std::vector<std::pair<Point, Point>> moves; // destination <- source
    bool othersUnchanged;                       // every pixel not listed keeps its colour
    friend void PrintTo(const WorkedExample& c, std::ostream* os) { *os << c.name; }
};

std::vector<std::pair<Point, Point>> RowZeroAndColumnZeroUnchanged(int32_t width, int32_t height) {
    std::vector<std::pair<Point, Point>> same;
    for (int32_t x = 0; x < width; ++x) same.push_back({{x, 0}, {x, 0}});
    for (int32_t y = 1; y < height; ++y) same.push_back({{0, y}, {0, y}});
    return same;
}

std::vector<WorkedExample> WorkedExamples() {
    WorkedExample six{"six_by_six_rows_1_and_3", 6, 6,
                      {{{1, 1}, {0, 0}}, {{2, 1}, {1, 0}}, {{3, 1}, {2, 0}}, {{4, 1}, {4, 0}}, {{5, 1}, {5, 0}},
                       {{1, 3}, {0, 2}}, {{2, 3}, {1, 2}}, {{3, 3}, {3, 3}}, {{4, 3}, {4, 3}}, {{5, 3}, {5, 3}}},
                      false};
    for (const auto& same : RowZeroAndColumnZeroUnchanged(6, 6)) six.moves.push_back(same);
    return {
        // The centre column and row take colour from x - 1 and y - 1 because the
        // single-precision angle's cosine and sine are slightly negative; pixels
        // at distance exactly R, (2,0) and (0,2), stay.
        {"four_by_four",
         4, 4,
         {{{1, 1}, {0, 0}}, {{2, 1}, {1, 0}}, {{3, 1}, {3, 0}}, {{1, 2}, {0, 1}}, {{2, 2}, {2, 2}},
          {{3, 2}, {3, 2}}, {{1, 3}, {0, 3}}, {{2, 3}, {1, 3}}, {{3, 3}, {3, 3}}},
         true},
        {"five_by_three", 5, 3, {{{2, 1}, {1, 0}}, {{3, 1}, {3, 0}}, {{2, 2}, {1, 2}}, {{3, 2}, {3, 2}}}, true},
        six,
        {"exact_centre_takes_its_own_colour", 8, 8, {{{4, 4}, {4, 4}}}, false},
        {"width_one_changes_nothing", 1, 9, {}, true},
        {"height_one_changes_nothing", 9, 1, {}, true},
        {"one_by_one_changes_nothing", 1, 1, {}, true},
    };
}

class WorkedExampleTest : public testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExampleTest, DestinationsTakeTheirSources) {
    const WorkedExample& c = GetParam();
    const int32_t stride = Stride24(c.width);
    std::vector<uint8_t> pixels = LabelledPixels(c.width, c.height, stride);
    ASSERT_TRUE(ApplySphereEffect(pixels.data(), c.width, c.height, stride));

    std::map<Point, Point> expected;
    for (const auto& [dst, src] : c.moves) expected[dst] = src;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
            const auto it = expected.find({x, y});
            if (it == expected.end() && !c.othersUnchanged) continue;
            const Point want = it == expected.end() ? Point{x, y} : it->second;
            EXPECT_EQ(SourceAt(pixels, stride, x, y), want) << "destination (" << x << "," << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(Sphere, WorkedExampleTest, testing::ValuesIn(WorkedExamples()),
                         [](const auto& info) { return std::string(info.param.name); });

struct StrideCase {
    const char* name;
    int32_t width, height, stride;
    friend void PrintTo(const StrideCase& c, std::ostream* os) { *os << c.name; }
};

class PaddingTest : public testing::TestWithParam<StrideCase> {};

// The warp must write only the first 3 * width bytes of a row: row padding and
// the fourth byte of 32-bit pixels go out exactly as they came in.
TEST_P(PaddingTest, BytesPastThreeTimesWidthAreUntouched) {
    const StrideCase& c = GetParam();
    std::vector<uint8_t> pixels = LabelledPixels(c.width, c.height, c.stride);
    const std::vector<uint8_t> before = pixels;
    ASSERT_TRUE(ApplySphereEffect(pixels.data(), c.width, c.height, c.stride));
    EXPECT_NE(pixels, before) << "the warp moved nothing; the case shows nothing";
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t b = c.width * 3; b < c.stride; ++b)
            EXPECT_EQ(pixels[std::size_t(y) * c.stride + b], 0x5A) << "row " << y << " byte " << b;
}

INSTANTIATE_TEST_SUITE_P(Sphere, PaddingTest,
                         testing::Values(StrideCase{"seven_by_five_stride_24", 7, 5, 24},
                                         StrideCase{"five_by_three_stride_16", 5, 3, 16},
                                         StrideCase{"thirty_two_bit_rows", 6, 6, 24},
                                         StrideCase{"odd_tall", 13, 31, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// The literal warp works from a copy of the whole picture: when that cannot be
// allocated it says so and leaves the pixels as they were.
TEST(SphereEffect, LiteralWarpWithoutMemoryForItsCopyChangesNothing) {
    if (!fixture::AddressSpaceLimitTakesEffect())
        GTEST_SKIP() << "this system (an emulator, say) accepts an address-space limit but does not apply it";
    const int32_t width = 4000, height = 4000, stride = Stride24(width);
    std::vector<uint8_t> pixels = LabelledPixels(width, height, stride);
    const std::vector<uint8_t> before = pixels;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // Room for a few megabytes more than the process has now, not for a copy.
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
        const rlimit limit{room, room};
        setrlimit(RLIMIT_AS, &limit);
        const bool warped = ApplySphereEffectLiteral(pixels.data(), width, height, stride);
        _exit(!warped && pixels == before ? 0 : 1);
    }
    const int status = fixture::WaitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

TEST(SphereEffect, EmptyPicturesAreLeftAloneAndReportedAsWarped) {
    uint8_t byte = 0x77;
    EXPECT_TRUE(ApplySphereEffect(&byte, 0, 5, 0));
    EXPECT_TRUE(ApplySphereEffect(&byte, 5, 0, 16));
    EXPECT_EQ(byte, 0x77);
}

// Properties of a larger picture: pixels on or outside the circle keep their
// colour, and every moved pixel comes from farther out on (nearly) the same ray.
TEST(SphereEffect, MovedPixelsComeFromFartherOutOnTheSameRay) {
    const int32_t width = 61, height = 40, stride = Stride24(width);
    std::vector<uint8_t> pixels = LabelledPixels(width, height, stride);
    ASSERT_TRUE(ApplySphereEffect(pixels.data(), width, height, stride));
    const double cx = width * 0.5, cy = height * 0.5, radius = cy;
    int moved = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const auto [sx, sy] = SourceAt(pixels, stride, x, y);
            const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
            if (d >= radius) {
                EXPECT_EQ(Point(sx, sy), Point(x, y)) << "outside the circle at (" << x << "," << y << ")";
                continue;
            }
            if (Point(sx, sy) == Point(x, y)) continue;
            ++moved;
            const double sdx = sx - cx, sdy = sy - cy;
            EXPECT_GE(std::hypot(sdx, sdy) + 1.5, d) << "(" << x << "," << y << ") drawn from nearer in";
            EXPECT_LE(std::abs(dx * sdy - dy * sdx) / std::max(d, 1.0), 2.0 * std::sqrt(2.0))
                << "(" << x << "," << y << ") source off its ray";
        }
    EXPECT_GT(moved, 1000);
}

} // namespace
