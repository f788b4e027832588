// Finds the pictures where the fast route's guard against a tie for n
// (PoisonNearTie, effect/sphere_core.h) changes bytes: where, without it, a
// key's n would be narrowed the other way from the literal one and the
// coordinates taken from it decided into another source than the literal
// steps give. Not a test: it wrote the table of SphereFastNearTieTest
// (tests/sphere_fast_test.cpp), and is run again when the fast route's
// arithmetic changes, or on another processor (whose _mm_rsqrt_ps estimate
// may differ):
//   near-tie-search 2 9000 > near-ties.txt
// Every picture whose smaller side lies in the range is searched as three
// sizes: square, and with the other side one longer either way. That covers
// every key such a side can have: the keys, their n and the fraction of
// their coordinates depend on the radius and on whether each side is odd,
// not on the longer side's length.
//
// It follows the fast route's steps (sphere_core.h) for one key at a time,
// for each set of primitives that x86-64 runs:
//   sse      the SSE2 and AVX2 kernels: _mm_rsqrt_ps, two Newton steps
//   avx512   the AVX-512 kernel: rsqrt14, two Newton steps (where the processor has it)
//   portable the exact 1 / sqrt in double
// and compares the four pixels of each key it decides with the library's
// own literal steps (SphereSource).

#include "effect/float_steps.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "effect/sphere_geometry.h"

namespace {

using globewarp::SphereCircle;

enum Set { kSse, kAvx512, kPortable, kSets };
const char* const kSetNames[kSets] = {"sse", "avx512", "portable"};

__attribute__((target("avx512f,avx512vl"))) double Rsqrt14(double a) {
    return _mm_cvtsd_f64(_mm_rsqrt14_sd(_mm_set_sd(a), _mm_set_sd(a)));
}

// The set's 1 / sqrt(a), as ReciprocalSqrt<P> gives it; af is single(a).
double ReciprocalSqrt(Set set, double a, float af) {
    double r = set == kSse      ? double(_mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(af))))
               : set == kAvx512 ? Rsqrt14(a)
                                : 1.0 / std::sqrt(a);
    if (set != kPortable)
        for (int step = 0; step < 2; ++step) r = r * (1.5 - (a * 0.5) * (r * r));
    return r;
}

constexpr int32_t kUndecided = INT32_MIN;
constexpr int32_t kTieUlps = 1 << 13;

int32_t Decide(double t, double e) {
    const double lo = t - e, hi = t + e;
    const bool inRange = lo > -2147483648.0 && hi < 2147483647.0;
    const int32_t a = inRange ? int32_t(lo) : kUndecided, b = inRange ? int32_t(hi) : kUndecided;
    return a == b ? a : kUndecided;
}

bool NearTie(double p) {
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int64_t offset = int64_t(bits & 0x1FFFFFFF) - ((int64_t(1) << 28) - kTieUlps);
    return offset >= 0 && offset <= 2 * kTieUlps;
}

std::mutex gPrinting;
std::atomic<long> gNearTies{0}, gOtherN{0}, gFound{0};

// Key (kx, y) of a picture, whose p lies near a tie: prints each of its
// pixels whose source, decided from the n that p narrows to, is not the
// literal one.
void CheckKey(Set set, int32_t width, int32_t height, const SphereCircle& c, int32_t kx, int32_t y, float dx,
              float dy, float q, double p) {
    const float literalN = float(std::pow(double(q), 0.5) * double(c.radius));
    if (float(p) == literalN) return;
    ++gOtherN;
    const double n = double(float(p)), dxd = dx, dyd = dy;
    const double r2 = dxd * dxd + dyd * dyd;
    const double factor = n * ReciprocalSqrt(set, r2, float(r2));
    const double roundingBase = double(c.cx > c.cy ? c.cx : c.cy) + 1.0;
    const double e = n * 0x1.01p-23 + (roundingBase + n) * 0x1p-48;
    const double u = dxd * factor, v = dyd * factor;
    const int32_t keyX = Decide(double(c.cx) + u, e), mirrorX = Decide(double(c.cx) - u, e);
    const int32_t keyY = Decide(double(c.cy) + v, e), mirrorY = Decide(double(c.cy) - v, e);
    const int32_t mx = width - kx, my = height - y;
    const bool mirrorColumn = float(kx) < c.cx && mx < width, mirrorRow = dy < 0 && my < height;
    const struct {
        int32_t x, y, sx, sy;
        bool exists;
    } pixels[4] = {{kx, y, keyX, keyY, true},
                   {mx, y, mirrorX, keyY, mirrorColumn},
                   {kx, my, keyX, mirrorY, mirrorRow},
                   {mx, my, mirrorX, mirrorY, mirrorColumn && mirrorRow}};
    for (const auto& px : pixels) {
        if (!px.exists || px.sx == kUndecided || px.sy == kUndecided) continue;
        const bool fastInside = uint32_t(px.sx) < uint32_t(width) && uint32_t(px.sy) < uint32_t(height);
        int32_t lx = -1, ly = -1;
        const bool literalInside = globewarp::SphereSource(c, width, height, px.x, px.y, &lx, &ly);
        if (fastInside == literalInside && (!fastInside || (lx == px.sx && ly == px.sy))) continue;
        ++gFound;
        std::lock_guard<std::mutex> lock(gPrinting);
        std::printf("%s %dx%d key row %d: pixel (%d,%d) from (%d,%d), literally from (%d,%d); n %.9g, literally %.9g\n",
                    kSetNames[set], width, height, y, px.x, px.y, px.sx, px.sy, lx, ly, double(float(p)),
                    double(literalN));
        std::fflush(stdout);
    }
}

// Every key of a picture, as the fast route visits them (sphere_fast.cpp).
void SearchPicture(int32_t width, int32_t height, bool haveAvx512) {
    const SphereCircle c = globewarp::CircleOf(width, height);
    const int32_t lastRow = height / 2 < height - 1 ? height / 2 : height - 1;
    const int32_t lastColumn = width / 2 < width - 1 ? width / 2 : width - 1;
    for (int32_t y = lastRow; y >= 0; --y) {
        const float dy = float(y) - c.cy, dy2 = dy * dy;
        if (!globewarp::InsideCircle(c, lastColumn, dy2)) break;
        int32_t x = lastColumn;
        while (x > 0 && globewarp::InsideCircle(c, x - 1, dy2)) --x;
        for (; x <= lastColumn; ++x) {
            const float dx = float(x) - c.cx;
            const float q = std::sqrt(dx * dx + dy2) / c.radius;
            for (Set set : {kSse, kAvx512, kPortable}) {
                if (set == kAvx512 && !haveAvx512) continue;
                const double p = (double(q) * ReciprocalSqrt(set, double(q), q)) * double(c.radius);
                if (!NearTie(p)) continue;
                ++gNearTies;
                CheckKey(set, width, height, c, x, y, dx, dy, q, p);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s smallest-side largest-side [threads]\n", argv[0]);
        return 2;
    }
    const int32_t from = std::atoi(argv[1]), to = std::atoi(argv[2]);
    const int threads = argc > 3 ? std::atoi(argv[3]) : int(std::thread::hardware_concurrency());
    const bool haveAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    if (!haveAvx512) std::printf("no AVX-512 here: the avx512 set is not searched\n");
    std::atomic<int32_t> next{to};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int32_t side; (side = next--) >= from;) {
                SearchPicture(side, side, haveAvx512);
                SearchPicture(side, side + 1, haveAvx512);
                SearchPicture(side + 1, side, haveAvx512);
            }
        });
    for (std::thread& t : pool) t.join();
    std::printf("sides %d .. %d: %ld keys near a tie, %ld of them with another n, %ld pixels with another source\n",
                from, to, gNearTies.load(), gOtherN.load(), gFound.load());
    return 0;
}
