// The warp alone, fast and literal, on a 24-bit 8000 x 6000 picture (144 MB).
// Run: build-bench/bench/warp-benchmark  (see bench/README.md)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "effect/sphere_effect.h"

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

template <bool (*Warp)(uint8_t*, int32_t, int32_t, int32_t)>
void BM_Warp(benchmark::State& state) {
    std::vector<uint8_t>& pixels = Picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Warp(pixels.data(), kWidth, kHeight, kStride));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

BENCHMARK_TEMPLATE(BM_Warp, globewarp::ApplySphereEffect)
    ->Name("Warp8000x6000/fast")->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Warp, globewarp::ApplySphereEffectLiteral)
    ->Name("Warp8000x6000/literal")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
