// The fast evaluation of the warp: the literal result, bit for bit, without an
// arc tangent, power, sine and cosine for every pixel.
//
// Why the result is exact
// -----------------------
// The literal steps for a pixel inside the circle are, with dx, dy, d, q, n, θ
// single and everything else double:
//   d  = single(sqrt(s)),  q = d / R,  n = single(pow(q, 0.5) * R),
//   θ  = single(atan2(dy, dx)),
//   sx = trunc(cos(θ) * n + cx),  sy = trunc(sin(θ) * n + cy).
// The fast route computes dx, s and q by the same single steps, and d as the
// single square root of s, which is the same number: a square root rounded
// first to double and then to single is the correctly rounded single, since
// double carries more than twice single's precision plus two bits. So both
// agree on q and on which pixels lie inside the circle. Then:
//
// 1. n. The primitive set's reciprocal square root estimate, refined by its
//    Newton steps in double (two from the x86 estimates, within 2^-11; three
//    from NEON's, within 2^-8), gives y = 1/sqrt(q) to within 2^-42, and p = q * y * R is within 2^-41 of sqrt(q) * R, that is
//    within 2^12 double ulps. The math library's pow is within 1 ulp, so p and
//    the literal pow(q, 0.5) * R differ by less than kTieUlps = 2^13 ulps. Both
//    narrow to the same single n unless p lies that close to a tie between two
//    singles, where the 29 bits that narrowing drops read 1000...0; such a p is
//    left undecided.
//
// 2. The angle. With r² = dx² + dy² in double (dx² and dy² are exact),
//    cos θ₀ = dx / r and sin θ₀ = dy / r for the true angle θ₀. atan2 is within
//    1 double ulp of θ₀, and narrowing it to single moves it by at most half a
//    single ulp of |θ| ≤ π, that is 2^-23. As |cos'| and |sin'| are at most 1,
//    cos(θ) and sin(θ) lie within 2^-23 (plus a few double ulps) of dx / r and
//    dy / r. The fast route takes 1/r from the same estimate and Newton steps,
//    to within 2^-40.
//
// 3. The coordinates. The fast route forms t = cx + dx * (n / r) and likewise
//    for y. The literal coordinate before truncation lies within
//        E = n * (2^-23 + 2^-31) + (max(cx, cy) + n + 1) * 2^-48
//    of t: the first term is step 2 scaled by n, with room for the error of
//    1/r; the second covers every double rounding of both evaluations. trunc
//    is monotonic, so when trunc(t - E) == trunc(t + E) the literal coordinate
//    truncates to that same integer. Otherwise the pixel is undecided.
//
// These steps are written once, in sphere_core.h, over a small set of
// primitives per instruction set (SSE2, AVX2, AVX-512, NEON, and a portable
// set for any other processor); which property of the primitives each step
// relies on is listed there.
//
// Undecided pixels (a tie for n, a coordinate within E of a whole number, the
// centre, where r = 0) take the literal path: about one pixel in 600 of an
// 8000 x 6000 picture.
//
// Symmetry. With width and height below 2^24, dx and dy are exact, and the
// pixels (x, y), (width - x, y), (x, height - y) and (width - x, height - y)
// have dx and dy equal up to sign. They share s, d, q, n, r and n / r, and
// differ only in the signs in t. So the work above is done once for each
// "key" pixel with dx <= 0 and dy <= 0, and the four coordinates follow from
// it. Rows are visited only over the span of x that lies inside the circle,
// found with the exact inside test at its ends (d grows with |dx|, so the
// inside of a row is one run).
//
// Where sources lie. Every step above rounds n and d by at most a few single
// ulps, so n >= r * (1 - 2^-21). A pixel's literal y before truncation is
// therefore within |dy| * 2^-21 + E of cy + dy * n / r, which lies at least
// |dy| farther out than the pixel. With |dy| < R <= 2^14 (no picture whose
// pixels fit 2^31 bytes has a larger radius) that slack is below 0.01, so the
// source of a pixel in upper row y lies in a row <= y, and the source of one
// in lower row h - y in a row >= h - y - 1. Warping rows from the centre
// outward into buffers, and writing each pair of rows back only after the
// next pair is done, every source is read while its row still holds its
// original colours, and no copy of the picture is needed. The same bound lets
// a caller warp out of place from the outside in (WarpSphereRowPair): a pair
// needs only the rows farther out than itself, so a file can be read from
// both ends inward and warped as it comes.
//
// Bands out of place (WarpSphereBand). With an unchanged source every pair can
// be warped in any order, straight into the target: a band takes each key row
// whose key row or mirror row lies in it, writes the rows of the pair that lie
// in the band where they belong, leaves the mirror row uncomputed when it lies
// outside, and puts a key row that lies outside into a scratch row. Bands on
// different threads share nothing but the source they read.

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#  define GLOBEWARP_HAVE_SSE2 1
#endif

#include "effect/float_steps.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "effect/sphere_core.h"
#include "effect/sphere_fast_internal.h"
#include "effect/dsp/portable.h"
#if defined(GLOBEWARP_HAVE_SSE2)
#  include "effect/dsp/sse2.h"
#elif defined(__aarch64__)
#  define GLOBEWARP_HAVE_NEON 1
#  include "effect/dsp/neon.h"
#elif defined(__wasm_simd128__)
#  define GLOBEWARP_HAVE_WASM_SIMD128 1
#  include "effect/dsp/wasm_simd128.h"
#endif

namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE {
namespace {

Picture PictureOf(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride, int32_t pixelSize) {
    Picture pic{};
    pic.pixels = pixels;
    pic.width = width;
    pic.height = height;
    pic.rowStride = rowStride;
    pic.pixelSize = pixelSize;
    pic.circle = CircleOf(width, height);
    return pic;
}

// What the tests' build counts; nothing in the library's own.
void CountKeys([[maybe_unused]] const Picture& pic, [[maybe_unused]] SphereKernel kernel,
               [[maybe_unused]] int64_t keys) {
#if defined(GLOBEWARP_COUNT_WORK)
    if (pic.counts != nullptr) pic.counts->keys[int(kernel)] += keys;
#endif
}

void CountLiteralPixel([[maybe_unused]] const Picture& pic) {
#if defined(GLOBEWARP_COUNT_WORK)
    if (pic.counts != nullptr) ++pic.counts->literalPixels;
#endif
}

void CountLiteralPicture([[maybe_unused]] const Picture& pic) {
#if defined(GLOBEWARP_COUNT_WORK)
    if (pic.counts != nullptr) pic.counts->literalPicture = true;
#endif
}

// Copies the pixel at (sx, sy) of the picture to x of the row out: kPixelSize
// bytes, or the picture's pixel size when kPixelSize is 0.
template <int32_t kPixelSize>
inline void CopyPixel(const Picture& p, uint8_t* out, int32_t x, int32_t sx, int32_t sy) {
    const std::size_t size = kPixelSize != 0 ? std::size_t(kPixelSize) : std::size_t(p.pixelSize);
    const uint8_t* source = p.pixels + std::ptrdiff_t(sy) * p.rowStride + std::ptrdiff_t(sx) * std::ptrdiff_t(size);
    std::memcpy(out + std::size_t(x) * size, source, size);
}

} // namespace

void MoveLiterally(const Picture& pic, uint8_t* out, int32_t x, int32_t y) {
    CountLiteralPixel(pic);
    int32_t sx, sy;
    if (!SphereSource(pic.circle, pic.width, pic.height, x, y, &sx, &sy)) return;
    CopyPixel<0>(pic, out, x, sx, sy);
}

namespace {

constexpr int32_t kExactFloatLimit = 1 << 24;
constexpr float kLargestRadius = 1 << 14;

// The source of (x, y) from the fast route's coordinates *sx, *sy, decided
// literally when it could not; false when the pixel keeps its colour (a
// source outside the picture, or none).
inline bool DecidedSource(const Picture& p, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
    if (*sx == kUndecided || *sy == kUndecided) {
        CountLiteralPixel(p);
        return SphereSource(p.circle, p.width, p.height, x, y, sx, sy);
    }
    return uint32_t(*sx) < uint32_t(p.width) && uint32_t(*sy) < uint32_t(p.height);
}

// Copies the source of (x, y), deciding it literally when the fast route could not.
template <int32_t kPixelSize>
inline void MovePixel(const Picture& p, uint8_t* out, int32_t x, int32_t y, int32_t sx, int32_t sy) {
    if (DecidedSource(p, x, y, &sx, &sy)) CopyPixel<kPixelSize>(p, out, x, sx, sy);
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

// Coordinates of a run of keys, solved ahead of the moves that use them so
// that the arithmetic of neighbouring keys overlaps.
constexpr int32_t kBlockKeys = kSphereKeysAtOnce;
struct KeyBlock {
    int32_t keyX[kBlockKeys], mirrorX[kBlockKeys], keyY[kBlockKeys], mirrorY[kBlockKeys];
};

// Solves keys x0 .. x0 + count - 1 (count a multiple of P::kKeys, at most kBlockKeys).
template <class P>
void SolveBlock(const CoreRow<P>& k, int32_t x0, int32_t count, KeyBlock* b) {
    for (int32_t i = 0; i < count; i += P::kKeys) {
        const CoreCoordinates<P> c = SolveKeys<P>(k, x0 + i);
        P::Store(b->keyX + i, c.keyX);
        P::Store(b->mirrorX + i, c.mirrorX);
        P::Store(b->keyY + i, c.keyY);
        P::Store(b->mirrorY + i, c.mirrorY);
    }
}

// Warps keys span.xFirst .. span.xLast of a key row with the primitives P,
// moving each key's four pixels one by one; kPixelSize as for CopyPixel.
template <class P, int32_t kPixelSize>
void WarpKeysWith(const Picture& pic, const KeyRowSpan& span) {
    static_assert(kBlockKeys % P::kKeys == 0);
    const CoreRow<P> k = MakeCoreRow<P>(pic.circle, span.dy);
    KeyBlock b;
    for (int32_t x0 = span.xFirst; x0 <= span.xLast; x0 += kBlockKeys) {
        const int32_t count = span.xLast - x0 + 1 < kBlockKeys ? span.xLast - x0 + 1 : kBlockKeys;
        // Keys past xLast, up to a whole step, are solved and ignored.
        SolveBlock<P>(k, x0, (count + P::kKeys - 1) / P::kKeys * P::kKeys, &b);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t kx = x0 + i;
            const int32_t mx = SphereMirrorColumn(pic.width, kx);
            const bool hasMirrorColumn = mx >= 0;
            MovePixel<kPixelSize>(pic, span.keyOut, kx, span.y, b.keyX[i], b.keyY[i]);
            if (hasMirrorColumn) MovePixel<kPixelSize>(pic, span.keyOut, mx, span.y, b.mirrorX[i], b.keyY[i]);
            if (span.hasMirrorRow) {
                MovePixel<kPixelSize>(pic, span.mirrorOut, kx, span.mirrorY, b.keyX[i], b.mirrorY[i]);
                if (hasMirrorColumn)
                    MovePixel<kPixelSize>(pic, span.mirrorOut, mx, span.mirrorY, b.mirrorX[i], b.mirrorY[i]);
            }
        }
    }
}

using WarpKeysBulk = int32_t (*)(const Picture&, const KeyRowSpan&);
using WarpKeysTail = void (*)(const Picture&, const KeyRowSpan&);

// The kernels a row goes through, widest first: each takes the keys from
// span.xFirst on in whole runs and returns where it stopped; the tail, the
// processor's baseline primitives, finishes the row.
struct KernelChain {
    WarpKeysBulk steps[2];
    int count;
    WarpKeysTail tail;
    SphereKernel stepKernels[2], tailKernel; // for the tests' counts
};

#if defined(GLOBEWARP_HAVE_SSE2)
using BaselinePrimitives = Sse2Primitives;
#elif defined(GLOBEWARP_HAVE_NEON)
using BaselinePrimitives = NeonPrimitives;
#elif defined(GLOBEWARP_HAVE_WASM_SIMD128)
using BaselinePrimitives = WasmSimd128Primitives;
#else
using BaselinePrimitives = PortablePrimitives;
#endif

// The tail for the picture's pixels: 3 bytes, the size the route is made
// for, copied as a constant; any other size as the picture says.
template <class P>
WarpKeysTail TailFor(const Picture& pic) {
    return pic.pixelSize == 3 ? WarpKeysWith<P, 3> : WarpKeysWith<P, 0>;
}

#if defined(GLOBEWARP_HAVE_AVX2_KERNEL) || defined(GLOBEWARP_HAVE_WASM_SIMD128)
// The wide kernels gather 3-byte pixels as 4-byte words at 32-bit offsets
// from the start of the pixels. So they take only pictures of 3-byte pixels
// whose every offset fits (rowStride * height <= INT32_MAX, which a block
// given by its stride need not meet), and whose last pixel, the only one
// whose fourth byte could lie past the rows, is too far out to be a source:
// with a radius of 16 or more it is.
bool WideKernelsFit(const Picture& pic) {
    return pic.pixelSize == 3 && int64_t(std::abs(pic.rowStride)) * pic.height <= INT32_MAX && pic.circle.radius >= 16;
}
#endif

KernelChain ChainFor(SphereKernel kernel, const Picture& pic) {
    if (kernel == SphereKernel::kPortable)
        return {{nullptr, nullptr}, 0, TailFor<PortablePrimitives>(pic), {}, SphereKernel::kPortable};
    KernelChain chain{{nullptr, nullptr}, 0, TailFor<BaselinePrimitives>(pic), {}, SphereKernel::kBaseline};
#if defined(GLOBEWARP_HAVE_AVX2_KERNEL)
    if (!WideKernelsFit(pic)) return chain;
    if (kernel == SphereKernel::kAvx512) {
        chain.steps[chain.count] = WarpKeysAvx512;
        chain.stepKernels[chain.count++] = SphereKernel::kAvx512;
    }
    if (kernel == SphereKernel::kAvx512 || kernel == SphereKernel::kAvx2) {
        chain.steps[chain.count] = WarpKeysAvx2;
        chain.stepKernels[chain.count++] = SphereKernel::kAvx2;
    }
#endif
#if defined(GLOBEWARP_HAVE_WASM_SIMD128)
    if (!WideKernelsFit(pic)) return chain;
    chain.steps[chain.count] = WarpKeysWasmSimd128;
    chain.stepKernels[chain.count++] = SphereKernel::kBaseline;
#endif
    return chain;
}

// A key row and its mirror row, warped into row buffers. Only the bytes of
// the columns that lie inside the circle are read and changed.
struct RowPair {
    int32_t y, mirrorY;
    bool hasMirrorRow;
    float dy;
    int32_t xFirst, xLast;
    std::size_t begin, end;
    uint8_t* key;
    uint8_t* mirror;
};

// Key rows have dy <= 0: y up to height / 2; key columns x up to width / 2.
int32_t LastKeyRow(int32_t height) { return height / 2 < height - 1 ? height / 2 : height - 1; }
int32_t LastKeyColumn(int32_t width) { return width / 2 < width - 1 ? width / 2 : width - 1; }

// The first key of key row y inside the circle; false when no pixel of the
// row lies inside, and then none of the rows farther out.
bool FirstKeyOf(const Picture& pic, int32_t y, int32_t* xFirst) {
    const float dy = float(y) - pic.circle.cy;
    const int32_t xLast = LastKeyColumn(pic.width);
    // The key nearest the centre is outside: so is every key of this row.
    if (!InsideCircle(pic.circle, xLast, dy * dy)) return false;
    *xFirst = FirstInside(pic.circle, dy, xLast);
    return true;
}

// The pair of key row y, with the buffers key and mirror; false when no pixel
// of the row lies inside the circle, and then none of the rows farther out.
bool PairOf(const Picture& pic, int32_t y, uint8_t* key, uint8_t* mirror, RowPair* pair) {
    int32_t xFirst;
    if (!FirstKeyOf(pic, y, &xFirst)) return false;
    const float dy = float(y) - pic.circle.cy;
    const int32_t xLast = LastKeyColumn(pic.width);
    const int32_t mirrorY = pic.height - y;
    const int32_t xEnd = pic.width - xFirst + 1 < pic.width ? pic.width - xFirst + 1 : pic.width; // past the last mirror column
    const std::size_t pixelSize = std::size_t(pic.pixelSize);
    *pair = {y, mirrorY, dy < 0 && mirrorY < pic.height, dy, xFirst, xLast, std::size_t(xFirst) * pixelSize,
             std::size_t(xEnd) * pixelSize, key, mirror};
    return true;
}

// Where row y starts; a band's rows may run downward in memory (a negative
// stride), an in-place picture's run upward.
uint8_t* RowStart(uint8_t* pixels, const Picture& pic, int32_t y) { return pixels + std::ptrdiff_t(y) * pic.rowStride; }

void LoadPair(const Picture& pic, const RowPair& p) {
    const uint8_t* pixels = pic.pixels;
    std::memcpy(p.key + p.begin, pixels + std::size_t(p.y) * std::size_t(pic.rowStride) + p.begin, p.end - p.begin);
    if (p.hasMirrorRow)
        std::memcpy(p.mirror + p.begin, pixels + std::size_t(p.mirrorY) * std::size_t(pic.rowStride) + p.begin,
                    p.end - p.begin);
}

void StorePair(uint8_t* pixels, const Picture& pic, const RowPair& p) {
    std::memcpy(RowStart(pixels, pic, p.y) + p.begin, p.key + p.begin, p.end - p.begin);
    if (p.hasMirrorRow) std::memcpy(RowStart(pixels, pic, p.mirrorY) + p.begin, p.mirror + p.begin, p.end - p.begin);
}

// Warps the keys of a pair whose buffers hold the rows' colours over the
// pair's columns.
void WarpPair(const Picture& pic, const KernelChain& chain, const RowPair& pair) {
    KeyRowSpan span{pair.y, pair.mirrorY, pair.hasMirrorRow, pair.dy, pair.xFirst, pair.xLast, pair.key, pair.mirror};
    for (int i = 0; i < chain.count; ++i) {
        const int32_t from = span.xFirst;
        span.xFirst = chain.steps[i](pic, span);
        CountKeys(pic, chain.stepKernels[i], span.xFirst - from);
    }
    CountKeys(pic, chain.tailKernel, span.xLast - span.xFirst + 1);
    chain.tail(pic, span);
}

// Warps key rows from the centre outward. The sources of key row y all lie in
// rows <= y, and those of its mirror row h - y in rows >= h - y - 1 (see the
// bound above), so while a pair is warped the pixels still hold every source
// unchanged: the pair's own rows go to buffers, and each pair is written back
// only after the next one is done, since that one's mirror row reads the row
// just above it. pic reads pixels. Returns false when the buffers cannot be had.
bool WarpRows(uint8_t* pixels, const Picture& pic, const KernelChain& chain) {
    const std::size_t rowBytes = std::size_t(pic.rowStride);
    // Four rows of up to 2^31 bytes need not fit a 32-bit size.
    if (rowBytes > SIZE_MAX / 4) return false;
    uint8_t* buffers = static_cast<uint8_t*>(std::malloc(4 * rowBytes));
    if (buffers == nullptr) return false;
    RowPair pending{};
    bool hasPending = false;
    for (int32_t y = LastKeyRow(pic.height), slot = 0; y >= 0; --y, slot ^= 1) {
        uint8_t* key = buffers + std::size_t(2 * slot) * rowBytes;
        RowPair pair;
        if (!PairOf(pic, y, key, key + rowBytes, &pair)) break;
        LoadPair(pic, pair);
        WarpPair(pic, chain, pair);
        if (hasPending) StorePair(pixels, pic, pending);
        pending = pair;
        hasPending = true;
    }
    if (hasPending) StorePair(pixels, pic, pending);
    std::free(buffers);
    return true;
}

// With a side of 1 (or 0) no pixel lies strictly inside the circle. Beyond
// 2^24, float(x) and the centre are no longer exact and the symmetry fails;
// beyond a radius of 2^14 the bound on where sources lie does. Such pictures
// (no picture of under 2^31 bytes has the second) take the literal path.
bool TakesLiteralPath(int32_t width, int32_t height) {
    return width > kExactFloatLimit || height > kExactFloatLimit || CircleOf(width, height).radius > kLargestRadius;
}

bool WarpInPlace(uint8_t* pixels, const Picture& pic, SphereKernel kernel) {
    if (pic.width <= 1 || pic.height <= 1) return true;
    if (TakesLiteralPath(pic.width, pic.height)) {
        CountLiteralPicture(pic);
        return ApplySphereEffectLiteral(pixels, pic.width, pic.height, pic.rowStride);
    }
    return WarpRows(pixels, pic, ChainFor(kernel, pic));
}

// The rows first .. last of a target laid out like the picture, and for a
// band of key rows taken with their mirror rows, mirrorFirst .. mirrorLast.
// target is where row origin starts: row 0 for a whole picture's block, the
// band's first row for a block that holds the band alone.
struct Band {
    uint8_t* target;
    int32_t first, last;
    int32_t mirrorFirst = 1, mirrorLast = 0; // none
    int32_t origin = 0;
    bool Holds(int32_t y) const { return (y >= first && y <= last) || (y >= mirrorFirst && y <= mirrorLast); }
    uint8_t* Row(const Picture& pic, int32_t y) const { return RowStart(target, pic, y - origin); }
};

// Warps key row y and its mirror row where they lie in the band, straight
// into the target, whose rows hold the source's bytes. A key row outside the
// band goes to scratch; a mirror row outside is not computed.
void WarpPairIntoBand(const Picture& pic, const KernelChain& chain, const Band& band, int32_t y, uint8_t* scratch) {
    const int32_t mirrorY = pic.height - y;
    uint8_t* key = band.Holds(y) ? band.Row(pic, y) : scratch;
    uint8_t* mirror = band.Holds(mirrorY) ? band.Row(pic, mirrorY) : nullptr;
    RowPair pair;
    if (!PairOf(pic, y, key, mirror, &pair)) return;
    pair.hasMirrorRow = pair.hasMirrorRow && mirror != nullptr;
    WarpPair(pic, chain, pair);
}

// The band's rows, holding the source's bytes, warped: every key row in the
// band with its mirror row if that lies in the band too, then the mirror rows
// in the band whose key rows lie outside it. Those key rows go to one scratch
// row; should it not be had, their mirror rows take the literal steps.
void WarpBandRows(const Picture& pic, const KernelChain& chain, const Band& band) {
    const int32_t lastKeyRow = LastKeyRow(pic.height);
    for (int32_t y = band.first; y <= band.last && y <= lastKeyRow; ++y) WarpPairIntoBand(pic, chain, band, y, nullptr);
    uint8_t* scratch = nullptr;
    for (int32_t mirrorY = band.first > lastKeyRow ? band.first : lastKeyRow + 1; mirrorY <= band.last; ++mirrorY) {
        const int32_t y = pic.height - mirrorY;
        if (band.Holds(y)) continue; // warped with its key row above
        if (scratch == nullptr)
            scratch = static_cast<uint8_t*>(std::malloc(std::size_t(pic.width) * std::size_t(pic.pixelSize)));
        if (scratch != nullptr)
            WarpPairIntoBand(pic, chain, band, y, scratch);
        else
            WarpSphereRowsLiterally(pic.pixels, band.Row(pic, mirrorY), pic.width, pic.height, pic.rowStride,
                                    pic.pixelSize, mirrorY, 1);
    }
    std::free(scratch);
}

// Copies rows first .. last of the picture into target, where row origin
// starts, padding and all: one run of bytes from the row lowest in memory.
void CopyRows(const Picture& pic, uint8_t* target, int32_t first, int32_t last, int32_t origin = 0) {
    if (first > last) return;
    const int32_t lowest = pic.rowStride < 0 ? last : first;
    const std::ptrdiff_t at = std::ptrdiff_t(lowest) * pic.rowStride;
    std::memcpy(target + std::ptrdiff_t(lowest - origin) * pic.rowStride, pic.pixels + at,
                std::size_t(last - first + 1) * std::size_t(std::abs(pic.rowStride)));
}

// The mirror rows of key rows firstKey .. lastKey: those of the upper half
// that are height - y for a key row y >= 1 among them; none when first > last.
struct RowRange {
    int32_t first, last;
};

RowRange MirrorRowsOf(int32_t height, int32_t firstKey, int32_t lastKey) {
    const int32_t upperHalf = LastKeyRow(height) + 1;
    return {height - lastKey > upperHalf ? height - lastKey : upperHalf, height - (firstKey > 1 ? firstKey : 1)};
}

// With a side of 1 (or 0) no pixel lies strictly inside the circle: a band
// is its rows copied, however long the other side, and never the literal
// steps, which would visit every row (2^31 rows of no bytes, say) for nothing.
bool ThinPicture(const Picture& pic) { return pic.width <= 1 || pic.height <= 1; }

void WarpKeyBand(const Picture& pic, SphereKernel kernel, uint8_t* target, int32_t firstKey, int32_t keyCount) {
    if (keyCount <= 0) return;
    const int32_t lastKey = firstKey + keyCount - 1;
    const RowRange mirrors = MirrorRowsOf(pic.height, firstKey, lastKey);
    if (!ThinPicture(pic) && TakesLiteralPath(pic.width, pic.height)) {
        CountLiteralPicture(pic);
        WarpSphereBandLiterally(pic.pixels, target, pic.width, pic.height, pic.rowStride, pic.pixelSize, firstKey,
                                keyCount);
        if (mirrors.first <= mirrors.last)
            WarpSphereBandLiterally(pic.pixels, target, pic.width, pic.height, pic.rowStride, pic.pixelSize,
                                    mirrors.first, mirrors.last - mirrors.first + 1);
        return;
    }
    CopyRows(pic, target, firstKey, lastKey);
    CopyRows(pic, target, mirrors.first, mirrors.last);
    if (ThinPicture(pic)) return;
    const KernelChain chain = ChainFor(kernel, pic);
    const Band band{target, firstKey, lastKey, mirrors.first, mirrors.last};
    for (int32_t y = firstKey; y <= lastKey; ++y) WarpPairIntoBand(pic, chain, band, y, nullptr);
}

// Rows firstRow .. firstRow + rowCount - 1 into rows, where the first of them starts.
void WarpRows(const Picture& pic, SphereKernel kernel, uint8_t* rows, int32_t firstRow, int32_t rowCount) {
    if (rowCount <= 0) return;
    if (!ThinPicture(pic) && TakesLiteralPath(pic.width, pic.height)) {
        CountLiteralPicture(pic);
        return WarpSphereRowsLiterally(pic.pixels, rows, pic.width, pic.height, pic.rowStride, pic.pixelSize,
                                       firstRow, rowCount);
    }
    // The band's rows are the source's, padding and all, before the pixels
    // inside the circle take their sources' colours.
    const int32_t lastRow = firstRow + rowCount - 1;
    CopyRows(pic, rows, firstRow, lastRow, firstRow);
    if (ThinPicture(pic)) return;
    Band band{rows, firstRow, lastRow};
    band.origin = firstRow;
    WarpBandRows(pic, ChainFor(kernel, pic), band);
}

void WarpBand(const Picture& pic, SphereKernel kernel, uint8_t* target, int32_t firstRow, int32_t rowCount) {
    if (rowCount > 0) WarpRows(pic, kernel, RowStart(target, pic, firstRow), firstRow, rowCount);
}

} // namespace
} // namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE

namespace globewarp {

#if defined(GLOBEWARP_COUNT_WORK)

bool ApplySphereEffectCounting(SphereKernel kernel, uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride,
                               SphereWarpCounts* counts) {
    fast::Picture pic = fast::PictureOf(pixels, width, height, rowStride, 3);
    pic.counts = counts;
    return fast::WarpInPlace(pixels, pic, kernel);
}

void WarpSphereBandCounting(SphereKernel kernel, const uint8_t* source, uint8_t* target, int32_t width,
                            int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstRow, int32_t rowCount,
                            SphereWarpCounts* counts) {
    fast::Picture pic = fast::PictureOf(source, width, height, rowStride, pixelSize);
    pic.counts = counts;
    fast::WarpBand(pic, kernel, target, firstRow, rowCount);
}

void WarpSphereKeyBandCounting(SphereKernel kernel, const uint8_t* source, uint8_t* target, int32_t width,
                               int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstKeyRow,
                               int32_t keyRowCount, SphereWarpCounts* counts) {
    fast::Picture pic = fast::PictureOf(source, width, height, rowStride, pixelSize);
    pic.counts = counts;
    fast::WarpKeyBand(pic, kernel, target, firstKeyRow, keyRowCount);
}

#else

bool SphereKernelAvailable(SphereKernel kernel) {
    switch (kernel) {
    case SphereKernel::kBaseline:
    case SphereKernel::kPortable: return true;
#if defined(GLOBEWARP_HAVE_AVX2_KERNEL)
    case SphereKernel::kAvx2: return __builtin_cpu_supports("avx2");
    case SphereKernel::kAvx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default: return false;
    }
}

// Asked of the processor each time: the answer is a few loads of what the
// runtime read at start-up, and a cached one would need a guarded static,
// whose first use by two threads at once takes a lock.
SphereKernel BestSphereKernel() {
    return SphereKernelAvailable(SphereKernel::kAvx512) ? SphereKernel::kAvx512
           : SphereKernelAvailable(SphereKernel::kAvx2) ? SphereKernel::kAvx2
                                                        : SphereKernel::kBaseline;
}

bool ApplySphereEffectUsing(SphereKernel kernel, uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    return fast::WarpInPlace(pixels, fast::PictureOf(pixels, width, height, rowStride, 3), kernel);
}

bool ApplySphereEffect(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    return ApplySphereEffectUsing(BestSphereKernel(), pixels, width, height, rowStride);
}

bool SphereWarpsByRows(int32_t width, int32_t height) {
    return width >= 0 && height >= 0 && !fast::TakesLiteralPath(width, height);
}

int32_t SphereKeyRows(int32_t height) { return height > 0 ? fast::LastKeyRow(height) + 1 : 0; }

int32_t SphereMirrorRow(int32_t height, int32_t y) {
    const int32_t mirror = height - y;
    return y > 0 && mirror < height && mirror > fast::LastKeyRow(height) ? mirror : -1;
}

int32_t SphereMirrorColumn(int32_t width, int32_t x) { return x > 0 && 2 * int64_t(x) < width ? width - x : -1; }

int32_t SphereLastKeyColumn(int32_t width) { return fast::LastKeyColumn(width); }

bool SphereKeySpan(int32_t width, int32_t height, int32_t y, int32_t* xFirst) {
    if (width <= 1 || height <= 1 || fast::TakesLiteralPath(width, height)) return false;
    return fast::FirstKeyOf(fast::PictureOf(nullptr, width, height, 0, 1), y, xFirst);
}

void SolveSphereKeys(int32_t width, int32_t height, int32_t y, int32_t xFirst, int32_t count,
                     SphereKeySources* sources) {
    using P = fast::BaselinePrimitives;
    const fast::Picture pic = fast::PictureOf(nullptr, width, height, 0, 1);
    const fast::CoreRow<P> k = fast::MakeCoreRow<P>(pic.circle, float(y) - pic.circle.cy);
    fast::KeyBlock b;
    fast::SolveBlock<P>(k, xFirst, (count + P::kKeys - 1) / P::kKeys * P::kKeys, &b);
    const int32_t mirrorY = SphereMirrorRow(height, y);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t kx = xFirst + i, mx = SphereMirrorColumn(width, kx);
        const int32_t xs[4] = {kx, mx, kx, mx}, ys[4] = {y, y, mirrorY, mirrorY};
        int32_t sx[4] = {b.keyX[i], b.mirrorX[i], b.keyX[i], b.mirrorX[i]};
        int32_t sy[4] = {b.keyY[i], b.keyY[i], b.mirrorY[i], b.mirrorY[i]};
        for (int j = 0; j < 4; ++j) {
            const bool moves = xs[j] >= 0 && ys[j] >= 0 && fast::DecidedSource(pic, xs[j], ys[j], &sx[j], &sy[j]);
            sources[i].x[j] = moves ? sx[j] : -1;
            sources[i].y[j] = moves ? sy[j] : -1;
        }
    }
}

void WarpSphereRowPair(const SphereRowSource& source, int32_t y, uint8_t* keyRow, uint8_t* mirrorRow) {
    const fast::Picture pic = fast::PictureOf(source.pixels, source.width, source.height, source.rowStride, 3);
    const std::size_t rowBytes = std::size_t(source.rowStride);
    const int32_t mirrorY = SphereMirrorRow(source.height, y);
    if (rowBytes == 0) return; // rows of no bytes: nothing to copy or warp
    std::memcpy(keyRow, pic.pixels + std::size_t(y) * rowBytes, rowBytes);
    if (mirrorY >= 0) std::memcpy(mirrorRow, pic.pixels + std::size_t(mirrorY) * rowBytes, rowBytes);
    fast::RowPair pair;
    if (source.width <= 1 || source.height <= 1 || !fast::PairOf(pic, y, keyRow, mirrorRow, &pair)) return;
    fast::WarpPair(pic, fast::ChainFor(source.kernel, pic), pair);
}

void WarpSphereBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                    int32_t pixelSize, int32_t firstRow, int32_t rowCount) {
    fast::WarpBand(fast::PictureOf(source, width, height, rowStride, pixelSize), BestSphereKernel(), target, firstRow,
                   rowCount);
}

void WarpSphereRows(const uint8_t* source, uint8_t* rows, int32_t width, int32_t height, int32_t rowStride,
                    int32_t pixelSize, int32_t firstRow, int32_t rowCount) {
    fast::WarpRows(fast::PictureOf(source, width, height, rowStride, pixelSize), BestSphereKernel(), rows, firstRow,
                   rowCount);
}

void WarpSphereKeyBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                       int32_t pixelSize, int32_t firstKeyRow, int32_t keyRowCount) {
    fast::WarpKeyBand(fast::PictureOf(source, width, height, rowStride, pixelSize), BestSphereKernel(), target,
                      firstKeyRow, keyRowCount);
}

#endif

} // namespace globewarp
