#include "diagnose.h"

#include <globewarp/globe_warp.h>

#include "formats/picture_formats.h"

namespace globewarp_cli {
using globewarp_formats::kBmpHeadersSize;
namespace {

std::string FileEnds(uint64_t length, int64_t needed) {
    return "file ends at byte " + std::to_string(length) + ", its header needs " + std::to_string(needed);
}

// Why the library refuses a file of length bytes. A file without the BM
// signature is named as not a BMP file whatever else is wrong with it.
std::string Refusal(const GlobeWarpPictureFacts& facts, uint64_t length) {
    if (facts.warnings & GLOBEWARP_WARN_NO_SIGNATURE) return "not a BMP file";
    switch (facts.refusal) {
    case GLOBEWARP_HEADERS_SHORT: return FileEnds(length, kBmpHeadersSize);
    case GLOBEWARP_PIXELS_SHORT: return FileEnds(length, facts.fileSizeNeeded);
    default: break;
    }
    if (facts.bitCount < 24) return std::to_string(facts.bitCount) + "-bit BMP: only 24-bit pictures are warped";
    return "unsupported BMP: its sizes do not fit the warp's 32-bit addressing";
}

// What would surprise in the result of a file the library accepts. Bitfield
// masks lie in the bytes after the headers: one warning tells of both. A
// picture whose pixels are moved whole keeps those bytes.
std::vector<std::string> Warnings(const GlobeWarpPictureFacts& facts) {
    std::vector<std::string> warnings;
    const bool bytesKept = facts.pixelSize != 3; // whole pixels: every byte before them kept
    if (facts.warnings & GLOBEWARP_WARN_NO_SIGNATURE) warnings.push_back("no BM signature: warped as a BMP all the same");
    if ((facts.warnings & GLOBEWARP_WARN_BITFIELDS) && !bytesKept)
        warnings.push_back("bitfield masks are not carried over: the output may read as black elsewhere");
    if (facts.warnings & GLOBEWARP_WARN_COMPRESSED)
        warnings.push_back("compression " + std::to_string(facts.compression) +
                           " declared: the pixels are warped as if uncompressed");
    const bool bitfields = (facts.warnings & GLOBEWARP_WARN_BITFIELDS) != 0;
    if ((facts.warnings & GLOBEWARP_WARN_SKIPPED) && !bitfields && !bytesKept)
        warnings.push_back("the " + std::to_string(facts.pixelOffset - kBmpHeadersSize) +
                           " bytes after the headers (a colour table or a longer header) are not carried over");
    return warnings;
}

} // namespace

InputDiagnosis DiagnosePicture(const uint8_t* head, std::size_t headSize, uint64_t fileLength) {
    static const uint8_t kNothing = 0; // an empty file still has a byte to point at
    InputDiagnosis diagnosis;
    GlobeWarpPictureFacts& facts = diagnosis.facts;
    facts.structSize = sizeof facts;
    diagnosis.status = GlobeWarpInspect(headSize > 0 ? head : &kNothing, headSize, fileLength, &facts);
    if (facts.refusal != GLOBEWARP_ACCEPTED) {
        diagnosis.refusal = Refusal(facts, fileLength == GLOBEWARP_UNKNOWN_LENGTH ? headSize : fileLength);
    } else if ((facts.warnings & GLOBEWARP_WARN_NO_SIGNATURE) && facts.pixelBlockSize == 0) {
        // Another format whose bytes happen to pass: nothing of it would be warped.
        diagnosis.refusal = "not a BMP file";
        diagnosis.refusedByTool = true;
    } else {
        diagnosis.warnings = Warnings(facts);
    }
    return diagnosis;
}

std::string CutShortReason(const InputDiagnosis& diagnosis, std::size_t length) {
    GlobeWarpPictureFacts facts = diagnosis.facts;
    facts.refusal = length < kBmpHeadersSize ? GLOBEWARP_HEADERS_SHORT : GLOBEWARP_PIXELS_SHORT;
    return Refusal(facts, length);
}

} // namespace globewarp_cli
