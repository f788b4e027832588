// pixels-timing WIDTH HEIGHT [RUNS]: GlobeWarpPixels on one picture, one
// thread, timed in the process; the native side of bench/wasm_pixels.mjs,
// which makes the same picture and prints the same lines for the WebAssembly
// build. Prints the median and fastest call and the FNV-1a sum of the pixels
// after the first call, which the two sides must agree on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "globewarp/globe_warp.h"

namespace {

// The picture both sides warp: rows padded to 4 bytes, bytes that vary along
// and across the rows.
std::vector<uint8_t> MakePicture(int32_t width, int32_t height, int32_t stride) {
    std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + (i >> 12));
    return pixels;
}

uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pixels-timing WIDTH HEIGHT [RUNS]\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (width <= 0 || height <= 0 || runs <= 0) return 2;
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> pixels = MakePicture(width, height, stride);
    std::vector<double> times;
    uint32_t sum = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (GlobeWarpPixels(pixels.data(), width, height, stride) != GLOBEWARP_OK) return 1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (run == 0) sum = Fnv1a(pixels);
    }
    std::sort(times.begin(), times.end());
    std::printf("native %d x %d, %d calls: median %.1f ms, fastest %.1f ms, sum %08x\n", width, height, runs,
                times[times.size() / 2], times[0], unsigned(sum));
    return 0;
}
