// warp-timing [WIDTH HEIGHT [RUNS]]: the warp alone, each kernel this processor
// runs against the literal evaluation, on one picture, medians of RUNS runs.
// Needs nothing but the library's objects, so that every cross build (and its
// emulator) can run it; warp-benchmark is the fuller x86-64 harness.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effect/sphere_effect.h"

namespace {

using globewarp::SphereKernel;

double MedianMilliseconds(int runs, const std::vector<uint8_t>& picture, int32_t w, int32_t h, int32_t stride,
                          bool (*warp)(SphereKernel, uint8_t*, int32_t, int32_t, int32_t), SphereKernel kernel) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        std::vector<uint8_t> pixels = picture;
        const auto start = std::chrono::steady_clock::now();
        if (!warp(kernel, pixels.data(), w, h, stride)) std::exit(1);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool Literal(SphereKernel, uint8_t* p, int32_t w, int32_t h, int32_t s) {
    return globewarp::ApplySphereEffectLiteral(p, w, h, s);
}

} // namespace

int main(int argc, char** argv) {
    const int32_t w = argc > 2 ? std::atoi(argv[1]) : 2000, h = argc > 2 ? std::atoi(argv[2]) : 1500;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const int32_t stride = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> picture(std::size_t(stride) * std::size_t(h));
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 4093);
    const double literal = MedianMilliseconds(runs, picture, w, h, stride, Literal, SphereKernel::kBaseline);
    std::printf("%d x %d, medians of %d runs\nliteral     %10.1f ms\n", w, h, runs, literal);
    const struct { const char* name; SphereKernel kernel; } kernels[] = {{"baseline", SphereKernel::kBaseline},
        {"avx2", SphereKernel::kAvx2}, {"avx512", SphereKernel::kAvx512}, {"portable", SphereKernel::kPortable}};
    for (const auto& k : kernels) {
        if (!globewarp::SphereKernelAvailable(k.kernel)) continue;
        const double fast =
            MedianMilliseconds(runs, picture, w, h, stride, globewarp::ApplySphereEffectUsing, k.kernel);
        std::printf("%-10s  %10.1f ms  %5.1f x\n", k.name, fast, literal / fast);
    }
    return 0;
}
