#include "bitmap/picture_facts.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_headers.h"
#include "bitmap/bitmap_layout.h"

namespace globewarp {
namespace {

// Read little-endian, so 'B' (0x42), the first byte of the file, is the low one.
constexpr uint16_t kBmSignature = 0x4D42; // "BM"
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

int32_t RefusalOf(BitmapCheck check) {
    switch (check) {
    case BitmapCheck::kAccepted: return GLOBEWARP_ACCEPTED;
    case BitmapCheck::kTruncated: return GLOBEWARP_PIXELS_SHORT;
    case BitmapCheck::kFewBits: return GLOBEWARP_FEW_BITS;
    case BitmapCheck::kSizesOverflow: return GLOBEWARP_SIZES_OVERFLOW;
    case BitmapCheck::kOffsetOverflow: return GLOBEWARP_OFFSET_OVERFLOW;
    }
    return GLOBEWARP_SIZES_OVERFLOW;
}

// The sizes the headers claim, whether or not the calls accept them.
void ClaimedSizes(const BitmapHeaders& headers, GlobeWarpPictureFacts* facts) {
    const BITMAPINFOHEADER& info = headers.info;
    const int64_t width = info.biWidth < 0 ? -int64_t(info.biWidth) : info.biWidth;
    const int64_t height = info.biHeight < 0 ? -int64_t(info.biHeight) : info.biHeight;
    facts->width = int32_t(std::min<int64_t>(width, INT32_MAX));
    facts->height = int32_t(std::min<int64_t>(height, INT32_MAX));
    facts->bitCount = info.biBitCount;
    facts->topDown = info.biHeight < 0 ? 1 : 0;
    facts->compression = info.biCompression;
    facts->pixelOffset = headers.file.bfOffBits;
    facts->rowStride = RowStride(info.biBitCount, width);
    // A claim past 2^63 bytes (2^16 bits times 2^31 pixels a row, 2^31 rows)
    // is held at INT64_MAX.
    facts->pixelBlockSize = height == 0 || facts->rowStride <= INT64_MAX / height ? facts->rowStride * height
                                                                                  : INT64_MAX;
    facts->fileSizeNeeded = facts->pixelBlockSize <= INT64_MAX - int64_t(headers.file.bfOffBits)
                                ? int64_t(headers.file.bfOffBits) + facts->pixelBlockSize
                                : INT64_MAX;
    facts->outputSize = facts->pixelBlockSize == 0 ? int64_t(kHeadersSize)
                                                   : std::max(int64_t(kHeadersSize), facts->fileSizeNeeded);
}

// Reads width and height from facts, so ClaimedSizes must have run before it.
uint32_t WarningsOf(const BitmapHeaders& headers, const GlobeWarpPictureFacts& facts) {
    uint32_t warnings = 0;
    const uint32_t compression = headers.info.biCompression;
    const bool bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    if (headers.file.bfType != kBmSignature) warnings |= GLOBEWARP_WARN_NO_SIGNATURE;
    if (bitfields) warnings |= GLOBEWARP_WARN_BITFIELDS;
    else if (compression != kBiRgb) warnings |= GLOBEWARP_WARN_COMPRESSED;
    // Pixels right after the headers, at offset 54, skip nothing; an offset of 122 leaves 68 bytes
    // between.
    if (headers.file.bfOffBits > kHeadersSize) warnings |= GLOBEWARP_WARN_SKIPPED;
    if (headers.info.biBitCount > 24) warnings |= GLOBEWARP_WARN_WIDE_PIXELS;
    if (facts.width == 0 || facts.height == 0) warnings |= GLOBEWARP_WARN_NO_PIXELS;
    return warnings;
}

// The first version of the record: every field up to pixelSize.
constexpr uint32_t kFirstFactsSize = sizeof(GlobeWarpPictureFacts);

int32_t FillFacts(const uint8_t* head, std::size_t headSize, uint64_t fileLength, GlobeWarpPictureFacts* facts) {
    uint8_t bytes[kHeadersSize] = {};
    std::memcpy(bytes, head, std::min(headSize, kHeadersSize));
    BitmapHeaders headers;
    DecodeBitmapHeaders(bytes, &headers);
    if (headSize < kHeadersSize || fileLength < kHeadersSize) {
        // Only the bytes the file has say anything: the signature, if it is there.
        if (std::min<uint64_t>(headSize, fileLength) < 2 || headers.file.bfType != kBmSignature)
            facts->warnings = GLOBEWARP_WARN_NO_SIGNATURE;
        facts->refusal = GLOBEWARP_HEADERS_SHORT;
        return GLOBEWARP_INPUT_READ;
    }
    ClaimedSizes(headers, facts);
    facts->warnings = WarningsOf(headers, *facts);
    facts->pixelSize = MovedPixelSize(headers.info.biBitCount, PixelRule::kWholePixels);
    const int64_t length = fileLength > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(fileLength);
    PixelLayout layout;
    const BitmapCheck check = InspectBitmap(headers, length, &layout);
    facts->refusal = RefusalOf(check);
    if (check == BitmapCheck::kAccepted) return GLOBEWARP_OK;
    return check == BitmapCheck::kTruncated ? GLOBEWARP_INPUT_READ : GLOBEWARP_UNSUPPORTED;
}

} // namespace

int32_t InspectPicture(const uint8_t* head, std::size_t headSize, uint64_t fileLength,
                       GlobeWarpPictureFacts* facts) {
    if (head == nullptr || facts == nullptr || facts->structSize < kFirstFactsSize) return GLOBEWARP_INVALID_ARGUMENT;
    if (headSize < kHeadersSize && fileLength > headSize) return GLOBEWARP_INVALID_ARGUMENT;
    GlobeWarpPictureFacts filled{};
    const int32_t status = FillFacts(head, headSize, fileLength, &filled);
    filled.structSize = facts->structSize;
    std::memcpy(facts, &filled, sizeof filled); // a larger record's later fields are a later version's
    return status;
}

} // namespace globewarp
