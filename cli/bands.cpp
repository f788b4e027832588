#include "bands.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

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

namespace {

// Parts of this size or so: each thread's buffer stays small beside the
// picture, and a part still amortises its call.
constexpr std::size_t kPartBytes = std::size_t(1) << 20;

// Makes every part `stride`-th from `first` into one buffer and writes it;
// stops at the first failure, or once another thread has failed.
int32_t MakeEveryNthPart(const uint8_t* file, std::size_t fileSize, GlobeWarpParts* parts, int32_t first,
                         int32_t stride, int32_t partCount, const std::atomic<int32_t>& failure) {
    std::vector<uint8_t> buffer;
    for (int32_t part = first; part < partCount && failure.load() == GLOBEWARP_OK; part += stride) {
        std::size_t offset = 0, length = 0;
        int32_t status = GlobeWarpBitmapPart(file, fileSize, part, partCount, buffer.data(), buffer.size(), &offset,
                                             &length);
        if (status == GLOBEWARP_BUFFER_TOO_SMALL) {
            try {
                buffer.resize(length);
            } catch (const std::bad_alloc&) {
                return GLOBEWARP_NO_MEMORY;
            }
            status = GlobeWarpBitmapPart(file, fileSize, part, partCount, buffer.data(), buffer.size(), &offset,
                                         &length);
        }
        if (status == GLOBEWARP_OK) status = GlobeWarpWritePart(parts, offset, buffer.data(), length);
        if (status != GLOBEWARP_OK) return status;
    }
    return GLOBEWARP_OK;
}

} // namespace

int32_t WarpFileIntoParts(const uint8_t* file, std::size_t fileSize, GlobeWarpParts* parts, std::size_t outputSize,
                          unsigned threads) {
    if (threads < 1) threads = 1;
    const std::size_t wanted = std::max<std::size_t>(threads, (outputSize + kPartBytes - 1) / kPartBytes);
    const int32_t partCount = int32_t(std::min<std::size_t>(wanted, INT32_MAX));
    std::atomic<int32_t> failure{GLOBEWARP_OK};
    RunInParallel(threads, threads, [&](std::size_t t) {
        const int32_t status = MakeEveryNthPart(file, fileSize, parts, int32_t(t), int32_t(threads), partCount, failure);
        if (status != GLOBEWARP_OK) failure.store(status);
    });
    return failure.load();
}

} // namespace globewarp_cli
