// The sphere warp: inside the largest circle centred on the picture, a pixel
// at distance d from the centre takes the colour found at distance sqrt(d * R)
// on the same ray, where R is the circle's radius.
//
// The result is defined to the bit by one sequence of single and double
// precision steps (the literal evaluation, SphereSource). ApplySphereEffect
// produces exactly that result by a faster route; ApplySphereEffectLiteral
// follows the steps pixel by pixel and is kept as the reference.
#pragma once

#include <cstdint>

namespace globewarp {

// Warps pixels in place: height rows of rowStride bytes, each pixel the 3 bytes
// at x * 3 of its row; rowStride >= 3 * width. Only bytes below 3 * width of a
// row change. Every source is read as it was on entry. Returns false, with
// pixels unchanged, when its few row buffers cannot be allocated.
bool ApplySphereEffect(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

// The kernels of the fast route. ApplySphereEffect takes the widest this
// processor runs; all give the same bytes. The baseline is SSE2 on x86 and the
// portable set elsewhere; the portable set runs on every processor.
enum class SphereKernel { kBaseline, kAvx2, kAvx512, kPortable };

bool SphereKernelAvailable(SphereKernel kernel);
SphereKernel BestSphereKernel();

// The fast route with the given kernel, which must be available.
bool ApplySphereEffectUsing(SphereKernel kernel, uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

// Test-only: what the fast route did. keys[k] counts the key pixels (each
// standing for up to four pixels) whose coordinates kernel k solved;
// literalPixels the pixels it left to the literal steps; literalPicture
// whether the whole picture took the literal path.
struct SphereWarpCounts {
    int64_t keys[4] = {0, 0, 0, 0}; // by SphereKernel
    int64_t literalPixels = 0;
    bool literalPicture = false;
};

bool ApplySphereEffectCounting(SphereKernel kernel, uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride,
                               SphereWarpCounts* counts);

// The warp out of place, a pair of rows at a time, for a caller that reads
// and writes the picture in parts. Key row y (0 <= y < SphereKeyRows) and its
// mirror row share their arithmetic. The sources of key row y lie in rows
// <= y, those of its mirror row in rows >= the mirror row - 1: working from
// the outside in, a caller needs only the rows it has read so far.
struct SphereRowSource {
    const uint8_t* pixels; // the whole picture, unchanged while it is warped
    int32_t width, height, rowStride;
    SphereKernel kernel;
};

// Whether a picture of this size can be warped by rows (all but the few that
// take the literal path as a whole).
bool SphereWarpsByRows(int32_t width, int32_t height);

// Key rows are 0 .. SphereKeyRows(height) - 1; with their mirror rows they
// make up every row once.
int32_t SphereKeyRows(int32_t height);

// The mirror row of key row y, or -1 when it has none.
int32_t SphereMirrorRow(int32_t height, int32_t y);

// Writes the warped key row y to keyRow and its mirror row, if any, to
// mirrorRow: rowStride bytes each, padding copied as it stands.
void WarpSphereRowPair(const SphereRowSource& source, int32_t y, uint8_t* keyRow, uint8_t* mirrorRow,
                       SphereWarpCounts* counts = nullptr);

// Writes rows firstRow .. firstRow + rowCount - 1 of target whole, padding
// copied from source, each pixel the pixelSize bytes at x * pixelSize of its
// row; reads any row of source, which it never changes. The arguments are
// checked by the caller.
void WarpSphereBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                    int32_t pixelSize, int32_t firstRow, int32_t rowCount);

// The same warp, evaluated literally for every pixel from a copy of the pixels
// that can be sources (the circle's bounding box); false, with pixels
// unchanged, when that copy cannot be allocated.
bool ApplySphereEffectLiteral(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

// The centre and radius of the warp's circle, in single precision.
struct SphereCircle {
    float cx;
    float cy;
    float radius;
};

SphereCircle CircleOf(int32_t width, int32_t height);

// Whether (x, y) lies strictly inside the circle, by the warp's own test.
bool InsideCircle(const SphereCircle& circle, int32_t x, float dy2);

// The source pixel of destination (x, y), by the literal sequence of steps.
// False when (x, y) is not strictly inside the circle or its source lies
// outside the picture: the pixel keeps its colour.
bool SphereSource(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, int32_t y,
                  int32_t* sx, int32_t* sy);


} // namespace globewarp
