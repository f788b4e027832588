// The map of a picture size, and the warp by it.
//
// The fast route solves each key (x, y) (dx <= 0, dy <= 0) once for its four
// pixels: (x, y), its mirror column width - x, its mirror row height - y, and
// both. The map keeps the key pixel's source (sx, sy) alone and gives the
// others width - 1 - sx and height - 1 - sy: t and 2 * c - t truncate to k and
// 2 * c - 1 - k (2 * c being the side, a whole number) whenever t lies off a
// whole number by more than the route's error bound, which is when the fast
// route decides both coordinates itself. A pixel whose source is other (one
// the route leaves to the literal steps, one that keeps its colour) is an
// exception, listed by its row and moved after the row's keys. SolveSphereKeys
// gives every source, so the map is the fast route's result pixel for pixel.
//
// The layout, in the byte order of the machine that made it, read through
// memcpy so that the caller's block needs no alignment:
//   the header (Header);
//   the row table: for each key row that meets the circle, firstKeyRow ..
//     the last key row, a RowEntry, and one more that closes the last row;
//   exceptionCapacity exceptions (Exception);
//   the keys of those rows, row by row, left to right: the key pixel's
//     source x and y less the origin, 16 bits each.
// Coordinates are stored less the corner of the circle's bounding box (the
// origin): every target and source inside the circle lies within 2^16 of it,
// the radius of a picture the fast route takes being at most 2^14.
//
// A picture the fast route does not take by rows (a side of 0 or 1, or one
// the literal steps take whole), or whose exceptions outnumber the room the
// size set aside for them, has a map that says so, and is warped by the band
// call itself.

#include "effect/sphere_map.h"

#include <cstring>

#include "effect/sphere_effect.h"

namespace globewarp {
namespace {

constexpr uint32_t kMagic = 0x314D5747; // "GWM1" in little-endian bytes; 1 is the layout's version
constexpr uint32_t kByKeys = 1;
constexpr uint32_t kByBandCall = 2;

struct Header {
    uint32_t magic, kind;
    int32_t width, height;
    uint64_t size;
    int32_t firstKeyRow, keyRows;
    int32_t originX, originY;
    uint64_t keys;
    uint32_t exceptionCapacity, exceptions;
    uint64_t check; // of the header's other bytes, against damage
};
static_assert(sizeof(Header) == 64);

struct RowEntry {
    int32_t xFirst;          // the row's first key
    uint32_t firstException; // the row's exceptions run to the next entry's
    uint64_t firstKey;       // the row's keys, xFirst .. the last key column, run to the next entry's
};
static_assert(sizeof(RowEntry) == 16);

struct Exception {
    uint16_t x, mirrorRow, sx, sy; // mirrorRow: 1 for the pixel of the key row's mirror row, 0 for the key row's
};
static_assert(sizeof(Exception) == 8);

constexpr uint64_t kKeyBytes = 4;
constexpr int64_t kStoredLimit = UINT16_MAX;

uint64_t CheckOf(Header h) {
    h.check = 0;
    unsigned char bytes[sizeof h];
    std::memcpy(bytes, &h, sizeof h);
    uint64_t check = 0xcbf29ce484222325u;
    for (unsigned char b : bytes) check = (check ^ b) * 0x100000001b3u;
    return check;
}

// Room for exceptions: one key in 64 and four a row. Pictures of every size
// up to 400 x 400, and larger ones up to the largest radius, use at most a
// quarter of it (8000 x 6000: 5,563 exceptions for 7,071,542 keys).
uint64_t ExceptionCapacity(uint64_t keys, int32_t keyRows) { return keys / 64 + 4 * uint64_t(keyRows) + 16; }

// The origin on one axis: below the circle's bounding box, whose side is the
// picture's shorter side, centred on this one.
int32_t OriginOf(int32_t side, int32_t shorter) {
    const int32_t origin = (side - shorter) / 2 - 1;
    return origin > 0 ? origin : 0;
}

struct Layout {
    Header header;
    uint64_t tableAt, exceptionsAt, keysAt;
};

// The header and the parts' places, before any key is solved.
Layout LayoutOf(int32_t width, int32_t height) {
    Layout layout{};
    Header& h = layout.header;
    h.magic = kMagic;
    h.kind = kByBandCall;
    h.width = width;
    h.height = height;
    h.size = sizeof(Header);
    const int32_t lastKeyRow = SphereKeyRows(height) - 1, lastKey = SphereLastKeyColumn(width);
    uint64_t keys = 0;
    int32_t y = lastKeyRow, xFirst;
    for (; y >= 0 && SphereKeySpan(width, height, y, &xFirst); --y) keys += uint64_t(lastKey - xFirst + 1);
    if (y == lastKeyRow) return layout; // no row by the keys
    h.firstKeyRow = y + 1;
    h.keyRows = lastKeyRow - y;
    const int32_t shorter = width < height ? width : height;
    h.originX = OriginOf(width, shorter);
    h.originY = OriginOf(height, shorter);
    h.keys = keys;
    const uint64_t capacity = ExceptionCapacity(keys, h.keyRows);
    layout.tableAt = sizeof(Header);
    layout.exceptionsAt = layout.tableAt + (uint64_t(h.keyRows) + 1) * sizeof(RowEntry);
    layout.keysAt = layout.exceptionsAt + capacity * sizeof(Exception);
    const uint64_t size = layout.keysAt + keys * kKeyBytes;
    if (capacity > UINT32_MAX || size > SIZE_MAX) return layout;
    h.kind = kByKeys;
    h.exceptionCapacity = uint32_t(capacity);
    h.size = size;
    return layout;
}

RowEntry EntryAt(const uint8_t* map, int32_t row) {
    RowEntry entry;
    std::memcpy(&entry, map + sizeof(Header) + std::size_t(row) * sizeof(RowEntry), sizeof entry);
    return entry;
}

// The map being filled: where the next key and exception go.
struct Filling {
    uint8_t* map;
    const Layout* layout;
    uint64_t keys;
    uint32_t exceptions;
};

// A coordinate less its origin, as stored; false when it lies too far out.
bool Stored(int32_t coordinate, int32_t origin, uint16_t* stored) {
    const int64_t value = int64_t(coordinate) - origin;
    if (value < 0 || value > kStoredLimit) return false;
    *stored = uint16_t(value);
    return true;
}

bool PutException(Filling* f, int32_t x, bool mirrorRow, int32_t sx, int32_t sy) {
    const Header& h = f->layout->header;
    Exception e{0, uint16_t(mirrorRow ? 1 : 0), 0, 0};
    if (f->exceptions == h.exceptionCapacity || !Stored(x, h.originX, &e.x) || !Stored(sx, h.originX, &e.sx) ||
        !Stored(sy, h.originY, &e.sy))
        return false;
    std::memcpy(f->map + f->layout->exceptionsAt + uint64_t(f->exceptions++) * sizeof e, &e, sizeof e);
    return true;
}

// Stores key (x, y) and the exceptions among its pixels; false when the map
// cannot hold them.
bool PutKey(Filling* f, int32_t x, int32_t y, const SphereKeySources& s) {
    const Header& h = f->layout->header;
    const int32_t mx = SphereMirrorColumn(h.width, x), my = SphereMirrorRow(h.height, y);
    const int32_t targetX[4] = {x, mx, x, mx}, targetY[4] = {y, y, my, my};
    // The source each pixel takes: its own place where it keeps its colour.
    int32_t sx[4], sy[4];
    for (int j = 0; j < 4; ++j) {
        sx[j] = s.x[j] >= 0 ? s.x[j] : targetX[j];
        sy[j] = s.x[j] >= 0 ? s.y[j] : targetY[j];
    }
    uint16_t stored[2];
    if (!Stored(sx[0], h.originX, &stored[0]) || !Stored(sy[0], h.originY, &stored[1])) return false;
    std::memcpy(f->map + f->layout->keysAt + f->keys++ * kKeyBytes, stored, sizeof stored);
    for (int j = 1; j < 4; ++j) {
        if (targetX[j] < 0 || targetY[j] < 0) continue;
        const int32_t px = j & 1 ? h.width - 1 - sx[0] : sx[0], py = j & 2 ? h.height - 1 - sy[0] : sy[0];
        if ((px != sx[j] || py != sy[j]) && !PutException(f, targetX[j], j >= 2, sx[j], sy[j])) return false;
    }
    return true;
}

void PutEntry(const Filling& f, int32_t row, int32_t xFirst) {
    const RowEntry entry{xFirst, f.exceptions, f.keys};
    std::memcpy(f.map + f.layout->tableAt + std::size_t(row) * sizeof entry, &entry, sizeof entry);
}

// Solves and stores every key; false when the map cannot hold them.
bool FillKeys(uint8_t* map, Layout* layout) {
    Header& h = layout->header;
    Filling f{map, layout, 0, 0};
    const int32_t lastKey = SphereLastKeyColumn(h.width);
    SphereKeySources sources[kSphereKeysAtOnce];
    for (int32_t row = 0; row < h.keyRows; ++row) {
        const int32_t y = h.firstKeyRow + row;
        int32_t xFirst = 0;
        SphereKeySpan(h.width, h.height, y, &xFirst);
        PutEntry(f, row, xFirst);
        for (int32_t x0 = xFirst; x0 <= lastKey; x0 += kSphereKeysAtOnce) {
            const int32_t count = lastKey - x0 + 1 < kSphereKeysAtOnce ? lastKey - x0 + 1 : kSphereKeysAtOnce;
            SolveSphereKeys(h.width, h.height, y, x0, count, sources);
            for (int32_t i = 0; i < count; ++i)
                if (!PutKey(&f, x0 + i, y, sources[i])) return false;
        }
    }
    PutEntry(f, h.keyRows, 0);
    h.exceptions = f.exceptions;
    return true;
}

Header HeaderOf(const uint8_t* map) {
    Header h;
    std::memcpy(&h, map, sizeof h);
    return h;
}

// Whether the header's parts add up to its size and lie where the picture's
// rows are.
bool LayoutHolds(const Header& h) {
    if (h.keyRows < 1 || h.firstKeyRow < 0 || int64_t(h.firstKeyRow) + h.keyRows != SphereKeyRows(h.height) ||
        h.originX < 0 || h.originX >= h.width || h.originY < 0 || h.originY >= h.height ||
        h.exceptions > h.exceptionCapacity || h.keys > UINT64_MAX / 8)
        return false;
    const uint64_t size = sizeof(Header) + (uint64_t(h.keyRows) + 1) * sizeof(RowEntry) +
                          uint64_t(h.exceptionCapacity) * sizeof(Exception) + h.keys * kKeyBytes;
    return size == h.size;
}

// Where the map's exceptions and keys start.
const uint8_t* ExceptionsOf(const uint8_t* map, const Header& h) {
    return map + sizeof(Header) + (uint64_t(h.keyRows) + 1) * sizeof(RowEntry);
}

const uint8_t* KeysOf(const uint8_t* map, const Header& h) {
    return ExceptionsOf(map, h) + uint64_t(h.exceptionCapacity) * sizeof(Exception);
}

Exception ExceptionAt(const uint8_t* map, const Header& h, uint32_t i) {
    Exception e;
    std::memcpy(&e, ExceptionsOf(map, h) + uint64_t(i) * sizeof e, sizeof e);
    return e;
}

// Whether table rows first .. first + count - 1 and their exceptions describe
// keys and pixels of the picture.
bool RowsHold(const uint8_t* map, const Header& h, int32_t first, int32_t count) {
    const int32_t lastKey = SphereLastKeyColumn(h.width);
    RowEntry entry = EntryAt(map, first);
    for (int32_t row = first; row < first + count; ++row) {
        const RowEntry next = EntryAt(map, row + 1);
        if (entry.xFirst < 0 || entry.xFirst > lastKey || next.firstKey > h.keys || next.firstKey < entry.firstKey ||
            next.firstKey - entry.firstKey != uint64_t(lastKey - entry.xFirst + 1) ||
            next.firstException > h.exceptions || next.firstException < entry.firstException)
            return false;
        const bool hasMirrorRow = SphereMirrorRow(h.height, h.firstKeyRow + row) >= 0;
        for (uint32_t i = entry.firstException; i < next.firstException; ++i) {
            const Exception e = ExceptionAt(map, h, i);
            const int64_t x = int64_t(h.originX) + e.x;
            if (x < entry.xFirst || x > h.width - entry.xFirst || x >= h.width || e.mirrorRow > 1 ||
                (e.mirrorRow == 1 && !hasMirrorRow) || int64_t(h.originX) + e.sx >= h.width ||
                int64_t(h.originY) + e.sy >= h.height)
                return false;
        }
        entry = next;
    }
    return true;
}

// The key rows firstKeyRow .. firstKeyRow + count - 1 that the table holds,
// as table rows.
struct TableRows {
    int32_t first, count;
};

TableRows TableRowsOf(const Header& h, int32_t firstKeyRow, int32_t count) {
    const int32_t first = firstKeyRow > h.firstKeyRow ? firstKeyRow : h.firstKeyRow;
    const int32_t end = firstKeyRow + count;
    return {first - h.firstKeyRow, end > first ? end - first : 0};
}

// What moving the keys of one row pair needs. Stored coordinates above
// limitX, limitY (none in a map as made) are taken as those.
struct KeyMoves {
    const uint8_t* source;
    std::ptrdiff_t stride;
    std::size_t pixelSize;
    int32_t width, height, originX, originY;
    uint16_t limitX, limitY;
    uint8_t* keyRow;
    uint8_t* mirrorRow;
};

template <std::size_t kSize>
inline void MovePixel(const KeyMoves& m, uint8_t* row, int32_t x, int32_t sx, int32_t sy) {
    const std::size_t size = kSize != 0 ? kSize : m.pixelSize;
    std::memcpy(row + std::size_t(x) * size,
                m.source + std::ptrdiff_t(sy) * m.stride + std::ptrdiff_t(sx) * std::ptrdiff_t(size), size);
}

// Pixels of 3, 6 and 12 bytes move as one word of 4, 8 and 16: the key
// columns, met left to right, with the word's spare bytes after the pixel,
// which the next key's pixel writes over; the mirror columns, met right to
// left, with them before it. The last key's pixels, where the two meet, and
// those whose sources lie in the first or last row, where a word could reach
// past the block, move as they are.
template <std::size_t kSize>
constexpr std::size_t kWordOf = kSize == 3 ? 4 : kSize == 6 ? 8 : kSize == 12 ? 16 : kSize;

template <std::size_t kSize, bool kAfter>
inline void MoveWord(const KeyMoves& m, uint8_t* row, int32_t x, int32_t sx, int32_t sy) {
    constexpr std::ptrdiff_t kShift = kAfter ? 0 : std::ptrdiff_t(kSize) - std::ptrdiff_t(kWordOf<kSize>);
    std::memcpy(row + std::ptrdiff_t(x) * std::ptrdiff_t(kSize) + kShift,
                m.source + std::ptrdiff_t(sy) * m.stride + std::ptrdiff_t(sx) * std::ptrdiff_t(kSize) + kShift,
                kWordOf<kSize>);
}

// Key x's source, as stored at keys.
struct KeySource {
    int32_t x, y;
};

inline KeySource SourceAt(const KeyMoves& m, const uint8_t* keys) {
    uint16_t stored[2];
    std::memcpy(stored, keys, sizeof stored);
    return {m.originX + (stored[0] < m.limitX ? stored[0] : m.limitX),
            m.originY + (stored[1] < m.limitY ? stored[1] : m.limitY)};
}

// Moves key x's pixels: the key, its mirror column when kMirrorColumn, and
// the same in the mirror row when kMirrorRow; as words when kWords.
template <std::size_t kSize, bool kMirrorColumn, bool kMirrorRow, bool kWords>
inline void MoveKey(const KeyMoves& m, int32_t x, KeySource s) {
    const int32_t mx = m.width - x, msx = m.width - 1 - s.x, msy = m.height - 1 - s.y;
    if constexpr (kWords) {
        MoveWord<kSize, true>(m, m.keyRow, x, s.x, s.y);
        if (kMirrorColumn) MoveWord<kSize, false>(m, m.keyRow, mx, msx, s.y);
        if (kMirrorRow) MoveWord<kSize, true>(m, m.mirrorRow, x, s.x, msy);
        if (kMirrorRow && kMirrorColumn) MoveWord<kSize, false>(m, m.mirrorRow, mx, msx, msy);
    } else {
        MovePixel<kSize>(m, m.keyRow, x, s.x, s.y);
        if (kMirrorColumn) MovePixel<kSize>(m, m.keyRow, mx, msx, s.y);
        if (kMirrorRow) MovePixel<kSize>(m, m.mirrorRow, x, s.x, msy);
        if (kMirrorRow && kMirrorColumn) MovePixel<kSize>(m, m.mirrorRow, mx, msx, msy);
    }
}

template <std::size_t kSize, bool kMirrorColumn, bool kMirrorRow>
inline void MoveInnerKey(const KeyMoves& m, int32_t x, KeySource s) {
    constexpr bool kWords = kWordOf<kSize> != kSize;
    if (kWords && s.y != 0 && s.y != m.height - 1)
        MoveKey<kSize, kMirrorColumn, kMirrorRow, kWords>(m, x, s);
    else
        MoveKey<kSize, kMirrorColumn, kMirrorRow, false>(m, x, s);
}

// Moves keys xFirst .. xLast, keys pointing at the first's source. Only the
// first (x = 0) and the last (the centre column of an even width) can lack a
// mirror column.
template <std::size_t kSize, bool kMirrorRow>
void MoveKeys(const KeyMoves& m, const uint8_t* keys, int32_t xFirst, int32_t xLast) {
    int32_t x = xFirst;
    if (x < xLast && SphereMirrorColumn(m.width, x) < 0)
        MoveInnerKey<kSize, false, kMirrorRow>(m, x++, SourceAt(m, keys));
    for (; x < xLast; ++x)
        MoveInnerKey<kSize, true, kMirrorRow>(m, x, SourceAt(m, keys + kKeyBytes * uint32_t(x - xFirst)));
    const KeySource last = SourceAt(m, keys + kKeyBytes * uint32_t(xLast - xFirst));
    if (SphereMirrorColumn(m.width, xLast) >= 0)
        MoveKey<kSize, true, kMirrorRow, false>(m, xLast, last);
    else
        MoveKey<kSize, false, kMirrorRow, false>(m, xLast, last);
}

template <std::size_t kSize>
void MoveKeysOfSize(const KeyMoves& m, const uint8_t* keys, int32_t xFirst, int32_t xLast) {
    if (m.mirrorRow != nullptr)
        MoveKeys<kSize, true>(m, keys, xFirst, xLast);
    else
        MoveKeys<kSize, false>(m, keys, xFirst, xLast);
}

// The pixel sizes moved as constants; others as the picture says.
void MoveRowKeys(const KeyMoves& m, const uint8_t* keys, int32_t xFirst, int32_t xLast) {
    switch (m.pixelSize) {
    case 1: return MoveKeysOfSize<1>(m, keys, xFirst, xLast);
    case 2: return MoveKeysOfSize<2>(m, keys, xFirst, xLast);
    case 3: return MoveKeysOfSize<3>(m, keys, xFirst, xLast);
    case 4: return MoveKeysOfSize<4>(m, keys, xFirst, xLast);
    case 6: return MoveKeysOfSize<6>(m, keys, xFirst, xLast);
    case 8: return MoveKeysOfSize<8>(m, keys, xFirst, xLast);
    case 12: return MoveKeysOfSize<12>(m, keys, xFirst, xLast);
    case 16: return MoveKeysOfSize<16>(m, keys, xFirst, xLast);
    default: return MoveKeysOfSize<0>(m, keys, xFirst, xLast);
    }
}

// Copies row y whole, padding and all.
void CopyRow(const uint8_t* source, uint8_t* target, std::ptrdiff_t stride, int32_t y) {
    const std::ptrdiff_t at = std::ptrdiff_t(y) * stride;
    std::memcpy(target + at, source + at, std::size_t(stride < 0 ? -stride : stride));
}

// Warps key row y, table row `row`, and its mirror row, if any, into target.
void WarpRowByMap(const uint8_t* map, const Header& h, KeyMoves m, uint8_t* target, int32_t row) {
    const int32_t y = h.firstKeyRow + row, mirrorY = SphereMirrorRow(h.height, y);
    const RowEntry entry = EntryAt(map, row), next = EntryAt(map, row + 1);
    // The rows copied whole first, though the keys then write over most of
    // them: a run of bytes goes at the memory's speed and leaves the rows in
    // the cache for the pixels that follow, which is faster than writing the
    // pixels into rows the cache does not hold.
    CopyRow(m.source, target, m.stride, y);
    if (mirrorY >= 0) CopyRow(m.source, target, m.stride, mirrorY);
    m.keyRow = target + std::ptrdiff_t(y) * m.stride;
    m.mirrorRow = mirrorY >= 0 ? target + std::ptrdiff_t(mirrorY) * m.stride : nullptr;
    MoveRowKeys(m, KeysOf(map, h) + entry.firstKey * kKeyBytes, entry.xFirst, SphereLastKeyColumn(h.width));
    for (uint32_t i = entry.firstException; i < next.firstException; ++i) {
        const Exception e = ExceptionAt(map, h, i);
        MovePixel<0>(m, e.mirrorRow ? m.mirrorRow : m.keyRow, h.originX + e.x, h.originX + e.sx, h.originY + e.sy);
    }
}

} // namespace

uint64_t SphereMapSize(int32_t width, int32_t height) { return LayoutOf(width, height).header.size; }

void MakeSphereMap(int32_t width, int32_t height, uint8_t* map) {
    Layout layout = LayoutOf(width, height);
    if (layout.header.kind == kByKeys && !FillKeys(map, &layout)) layout.header.kind = kByBandCall;
    layout.header.check = CheckOf(layout.header);
    std::memcpy(map, &layout.header, sizeof layout.header);
}

bool SphereMapFits(const uint8_t* map, std::size_t mapSize, int32_t width, int32_t height, int32_t firstKeyRow,
                   int32_t keyRowCount) {
    if (mapSize < sizeof(Header)) return false;
    const Header h = HeaderOf(map);
    if (h.magic != kMagic || h.check != CheckOf(h) || h.width != width || h.height != height || h.size > mapSize)
        return false;
    if (h.kind == kByBandCall) return true;
    if (h.kind != kByKeys || !LayoutHolds(h)) return false;
    const TableRows rows = TableRowsOf(h, firstKeyRow, keyRowCount);
    return rows.count == 0 || RowsHold(map, h, rows.first, rows.count);
}

void WarpSphereKeyBandByMap(const uint8_t* map, const uint8_t* source, uint8_t* target, int32_t width,
                            int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstKeyRow,
                            int32_t keyRowCount) {
    const Header h = HeaderOf(map);
    if (h.kind != kByKeys)
        return WarpSphereKeyBand(source, target, width, height, rowStride, pixelSize, firstKeyRow, keyRowCount);
    const TableRows rows = TableRowsOf(h, firstKeyRow, keyRowCount);
    const std::ptrdiff_t stride = rowStride;
    const KeyMoves moves{source, stride, std::size_t(pixelSize), width, height, h.originX, h.originY,
                   uint16_t(width - 1 - h.originX < kStoredLimit ? width - 1 - h.originX : kStoredLimit),
                   uint16_t(height - 1 - h.originY < kStoredLimit ? height - 1 - h.originY : kStoredLimit),
                   nullptr, nullptr};
    for (int32_t y = firstKeyRow; y < firstKeyRow + keyRowCount; ++y) {
        const int32_t row = y - h.firstKeyRow;
        if (row >= rows.first && row < rows.first + rows.count) {
            WarpRowByMap(map, h, moves, target, row);
            continue;
        }
        CopyRow(source, target, stride, y);
        const int32_t mirrorY = SphereMirrorRow(height, y);
        if (mirrorY >= 0) CopyRow(source, target, stride, mirrorY);
    }
}

} // namespace globewarp
