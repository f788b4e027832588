// The fast warp's WebAssembly SIMD128 kernel: the shared arithmetic
// (sphere_core.h) over the SIMD128 primitive set, four keys at a time, and the
// pixels of four keys loaded as 4-byte words from their sources and stored as
// whole 12-byte runs. Built only into the WebAssembly core, with -msimd128.
//
// Every lane of a run is written: a pixel that keeps its colour is loaded
// from its own place in the pixels, which still hold its colour. Undecided
// pixels are then given their literal source one by one.
//
// The row loop is not the x86 kernels' (wide_run_loop.h): WebAssembly has
// neither gathers nor prefetches, and a load that misses the cache holds up
// every instruction after it. So a block's arithmetic is done first, then
// all its sources are loaded in a pass that does nothing else, one place
// after another, so that many misses are under way at once, and only then
// are the runs stored.

#include "effect/float_steps.h"

#if !defined(__wasm_simd128__)
#  error "the SIMD128 kernel needs WebAssembly's 128-bit vectors (-msimd128)"
#endif

#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>

#include "effect/sphere_core.h"
#include "effect/sphere_fast_internal.h"
#include "effect/dsp/wasm_simd128.h"

namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE {
namespace {

using P = WasmSimd128Primitives;

constexpr int32_t kRunKeys = P::kKeys;
constexpr int32_t kBlockRuns = 16; // runs solved ahead of their loads and stores

// A limit on a coordinate, with its sign bit flipped: v < limit as unsigned
// numbers, one signed comparison of the flipped values, says that v is
// neither negative (kUndecided included) nor past the limit.
v128_t Flipped(v128_t v) { return wasm_v128_xor(v, wasm_i32x4_splat(INT32_MIN)); }

struct Row {
    CoreRow<P> core;
    v128_t width, height; // flipped
    v128_t stride;
};

Row MakeRow(const Picture& pic, float dy) {
    return {MakeCoreRow<P>(pic.circle, dy), Flipped(wasm_i32x4_splat(pic.width)),
            Flipped(wasm_i32x4_splat(pic.height)), wasm_i32x4_splat(pic.rowStride)};
}

// One coordinate of four sources: its share of the byte offset in the pixels,
// the lanes where it is decided and inside the picture, and the undecided ones.
struct Axis {
    v128_t part, usable, open;
};

Axis AxisOf(v128_t v, v128_t flippedLimit, v128_t part) {
    return {part, wasm_i32x4_lt(Flipped(v), flippedLimit), wasm_i32x4_eq(v, wasm_i32x4_splat(kUndecided))};
}
Axis ColumnAxis(const Row& r, v128_t x) { return AxisOf(x, r.width, wasm_i32x4_mul(x, wasm_i32x4_splat(3))); }
Axis RowAxis(const Row& r, v128_t y) { return AxisOf(y, r.height, wasm_i32x4_mul(y, r.stride)); }

// The pixels of four keys in one of the four places: the key or mirror
// column of the key or mirror row. Lane i belongs to key x0 + i: the offset
// of its source, then the 4-byte word there.
struct Run {
    int32_t offsets[4];
    uint32_t words[4];
    int undecided;
};

// own holds each pixel's own offset, where a pixel that keeps its colour
// takes it from.
void MakeRun(Run* run, v128_t own, const Axis& column, const Axis& row) {
    const v128_t usable = wasm_v128_and(column.usable, row.usable);
    wasm_v128_store(run->offsets, wasm_v128_bitselect(wasm_i32x4_add(column.part, row.part), own, usable));
    run->undecided = int(wasm_i32x4_bitmask(wasm_v128_or(column.open, row.open)));
}

// Own offsets of the four pixels from x in a row starting at rowOffset,
// going right or, for a mirror column, left.
v128_t OwnOffsets(int32_t rowOffset, int32_t x, bool mirrorColumn) {
    const v128_t steps = wasm_i32x4_make(0, 3, 6, 9);
    const v128_t first = wasm_i32x4_splat(rowOffset + 3 * x);
    return mirrorColumn ? wasm_i32x4_sub(first, steps) : wasm_i32x4_add(first, steps);
}

void LoadRun(const Picture& pic, Run* run) {
    for (int lane = 0; lane < 4; ++lane) std::memcpy(&run->words[lane], pic.pixels + run->offsets[lane], 4);
}

// Stores the run's four pixels as 12 bytes, in lane order or, for a mirror
// column, in reverse lane order, then the undecided ones by the literal steps.
// When another run of the place is still to be stored (wide), one 16-byte
// store does: its 4 extra bytes, after the run or for a mirror column before
// it, fall on that next run's pixels, which its own store then writes.
void StoreRun(const Picture& pic, const Run& run, int32_t x0, int32_t y, uint8_t* out, bool mirrorColumn, bool wide) {
    const int32_t firstX = mirrorColumn ? pic.width - x0 - 3 : x0;
    const v128_t words = wasm_v128_load(run.words);
    uint8_t* at = out + int64_t(firstX) * 3;
    // Drop the fourth byte of each word and close the gaps.
    if (mirrorColumn) {
        const v128_t packed = wasm_i8x16_shuffle(words, words, 0, 0, 0, 0, 12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2);
        if (wide) {
            wasm_v128_store(at - 4, packed);
        } else {
            wasm_v128_store32_lane(at, packed, 1);
            wasm_v128_store64_lane(at + 4, packed, 1);
        }
    } else {
        const v128_t packed = wasm_i8x16_shuffle(words, words, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
        if (wide) {
            wasm_v128_store(at, packed);
        } else {
            wasm_v128_store64_lane(at, packed, 0);
            wasm_v128_store32_lane(at + 8, packed, 2);
        }
    }
    for (int undecided = run.undecided; undecided != 0; undecided &= undecided - 1) {
        const int lane = __builtin_ctz(unsigned(undecided));
        MoveLiterally(pic, out, mirrorColumn ? pic.width - x0 - lane : x0 + lane, y);
    }
}

// Solves the keys of a block of runs from x0 and makes their runs in the
// places asked for: 0 and 1 lie in the key row, 2 and 3 in its mirror; 1 and
// 3 in the mirror column.
void SolveBlock(const Picture& pic, const Row& r, const KeyRowSpan& span, int32_t x0, int32_t count, int places,
                Run (*block)[kBlockRuns]) {
    const int32_t keyRowOffset = span.y * pic.rowStride, mirrorRowOffset = span.mirrorY * pic.rowStride;
    for (int32_t i = 0; i < count; ++i, x0 += kRunKeys) {
        const CoreCoordinates<P> c = SolveKeys<P>(r.core, x0);
        const Axis keyColumn = ColumnAxis(r, c.keyX), mirrorColumn = ColumnAxis(r, c.mirrorX);
        const Axis keyRow = RowAxis(r, c.keyY);
        MakeRun(&block[0][i], OwnOffsets(keyRowOffset, x0, false), keyColumn, keyRow);
        MakeRun(&block[1][i], OwnOffsets(keyRowOffset, pic.width - x0, true), mirrorColumn, keyRow);
        if (places == 4) {
            const Axis mirrorRow = RowAxis(r, c.mirrorY);
            MakeRun(&block[2][i], OwnOffsets(mirrorRowOffset, x0, false), keyColumn, mirrorRow);
            MakeRun(&block[3][i], OwnOffsets(mirrorRowOffset, pic.width - x0, true), mirrorColumn, mirrorRow);
        }
    }
}

} // namespace

int32_t WarpKeysWasmSimd128(const Picture& pic, const KeyRowSpan& span) {
    const Row r = MakeRow(pic, span.dy);
    // Whole runs need a mirror column for every key: dx < 0 throughout.
    const int32_t lastMirrored = float(span.xLast) < pic.circle.cx ? span.xLast : span.xLast - 1;
    const int32_t runs = lastMirrored >= span.xFirst ? (lastMirrored - span.xFirst + 1) / kRunKeys : 0;
    const int places = span.hasMirrorRow ? 4 : 2;
    Run block[4][kBlockRuns];
    for (int32_t first = 0; first < runs; first += kBlockRuns) {
        const int32_t count = runs - first < kBlockRuns ? runs - first : kBlockRuns;
        const int32_t x0 = span.xFirst + kRunKeys * first;
        SolveBlock(pic, r, span, x0, count, places, block);
        for (int place = 0; place < places; ++place)
            for (int32_t i = 0; i < count; ++i) LoadRun(pic, &block[place][i]);
        for (int place = 0; place < places; ++place)
            for (int32_t i = 0; i < count; ++i)
                StoreRun(pic, block[place][i], x0 + kRunKeys * i, place & 2 ? span.mirrorY : span.y,
                         place & 2 ? span.mirrorOut : span.keyOut, place & 1, first + i + 1 < runs);
    }
    return span.xFirst + kRunKeys * runs;
}

} // namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE
