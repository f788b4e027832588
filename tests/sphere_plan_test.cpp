// The plan of bands shares the work. Where the circle takes most of the
// picture, the work is the key pixels solved, and the bands of one picture
// solve about equal numbers of them, counted by the kernel. Elsewhere rows
// are mostly copied, and every band has rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "effect/sphere_counting.h"
#include "effect/sphere_plan.h"

namespace {

struct PlanCase {
    int32_t width, height;
};

class SpherePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SpherePlanTest, BandsSolveAboutEqualShares) {
    const PlanCase c = GetParam();
    const int32_t stride = c.width * 3;
    const std::vector<uint8_t> source(std::size_t(stride) * std::size_t(c.height), 0x33);
    std::vector<uint8_t> target(source.size());
    for (int32_t bandCount : {2, 3, 8, 15}) {
        std::vector<int64_t> keys;
        for (int32_t band = 0; band < bandCount; ++band) {
            const globewarp::KeyRowRange range = globewarp::PlanSphereBand(c.width, c.height, band, bandCount);
            globewarp::SphereWarpCounts counts;
            globewarp::WarpSphereKeyBandCounting(globewarp::SphereKernel::kPortable, source.data(), target.data(),
                                                 c.width, c.height, stride, 3, range.first, range.count, &counts);
            keys.push_back(counts.keys[int(globewarp::SphereKernel::kPortable)] + counts.literalPixels);
        }
        int64_t total = 0;
        for (int64_t k : keys) total += k;
        const double mean = double(total) / bandCount;
        const int64_t most = *std::max_element(keys.begin(), keys.end());
        const int64_t least = *std::min_element(keys.begin(), keys.end());
        EXPECT_LT(double(most), 1.2 * mean) << bandCount << " bands";
        EXPECT_GT(double(least), 0.7 * mean) << bandCount << " bands";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SpherePlanTest,
                         testing::Values(PlanCase{1600, 1200}, PlanCase{1000, 1000}, PlanCase{641, 480},
                                         PlanCase{1999, 2000}),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Tall and thin pictures, wide and flat ones: however few of its rows the
// circle takes, every band of a few gets some, and the bands of any count
// (as many as the key rows too, when some bands are left empty, no row being
// worth a share) follow one another from the first key row to the last.
TEST(SpherePlan, BandsTileTheKeyRowsInOrder) {
    for (const PlanCase c : {PlanCase{401, 3999}, PlanCase{4000, 401}, PlanCase{1, 1000}, PlanCase{70, 50}}) {
        const int32_t keyRows = globewarp::SphereKeyRows(c.height);
        for (int32_t bandCount : {1, 2, 7, keyRows}) {
            int32_t next = 0;
            for (int32_t band = 0; band < bandCount; ++band) {
                const globewarp::KeyRowRange range = globewarp::PlanSphereBand(c.width, c.height, band, bandCount);
                EXPECT_EQ(range.first, next) << c.width << "x" << c.height << ", band " << band << " of " << bandCount;
                if (bandCount <= std::min(7, keyRows)) {
                    EXPECT_GE(range.count, 1) << c.width << "x" << c.height << ", band " << band << " of " << bandCount;
                }
                next = range.first + range.count;
            }
            EXPECT_EQ(next, keyRows) << c.width << "x" << c.height << ", " << bandCount << " bands";
        }
    }
}

} // namespace
