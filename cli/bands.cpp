#include "bands.h"

#include <atomic>

#include <globewarp/globe_warp.h>

#include "parallel.h"

namespace globewarp_cli {
namespace {

// A few bands for each thread, so that one slowed down leaves its share to
// the others, and no more than that, each band's call having its own set-up.
// One thread takes the picture as one band.
constexpr unsigned kBandsPerThread = 8;

} // namespace

namespace {

// Runs band(i, bands) for i below bands, a few bands a thread, and returns
// GLOBEWARP_OK or a status one of them returned.
template <class Band>
int32_t RunBands(unsigned threads, Band band) {
    if (threads < 1) threads = 1;
    const int32_t bands = threads == 1 ? 1 : int32_t(threads * kBandsPerThread);
    std::atomic<int32_t> failure{GLOBEWARP_OK};
    RunInParallel(std::size_t(bands), threads, [&](std::size_t i) {
        const int32_t status = band(int32_t(i), bands);
        if (status != GLOBEWARP_OK) failure.store(status);
    });
    return failure.load();
}

} // namespace

int32_t WarpOnThreads(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                      int32_t pixelSize, unsigned threads) {
    return RunBands(threads, [&](int32_t band, int32_t bands) {
        return GlobeWarpBand(source, target, width, height, rowStride, pixelSize, band, bands);
    });
}

int32_t WarpFileOnThreads(const uint8_t* file, std::size_t fileSize, uint8_t* target, std::size_t targetSize,
                          unsigned threads) {
    return RunBands(threads, [&](int32_t band, int32_t bands) {
        std::size_t written = 0;
        return GlobeWarpBitmapBand(file, fileSize, target, targetSize, &written, band, bands);
    });
}

} // namespace globewarp_cli
