// Bands are balanced by an estimate of each key row's work: its row and its
// mirror row are copied whole, and the pixels of the chord that the circle
// cuts from them are computed (once for the pair) and gathered (once for
// each row). The estimate is held per segment of key rows, at most
// kSegments of them, so that planning costs the same for any picture; rows
// within a segment are taken as equally dear.

#include "effect/float_steps.h"

#include <cmath>

#include "effect/sphere_effect.h"
#include "effect/sphere_geometry.h"
#include "effect/sphere_plan.h"

namespace globewarp {
namespace {

constexpr int32_t kSegments = 512;

// The rows a key row stands for: itself, and its mirror row if it has one.
uint64_t RowsOfKey(int32_t height, int32_t y) { return SphereMirrorRow(height, y) >= 0 ? 2 : 1; }

// The estimated work of key row y, at least 1.
uint64_t KeyRowWork(const SphereCircle& circle, int32_t width, int32_t height, int32_t y) {
    const double dy = double(y) - double(circle.cy), r = double(circle.radius);
    const double halfChord = r * r > dy * dy ? std::sqrt(r * r - dy * dy) : 0.0;
    const uint64_t chord = uint64_t(2.0 * halfChord);
    const uint64_t rows = RowsOfKey(height, y);
    return chord + rows * (chord + uint64_t(width) / 8) + 1;
}

struct Segments {
    int32_t keyRows = 0, rowsEach = 1, count = 0;
    uint64_t before[kSegments + 1] = {}; // the work of the segments before each, and the total last
};

Segments SegmentsOf(int32_t width, int32_t height) {
    Segments s;
    const SphereCircle circle = CircleOf(width, height);
    s.keyRows = SphereKeyRows(height);
    s.rowsEach = s.keyRows > kSegments ? (s.keyRows + kSegments - 1) / kSegments : 1;
    s.count = (s.keyRows + s.rowsEach - 1) / s.rowsEach;
    for (int32_t i = 0; i < s.count; ++i) {
        const int32_t first = i * s.rowsEach;
        const int32_t rows = first + s.rowsEach <= s.keyRows ? s.rowsEach : s.keyRows - first;
        s.before[i + 1] = s.before[i] + uint64_t(rows) * KeyRowWork(circle, width, height, first + rows / 2);
    }
    return s;
}

// The first key row at which the work done before it reaches goal.
int32_t KeyRowReaching(const Segments& s, uint64_t goal) {
    int32_t i = 0;
    while (i < s.count && s.before[i + 1] < goal) ++i;
    if (i == s.count) return s.keyRows;
    const int32_t first = i * s.rowsEach;
    const int32_t rows = first + s.rowsEach <= s.keyRows ? s.rowsEach : s.keyRows - first;
    const uint64_t each = (s.before[i + 1] - s.before[i]) / uint64_t(rows); // >= 1
    const uint64_t into = goal - s.before[i];
    const uint64_t whole = (into + each - 1) / each;
    return first + int32_t(whole < uint64_t(rows) ? whole : uint64_t(rows));
}

// total * band / bandCount, rounded down, without overflow.
uint64_t ShareBefore(uint64_t total, int32_t band, int32_t bandCount) {
    const uint64_t n = uint64_t(bandCount), i = uint64_t(band);
    return total / n * i + total % n * i / n;
}

} // namespace

KeyRowRange PlanSphereBand(int32_t width, int32_t height, int32_t band, int32_t bandCount) {
    const Segments s = SegmentsOf(width, height);
    const uint64_t total = s.before[s.count];
    const int32_t first = band == 0 ? 0 : KeyRowReaching(s, ShareBefore(total, band, bandCount));
    const int32_t end = band + 1 == bandCount ? s.keyRows : KeyRowReaching(s, ShareBefore(total, band + 1, bandCount));
    return {first, end - first};
}

} // namespace globewarp
