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

#include "effect/sphere_geometry.h"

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

// The mirror column of key column x (x <= SphereLastKeyColumn(width)): the
// column of the same |dx| on the other side of the centre, or -1 when it has
// none.
int32_t SphereMirrorColumn(int32_t width, int32_t x);

// The key column nearest the centre: keys are x <= it, with dx <= 0.
int32_t SphereLastKeyColumn(int32_t width);

// The first key of key row y that lies inside the circle, for a picture the
// fast route warps by rows (SphereWarpsByRows, both sides above 1); the keys
// inside are *xFirst .. SphereLastKeyColumn(width), and with their mirror
// columns they are the row's pixels inside. False when the row has none
// inside, or the picture is not warped so.
bool SphereKeySpan(int32_t width, int32_t height, int32_t y, int32_t* xFirst);

// The sources of a key's four pixels, in the order key (x, y), mirror column
// (SphereMirrorColumn, y), mirror row (x, SphereMirrorRow), both: -1 where
// the pixel keeps its colour or does not exist.
struct SphereKeySources {
    int32_t x[4], y[4];
};

// The most keys SolveSphereKeys takes at once.
constexpr int32_t kSphereKeysAtOnce = 256;

// The sources the fast route gives the keys xFirst .. xFirst + count - 1 of
// key row y (inside the circle, by SphereKeySpan; count at most
// kSphereKeysAtOnce), one record each in sources.
void SolveSphereKeys(int32_t width, int32_t height, int32_t y, int32_t xFirst, int32_t count,
                     SphereKeySources* sources);

// Writes the warped key row y to keyRow and its mirror row, if any, to
// mirrorRow: rowStride bytes each, padding copied as it stands.
void WarpSphereRowPair(const SphereRowSource& source, int32_t y, uint8_t* keyRow, uint8_t* mirrorRow);

// Writes rows firstRow .. firstRow + rowCount - 1 of target whole, padding
// copied from source, each pixel the pixelSize bytes at x * pixelSize of its
// row; reads any row of source, which it never changes, and touches no byte
// of target outside the band. The arguments are checked by the caller. By the
// fast route with the widest kernel; allocates at most one row.
void WarpSphereBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                    int32_t pixelSize, int32_t firstRow, int32_t rowCount);

// The same rows into a block that holds them alone: row y of the band at
// rows + (y - firstRow) * rowStride, for a caller that writes a file as it is
// made without holding all of it.
void WarpSphereRows(const uint8_t* source, uint8_t* rows, int32_t width, int32_t height, int32_t rowStride,
                    int32_t pixelSize, int32_t firstRow, int32_t rowCount);

// Writes key rows firstKeyRow .. firstKeyRow + keyRowCount - 1 of target
// and their mirror rows (SphereMirrorRow), whole, and no other row; bands of
// key rows covering 0 .. SphereKeyRows(height) - 1 write every row once, and
// no key is solved twice. Otherwise as WarpSphereBand; allocates nothing.
void WarpSphereKeyBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                       int32_t pixelSize, int32_t firstKeyRow, int32_t keyRowCount);

// The same band by the literal steps for every pixel; allocates nothing.
void WarpSphereBandLiterally(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                             int32_t rowStride, int32_t pixelSize, int32_t firstRow, int32_t rowCount);

// The same rows by the literal steps, into a block that holds them alone.
void WarpSphereRowsLiterally(const uint8_t* source, uint8_t* rows, int32_t width, int32_t height, int32_t rowStride,
                             int32_t pixelSize, int32_t firstRow, int32_t rowCount);

// The same warp, evaluated literally for every pixel from a copy of the pixels
// that can be sources (the circle's bounding box); false, with pixels
// unchanged, when that copy cannot be allocated.
bool ApplySphereEffectLiteral(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

} // namespace globewarp
