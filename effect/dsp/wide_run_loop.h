// The row loop that the wide kernels share: solve a block of runs of keys,
// which asks for their sources early, then store the block's pixels. Included
// only by the kernels' own sources, each compiled for its instruction set;
// internal linkage keeps each one's copy of the loop its own.
#pragma once

#include <cstdint>

#include "effect/sphere_core.h"
#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

// P is the kernel's primitive set, whose P::kKeys keys make a run; Runs
// provides kBlockRuns, the types Row (the CoreRow<P> core, and the picture's
// width, height and stride and the pixel size 3 as vectors), Axis and Run, and
// MakeRow, MakeAxis, OwnOffsets, MakeRun and StoreRun. Every byte offset in
// the picture must fit 31 bits.
template <class P, class Runs>
int32_t WarpKeysInRuns(const Picture& pic, const KeyRowSpan& span) {
    constexpr int32_t kRunKeys = P::kKeys, kBlockRuns = Runs::kBlockRuns;
    const typename Runs::Row r = Runs::MakeRow(pic, span.dy);
    // Whole runs need a mirror column for every key: dx < 0 throughout.
    const int32_t lastMirrored = float(span.xLast) < pic.circle.cx ? span.xLast : span.xLast - 1;
    const int32_t runs = lastMirrored >= span.xFirst ? (lastMirrored - span.xFirst + 1) / kRunKeys : 0;
    const int places = span.hasMirrorRow ? 4 : 2;
    // Offsets of the key and mirror rows, where a pixel that keeps its colour
    // takes it from.
    const int32_t keyRowOffset = span.y * pic.rowStride;
    const int32_t mirrorRowOffset = span.mirrorY * pic.rowStride;
    // Places 0 and 1 lie in the key row, 2 and 3 in its mirror; 1 and 3 in the
    // mirror column.
    typename Runs::Run block[kBlockRuns][4];
    for (int32_t first = 0; first < runs; first += kBlockRuns) {
        const int32_t count = runs - first < kBlockRuns ? runs - first : kBlockRuns;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t x0 = span.xFirst + kRunKeys * (first + i);
            const CoreCoordinates<P> c = SolveKeys<P>(r.core, x0);
            const auto keyColumn = Runs::MakeAxis(c.keyX, r.width, r.three);
            const auto mirrorColumn = Runs::MakeAxis(c.mirrorX, r.width, r.three);
            const auto keyRow = Runs::MakeAxis(c.keyY, r.height, r.stride);
            block[i][0] = Runs::MakeRun(pic, Runs::OwnOffsets(keyRowOffset, x0, false), keyColumn, keyRow);
            block[i][1] =
                Runs::MakeRun(pic, Runs::OwnOffsets(keyRowOffset, pic.width - x0, true), mirrorColumn, keyRow);
            if (places == 4) {
                const auto mirrorRow = Runs::MakeAxis(c.mirrorY, r.height, r.stride);
                block[i][2] = Runs::MakeRun(pic, Runs::OwnOffsets(mirrorRowOffset, x0, false), keyColumn, mirrorRow);
                block[i][3] = Runs::MakeRun(pic, Runs::OwnOffsets(mirrorRowOffset, pic.width - x0, true),
                                            mirrorColumn, mirrorRow);
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t x0 = span.xFirst + kRunKeys * (first + i);
            for (int place = 0; place < places; ++place)
                Runs::StoreRun(pic, block[i][place], x0, place & 2 ? span.mirrorY : span.y,
                               place & 2 ? span.mirrorOut : span.keyOut, place & 1);
        }
    }
    return span.xFirst + kRunKeys * runs;
}

} // namespace
} // namespace globewarp::fast
