// The map calls on one thread, 8000 x 6000 pictures of 3-byte pixels (144
// MB): the map's warp against GlobeWarpPixels and the band call, and what
// making the map costs; the map's size is each run's MapBytes counter.
// Run: build-bench/bench/map-benchmark  (see bench/README.md)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"

namespace {

constexpr int32_t kWidth = 8000, kHeight = 6000, kStride = kWidth * 3;

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> p(std::size_t(kStride) * kHeight);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / kStride);
    return p;
}

std::vector<uint8_t> Map() {
    size_t size = 0;
    GlobeWarpMapSize(kWidth, kHeight, &size);
    std::vector<uint8_t> map(size);
    GlobeWarpMakeMap(kWidth, kHeight, map.data(), map.size());
    return map;
}

void BM_Pixels(benchmark::State& state) {
    std::vector<uint8_t> pixels = Picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GlobeWarpPixels(pixels.data(), kWidth, kHeight, kStride));
        benchmark::ClobberMemory();
    }
}

// The fast route with its narrowest x86 kernel, which a processor without
// AVX2 takes.
void BM_PixelsSse2(benchmark::State& state) {
    std::vector<uint8_t> pixels = Picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(globewarp::ApplySphereEffectUsing(globewarp::SphereKernel::kBaseline, pixels.data(),
                                                                   kWidth, kHeight, kStride));
        benchmark::ClobberMemory();
    }
}

void BM_Band(benchmark::State& state) {
    const std::vector<uint8_t> source = Picture();
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(GlobeWarpBand(source.data(), target.data(), kWidth, kHeight, kStride, 3, 0, 1));
        benchmark::ClobberMemory();
    }
}

void BM_ApplyMap(benchmark::State& state) {
    const std::vector<uint8_t> source = Picture(), map = Map();
    std::vector<uint8_t> target(source.size());
    const int32_t bands = int32_t(state.range(0));
    for (auto _ : state) {
        for (int32_t band = 0; band < bands; ++band)
            benchmark::DoNotOptimize(GlobeWarpApplyMap(map.data(), map.size(), source.data(), target.data(), kWidth,
                                                       kHeight, kStride, 3, band, bands));
        benchmark::ClobberMemory();
    }
    state.counters["MapBytes"] = double(map.size());
}

void BM_MakeMap(benchmark::State& state) {
    size_t size = 0;
    GlobeWarpMapSize(kWidth, kHeight, &size);
    std::vector<uint8_t> map(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GlobeWarpMakeMap(kWidth, kHeight, map.data(), map.size()));
        benchmark::ClobberMemory();
    }
    state.counters["MapBytes"] = double(size);
}

void BM_MapSize(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(GlobeWarpMapSize(kWidth, kHeight, &size));
}

#define MAP_BENCHMARK(b, name) \
    b->Name(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

MAP_BENCHMARK(BENCHMARK(BM_Pixels), "Map8000x6000/GlobeWarpPixels");
MAP_BENCHMARK(BENCHMARK(BM_PixelsSse2), "Map8000x6000/GlobeWarpPixels-sse2");
MAP_BENCHMARK(BENCHMARK(BM_Band), "Map8000x6000/GlobeWarpBand");
MAP_BENCHMARK(BENCHMARK(BM_ApplyMap)->ArgName("bands")->Arg(1)->Arg(120), "Map8000x6000/GlobeWarpApplyMap");
MAP_BENCHMARK(BENCHMARK(BM_MakeMap), "Map8000x6000/GlobeWarpMakeMap");
BENCHMARK(BM_MapSize)->Name("Map8000x6000/GlobeWarpMapSize")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
