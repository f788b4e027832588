// The fast evaluation of the warp: the literal result, bit for bit, without an
// arc tangent, power, sine and cosine for every pixel.
//
// Why the result is exact
// -----------------------
// The literal steps for a pixel inside the circle are, with dx, dy, d, q, n, θ
// single and everything else double:
//   n  = single(pow(q, 0.5) * R)
//   sx = trunc(cos(θ) * n + cx),  sy = trunc(sin(θ) * n + cy),
//   θ  = single(atan2(dy, dx)).
// The fast route computes dx, s, d and q by exactly the same single steps, so
// it agrees on which pixels lie inside the circle and on q. Then:
//
// 1. n. It forms p = sqrt(q) * R in double. sqrt is correctly rounded, and the
//    math library's pow is within 1 ulp, so p and the literal pow(q, 0.5) * R
//    differ by a few double ulps. Both narrow to the same single unless p lies
//    within that distance of a tie between two singles, where the 29 bits that
//    narrowing drops read 1000...0. Any p within kTieUlps double ulps of such a
//    tie is left undecided.
//
// 2. The angle. With r = sqrt(dx² + dy²) in double (dx² and dy² are exact),
//    cos θ₀ = dx / r and sin θ₀ = dy / r for the true angle θ₀, to a few double
//    ulps. atan2 is within 1 double ulp of θ₀, and narrowing it to single moves
//    it by at most half a single ulp of |θ| ≤ π, that is 2^-23. As |cos' | and
//    |sin'| are at most 1, cos(θ) and sin(θ) lie within 2^-23 (plus double
//    ulps) of dx / r and dy / r.
//
// 3. The coordinates. The fast route forms t = cx + dx * (n / r) and likewise
//    for y. The literal coordinate before truncation lies within
//        E = n * (2^-23 + slack) + (max(cx, cy) + n + 1) * 2^-48
//    of t: the first term is step 2 scaled by n, the second covers every
//    double rounding of both evaluations. trunc is monotonic, so when
//    trunc(t - E) == trunc(t + E) the literal coordinate truncates to that same
//    integer. Otherwise the pixel is undecided.
//
// Undecided pixels (a tie for n, a coordinate within E of a whole number, the
// centre, where r = 0) take the literal path. On a large photo that is about
// one pixel in a thousand.
//
// Symmetry. With width and height below 2^24, dx and dy are exact, and the
// pixels (x, y), (width - x, y), (x, height - y) and (width - x, height - y)
// have dx and dy equal up to sign. They share s, d, q, n, r and n / r, and
// differ only in the signs in t. So the work above is done once for each
// "key" pixel with dx <= 0 and dy <= 0, and the four coordinates follow from
// it. Rows are visited only over the span of x that lies inside the circle,
// found with the exact inside test at its ends (d grows with |dx|, so the
// inside of a row is one run).

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "effect/sphere_effect.h"

namespace globewarp {
namespace {

constexpr int32_t kUndecided = INT32_MIN; // also what an out-of-range or NaN truncation gives
constexpr int32_t kExactFloatLimit = 1 << 24;
constexpr int32_t kTieUlps = 64;
constexpr double kAngleBound = 0x1.004p-23;   // 2^-23 with room for the double ulps of step 2
constexpr double kRoundingBound = 0x1p-48;     // every double rounding of t, both evaluations

struct Picture {
    uint8_t* pixels;
    const uint8_t* copy;
    int32_t width, height, rowStride;
    SphereCircle circle;
};

// Copies the source of (x, y), deciding it literally when the fast route could not.
inline void MovePixel(const Picture& p, int32_t x, int32_t y, int32_t sx, int32_t sy) {
    if (sx == kUndecided || sy == kUndecided) {
        if (!SphereSource(p.circle, p.width, p.height, x, y, &sx, &sy)) return;
    } else if (uint32_t(sx) >= uint32_t(p.width) || uint32_t(sy) >= uint32_t(p.height)) {
        return; // the source lies outside the picture: the pixel keeps its colour
    }
    std::memcpy(p.pixels + std::size_t(y) * std::size_t(p.rowStride) + std::size_t(x) * 3,
                p.copy + std::size_t(sy) * std::size_t(p.rowStride) + std::size_t(sx) * 3, 3);
}

// All-ones in each double lane whose value lies within kTieUlps of a tie
// between two singles. The dropped bits all sit in the lane's low 32-bit word.
inline __m128d NearSingleTie(__m128d p) {
    const __m128i dropped = _mm_and_si128(_mm_castpd_si128(p), _mm_set1_epi32(0x1FFFFFFF));
    const __m128i offset = _mm_sub_epi32(dropped, _mm_set1_epi32((1 << 28) - kTieUlps));
    const __m128i tie = _mm_and_si128(_mm_cmpgt_epi32(offset, _mm_set1_epi32(-1)),
                                      _mm_cmplt_epi32(offset, _mm_set1_epi32(2 * kTieUlps + 1)));
    return _mm_castsi128_pd(_mm_shuffle_epi32(tie, _MM_SHUFFLE(2, 2, 0, 0)));
}

// trunc(t) when trunc(t - e) == trunc(t + e); kUndecided otherwise (NaN too).
inline __m128i DecideTruncation(__m128d t, __m128d e) {
    const __m128i lo = _mm_cvttpd_epi32(_mm_sub_pd(t, e));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(t, e));
    const __m128i same = _mm_cmpeq_epi32(lo, hi);
    return _mm_or_si128(_mm_and_si128(same, lo), _mm_andnot_si128(same, _mm_set1_epi32(kUndecided)));
}

// Per-row constants of the key row.
struct KeyRow {
    float dy, dy2;
    __m128 cx, dy2s, radius;
    __m128d cxd, cyd, dyd, dy2d, radiusd, angle, roundingBase, rounding;
};

KeyRow MakeKeyRow(const SphereCircle& c, float dy) {
    KeyRow k;
    k.dy = dy;
    k.dy2 = dy * dy;
    k.cx = _mm_set1_ps(c.cx);
    k.dy2s = _mm_set1_ps(k.dy2);
    k.radius = _mm_set1_ps(c.radius);
    k.cxd = _mm_set1_pd(double(c.cx));
    k.cyd = _mm_set1_pd(double(c.cy));
    k.dyd = _mm_set1_pd(double(dy));
    k.dy2d = _mm_set1_pd(double(dy) * double(dy));
    k.radiusd = _mm_set1_pd(double(c.radius));
    k.angle = _mm_set1_pd(kAngleBound);
    k.roundingBase = _mm_set1_pd(double(c.cx > c.cy ? c.cx : c.cy) + 1.0);
    k.rounding = _mm_set1_pd(kRoundingBound);
    return k;
}

// The four coordinates, decided or not, of two keys: the x of the key column
// and of its mirror, the y of the key row and of its mirror.
struct TwoKeys {
    __m128i keyX, mirrorX, keyY, mirrorY;
};

// dx and s hold the keys' single-precision dx and s in their two low lanes.
inline TwoKeys SolveTwoKeys(const KeyRow& k, __m128 dx, __m128 s) {
    const __m128 d = _mm_cvtpd_ps(_mm_sqrt_pd(_mm_cvtps_pd(s)));
    const __m128 q = _mm_div_ps(d, k.radius);
    const __m128d p = _mm_mul_pd(_mm_sqrt_pd(_mm_cvtps_pd(q)), k.radiusd);
    const __m128d n = _mm_cvtps_pd(_mm_cvtpd_ps(p));
    const __m128d dxd = _mm_cvtps_pd(dx);
    const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dxd, dxd), k.dy2d));
    // A tie for n poisons the factor: all-ones is a NaN, which truncates to kUndecided.
    const __m128d factor = _mm_or_pd(_mm_div_pd(n, r), NearSingleTie(p));
    const __m128d e = _mm_add_pd(_mm_mul_pd(n, k.angle), _mm_mul_pd(_mm_add_pd(k.roundingBase, n), k.rounding));
    const __m128d u = _mm_mul_pd(dxd, factor);
    const __m128d v = _mm_mul_pd(k.dyd, factor);
    return {DecideTruncation(_mm_add_pd(k.cxd, u), e), DecideTruncation(_mm_sub_pd(k.cxd, u), e),
            DecideTruncation(_mm_add_pd(k.cyd, v), e), DecideTruncation(_mm_sub_pd(k.cyd, v), e)};
}

// Stores the two low lanes of each of low and high, in that order.
inline void StoreTwo(int32_t* out, __m128i low, __m128i high) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2), high);
}

// The leftmost x of row dy inside the circle, given that xLast (the column
// nearest the centre with dx <= 0) is inside.
int32_t FirstInside(const SphereCircle& c, float dy, int32_t xLast) {
    const double reach = double(c.radius) * c.radius - double(dy) * dy;
    int32_t x = int32_t(std::ceil(double(c.cx) - std::sqrt(reach > 0 ? reach : 0)));
    x = x < 0 ? 0 : (x > xLast ? xLast : x);
    const float dy2 = dy * dy;
    while (x > 0 && InsideCircle(c, x - 1, dy2)) --x;
    while (!InsideCircle(c, x, dy2)) ++x;
    return x;
}

// Warps key row y and its mirror row: every pixel of both inside the circle.
void WarpKeyRow(const Picture& pic, int32_t y) {
    const SphereCircle& c = pic.circle;
    const float dy = float(y) - c.cy;
    const int32_t yMirror = pic.height - y;
    const bool hasMirrorRow = dy < 0 && yMirror < pic.height;
    const int32_t xLast = pic.width / 2 < pic.width - 1 ? pic.width / 2 : pic.width - 1;
    if (!InsideCircle(c, xLast, dy * dy)) return;
    const int32_t xFirst = FirstInside(c, dy, xLast);
    const KeyRow k = MakeKeyRow(c, dy);

    for (int32_t x0 = xFirst; x0 <= xLast; x0 += 4) {
        // Four keys a round; those past xLast are computed and ignored.
        const __m128 xs = _mm_cvtepi32_ps(_mm_setr_epi32(x0, x0 + 1, x0 + 2, x0 + 3));
        const __m128 dx = _mm_sub_ps(xs, k.cx);
        const __m128 s = _mm_add_ps(_mm_mul_ps(dx, dx), k.dy2s);
        const TwoKeys low = SolveTwoKeys(k, dx, s);
        const TwoKeys high = SolveTwoKeys(k, _mm_movehl_ps(dx, dx), _mm_movehl_ps(s, s));
        int32_t keyX[4], mirrorX[4], keyY[4], mirrorY[4];
        StoreTwo(keyX, low.keyX, high.keyX);
        StoreTwo(mirrorX, low.mirrorX, high.mirrorX);
        StoreTwo(keyY, low.keyY, high.keyY);
        StoreTwo(mirrorY, low.mirrorY, high.mirrorY);

        const int32_t count = xLast - x0 + 1 < 4 ? xLast - x0 + 1 : 4;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t x = x0 + i;
            const int32_t mx = pic.width - x;
            const bool hasMirrorColumn = float(x) < c.cx && mx < pic.width;
            MovePixel(pic, x, y, keyX[i], keyY[i]);
            if (hasMirrorColumn) MovePixel(pic, mx, y, mirrorX[i], keyY[i]);
            if (hasMirrorRow) {
                MovePixel(pic, x, yMirror, keyX[i], mirrorY[i]);
                if (hasMirrorColumn) MovePixel(pic, mx, yMirror, mirrorX[i], mirrorY[i]);
            }
        }
    }
}

void WarpRowsFast(uint8_t* pixels, const uint8_t* copy, int32_t width, int32_t height, int32_t rowStride) {
    const Picture pic{pixels, copy, width, height, rowStride, CircleOf(width, height)};
    // Key rows have dy <= 0: y up to height / 2.
    const int32_t yLast = height / 2 < height - 1 ? height / 2 : height - 1;
    for (int32_t y = 0; y <= yLast; ++y) WarpKeyRow(pic, y);
}

} // namespace

bool ApplySphereEffect(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    // Beyond 2^24, float(x) and the centre are no longer exact and the
    // symmetry fails: such pictures take the literal path.
    if (width > kExactFloatLimit || height > kExactFloatLimit)
        return ApplySphereEffectLiteral(pixels, width, height, rowStride);
    return WithWorkingCopy(pixels, width, height, rowStride, WarpRowsFast);
}

} // namespace globewarp
