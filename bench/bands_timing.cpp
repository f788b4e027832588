// One picture shared among a caller's threads by the band calls: bands of
// rows (GlobeWarpRows) against bands of key rows with their mirror rows
// (GlobeWarpRowPairs), as many bands of each, the middle's first, taken in
// turn by THREADS threads started for each warp. Prints the median of ROUNDS
// warps of each, and checks that the two give the same bytes.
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

// Milliseconds of one warp of source into target in bands of rows, or of key rows with pairs.
double WarpOnce(const std::vector<uint8_t>& source, std::vector<uint8_t>& target, int32_t width, int32_t height,
                int threads, int bands, bool pairs) {
    const int32_t rows = pairs ? height / 2 + 1 : height;
    const int32_t bandRows = (rows + bands - 1) / bands;
    std::atomic<int> next{0};
    const auto start = Clock::now();
    auto work = [&] {
        for (int band; (band = next.fetch_add(1)) < bands;) {
            const int32_t end = rows - band * bandRows, first = std::max(0, end - bandRows);
            if (end <= first) continue;
            if (pairs)
                GlobeWarpRowPairs(source.data(), target.data(), width, height, width * 3, 3, first, end - first);
            else
                GlobeWarpRows(source.data(), target.data(), width, height, width * 3, 3, first, end - first);
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    std::vector<uint8_t> byRows(source.size()), byPairs(source.size());
    std::vector<double> rows, pairs;
    for (int round = 0; round < rounds; ++round) {
        rows.push_back(WarpOnce(source, byRows, width, height, threads, bands, false));
        pairs.push_back(WarpOnce(source, byPairs, width, height, threads, bands, true));
    }
    std::printf("%d x %d, %d threads, %d bands: rows %.2f ms, key rows with pairs %.2f ms%s\n", width, height,
                threads, bands, Median(rows), Median(pairs), byRows == byPairs ? "" : " (THE BYTES DIFFER)");
    return byRows == byPairs ? 0 : 1;
}
