// The warp alone, fast and literal, on a 24-bit 8000 x 6000 picture (144 MB);
// and the band call on one thread against the pixel call at 4000 x 3000.
// Run: build-bench/bench/warp-benchmark  (see bench/README.md)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"

namespace {

constexpr int32_t kWidth = 8000, kHeight = 6000, kStride = kWidth * 3;

std::vector<uint8_t>& Picture() {
    static std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(std::size_t(kStride) * kHeight);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / kStride);
        return p;
    }();
    return pixels;
}

using globewarp::SphereKernel;

void Run(benchmark::State& state, bool (*warp)(uint8_t*, int32_t, int32_t, int32_t)) {
    std::vector<uint8_t>& pixels = Picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(warp(pixels.data(), kWidth, kHeight, kStride));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

template <SphereKernel kernel>
bool WarpUsing(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    return globewarp::ApplySphereEffectUsing(kernel, pixels, width, height, stride);
}

template <SphereKernel kernel>
void BM_Fast(benchmark::State& state) {
    if (!globewarp::SphereKernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    Run(state, WarpUsing<kernel>);
}

void BM_Literal(benchmark::State& state) { Run(state, globewarp::ApplySphereEffectLiteral); }

// Median of five repetitions each; the literal warp takes over a second.
#define WARP_BENCHMARK(b, name, iterations) \
    b->Name(name)->Unit(benchmark::kMillisecond)->Iterations(iterations)->Repetitions(5)->ReportAggregatesOnly(true)

WARP_BENCHMARK(BENCHMARK_TEMPLATE(BM_Fast, SphereKernel::kAvx512), "Warp8000x6000/fast-avx512", 3);
WARP_BENCHMARK(BENCHMARK_TEMPLATE(BM_Fast, SphereKernel::kAvx2), "Warp8000x6000/fast-avx2", 3);
WARP_BENCHMARK(BENCHMARK_TEMPLATE(BM_Fast, SphereKernel::kBaseline), "Warp8000x6000/fast-sse2", 3);
WARP_BENCHMARK(BENCHMARK(BM_Literal), "Warp8000x6000/literal", 1);

constexpr int32_t kCallWidth = 4000, kCallHeight = 3000, kCallStride = kCallWidth * 3;

std::vector<uint8_t> CallPicture() {
    std::vector<uint8_t> p(std::size_t(kCallStride) * kCallHeight);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / kCallStride);
    return p;
}

// GlobeWarpPixels in place, as a single-threaded caller has it.
void BM_PixelsCall(benchmark::State& state) {
    std::vector<uint8_t> pixels = CallPicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GlobeWarpPixels(pixels.data(), kCallWidth, kCallHeight, kCallStride));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// GlobeWarpBand on one thread, as state.range(0) bands warped one after
// another: the bands together do the work of one call, and each band's own
// set-up (its plan among it) shows as the count grows.
void BM_BandCall(benchmark::State& state) {
    const std::vector<uint8_t> source = CallPicture();
    std::vector<uint8_t> target(source.size());
    const int32_t bands = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t band = 0; band < bands; ++band)
            benchmark::DoNotOptimize(GlobeWarpBand(source.data(), target.data(), kCallWidth, kCallHeight, kCallStride,
                                                   3, band, bands));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

BENCHMARK(BM_PixelsCall)->Name("Call4000x3000/GlobeWarpPixels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandCall)->Name("Call4000x3000/GlobeWarpBand")->ArgName("bands")->Arg(1)->Arg(120)->Arg(1000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
