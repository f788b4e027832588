#include "bands.h"

#include <algorithm>
#include <atomic>

#include <globewarp/globe_warp.h>

#include "parallel.h"

namespace globewarp_cli {
namespace {

constexpr int64_t kSharedPixels = 1000000;
constexpr int64_t kPixelsPerThread = 250000;
// A few bands for each thread, so that one slowed down leaves its share to
// the others, and no more than that, each band's call having its own set-up.
constexpr int64_t kBandsPerThread = 8;

} // namespace

unsigned BandThreads(int32_t width, int32_t height, unsigned threads) {
    const int64_t pixels = int64_t(width) * height;
    if (threads <= 1 || pixels < kSharedPixels) return 1;
    return unsigned(std::max<int64_t>(1, std::min<int64_t>(threads, pixels / kPixelsPerThread)));
}

int32_t WarpOnThreads(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                      int32_t pixelSize, unsigned threads) {
    const int32_t keyRows = height > 0 ? height / 2 + 1 : 0;
    const int64_t wanted = std::max<int64_t>(1, int64_t(threads) * kBandsPerThread);
    const int32_t rows = int32_t(std::max<int64_t>(1, (keyRows + wanted - 1) / wanted));
    const std::size_t bands = std::size_t((keyRows + rows - 1) / rows);
    std::atomic<int32_t> failure{GLOBEWARP_OK};
    RunInParallel(bands, threads, [&](std::size_t band) {
        const int32_t end = keyRows - int32_t(band) * rows, first = std::max(0, end - rows);
        const int32_t status =
            GlobeWarpRowPairs(source, target, width, height, rowStride, pixelSize, first, end - first);
        if (status != GLOBEWARP_OK) failure.store(status);
    });
    return failure.load();
}

} // namespace globewarp_cli
