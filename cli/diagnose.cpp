#include "cli/diagnose.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_file.h"
#include "bitmap/bitmap_headers.h"
#include "cli/streams.h"

namespace globewarp_cli {
namespace {

using globewarp::BitmapCheck;
using globewarp::BitmapHeaders;
using globewarp::PixelLayout;

constexpr uint16_t kBmSignature = 0x4D42; // "BM"
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

std::string Refusal(const BitmapHeaders& headers, BitmapCheck check, const PixelLayout& layout, int64_t length) {
    const bool signed_ = headers.file.bfType == kBmSignature;
    if (check == BitmapCheck::kTruncated) {
        if (!signed_) return "not a BMP file";
        return "file ends at byte " + std::to_string(length) + ", its header needs " +
               std::to_string(int64_t(layout.pixelOffset) + layout.blockSize);
    }
    if (!signed_) return "not a BMP file";
    const uint16_t bits = headers.info.biBitCount;
    if (bits < 24) return std::to_string(bits) + "-bit BMP: only 24-bit pictures are warped";
    return "unsupported BMP: its sizes do not fit the warp's 32-bit addressing";
}

// What the first bytes of a file of length bytes (headSize of them at head,
// fewer than 54 where the file is shorter) say.
InputDiagnosis Diagnose(const uint8_t* head, std::size_t headSize, int64_t length) {
    InputDiagnosis diagnosis;
    uint8_t bytes[globewarp::kHeadersSize] = {};
    std::copy(head, head + std::min(headSize, globewarp::kHeadersSize), bytes);
    BitmapHeaders headers{};
    globewarp::DecodeBitmapHeaders(bytes, &headers);
    if (headSize < globewarp::kHeadersSize) {
        const bool signed_ = length >= 2 && headers.file.bfType == kBmSignature;
        diagnosis.refusal = length < 2 || !signed_ ? "not a BMP file"
                                                    : "file ends at byte " + std::to_string(length) +
                                                          ", its header needs 54";
        if (length < 0) diagnosis.refusal = "cannot read: not a regular file";
        return diagnosis;
    }
    PixelLayout layout{};
    const BitmapCheck check = globewarp::InspectBitmap(headers, length, &layout);
    if (check != BitmapCheck::kAccepted) {
        diagnosis.refusal = Refusal(headers, check, layout, length);
        return diagnosis;
    }
    if (headers.file.bfType != kBmSignature) {
        // Another format whose bytes happen to pass: nothing of it would be warped.
        if (layout.blockSize == 0) {
            diagnosis.refusal = "not a BMP file";
            diagnosis.refusedByTool = true;
            return diagnosis;
        }
        diagnosis.warnings.push_back("no BM signature: warped as a BMP all the same");
    }
    const uint32_t compression = headers.info.biCompression;
    if (compression == kBiBitfields || compression == kBiAlphaBitfields)
        diagnosis.warnings.push_back("bitfield masks are not carried over: the output may read as black elsewhere");
    else if (compression != kBiRgb)
        diagnosis.warnings.push_back("compression " + std::to_string(compression) +
                                     " declared: the pixels are warped as if uncompressed");
    if (headers.file.bfOffBits > globewarp::kHeadersSize && compression != kBiBitfields &&
        compression != kBiAlphaBitfields)
        diagnosis.warnings.push_back("the " + std::to_string(headers.file.bfOffBits - globewarp::kHeadersSize) +
                                     " bytes after the headers (a colour table or a longer header) are not carried over");
    return diagnosis;
}

} // namespace

InputDiagnosis DiagnoseInput(const std::filesystem::path& input) {
    std::FILE* file = OpenForReading(input);
    if (file == nullptr) {
        InputDiagnosis diagnosis;
        diagnosis.refusal = std::string("cannot open: ") + std::strerror(errno);
        return diagnosis;
    }
    uint8_t head[globewarp::kHeadersSize];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const int64_t length = globewarp::StreamLength(file);
    std::fclose(file);
    return Diagnose(head, got, length);
}

InputDiagnosis DiagnosePicture(const std::vector<uint8_t>& file) {
    return Diagnose(file.data(), file.size(), int64_t(file.size()));
}

} // namespace globewarp_cli
