// One picture shared among a caller's threads by the band call: BANDS bands
// taken in turn by THREADS threads started for each warp, against the whole
// picture as one band on one thread; and how evenly the plan shares the
// work, as the slowest band's time over the mean of BANDS bands warped one
// after another on one thread. Prints medians of ROUNDS warps, and checks
// that the bands give the one band's bytes.
//
//   bands-timing WIDTH HEIGHT THREADS BANDS [ROUNDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <globewarp/globe_warp.h>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of one warp of source into target in bands, on threads.
double WarpOnce(const std::vector<uint8_t>& source, std::vector<uint8_t>& target, int32_t width, int32_t height,
                int threads, int bands) {
    std::atomic<int> next{0};
    const auto start = Clock::now();
    auto work = [&] {
        for (int band; (band = next.fetch_add(1)) < bands;)
            GlobeWarpBand(source.data(), target.data(), width, height, width * 3, 3, band, bands);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return MillisecondsSince(start);
}

// The slowest band's time over the mean, the bands warped in turn on one thread.
double Spread(const std::vector<uint8_t>& source, std::vector<uint8_t>& target, int32_t width, int32_t height,
              int bands) {
    double slowest = 0, total = 0;
    for (int band = 0; band < bands; ++band) {
        const auto start = Clock::now();
        GlobeWarpBand(source.data(), target.data(), width, height, width * 3, 3, band, bands);
        const double ms = MillisecondsSince(start);
        slowest = std::max(slowest, ms);
        total += ms;
    }
    return slowest / (total / bands);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: bands-timing WIDTH HEIGHT THREADS BANDS [ROUNDS]\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]), bands = std::atoi(argv[4]), rounds = argc == 6 ? std::atoi(argv[5]) : 9;
    if (width < 1 || height < 1 || threads < 1 || bands < 1 || rounds < 1) return 2;
    std::vector<uint8_t> source(std::size_t(width) * 3 * std::size_t(height));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + i / 4096);
    std::vector<uint8_t> whole(source.size()), inBands(source.size());
    std::vector<double> one, shared, spread;
    for (int round = 0; round < rounds; ++round) {
        one.push_back(WarpOnce(source, whole, width, height, 1, 1));
        shared.push_back(WarpOnce(source, inBands, width, height, threads, bands));
        spread.push_back(Spread(source, inBands, width, height, bands));
    }
    const bool same = whole == inBands;
    std::printf("%d x %d: one band on one thread %.2f ms; %d bands on %d threads %.2f ms (%.2f times as fast); "
                "slowest band %.2f times the mean%s\n",
                width, height, Median(one), bands, threads, Median(shared), Median(one) / Median(shared),
                Median(spread), same ? "" : " (THE BYTES DIFFER)");
    return same ? 0 : 1;
}
