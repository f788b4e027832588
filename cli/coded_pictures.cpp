#include "coded_pictures.h"

#include <cstdint>
#include <new>

#include <globewarp/globe_warp.h>

#include "bands.h"
#include "report.h"

namespace globewarp_cli {
namespace fmt = globewarp_formats;
namespace {

// The decoded picture's pixels warped into a picture of their own, which
// takes the metadata as it is (an EXIF orientation included: it is told, not
// applied), shared among as many of processors threads as it is worth
// (GlobeWarpThreadsFor, asked once). Returns the reason it failed, or an
// empty string.
std::string WarpDecoded(const fmt::Picture& picture, unsigned processors, fmt::Picture* warped) {
    warped->width = picture.width;
    warped->height = picture.height;
    warped->channels = picture.channels;
    warped->bytesPerSample = picture.bytesPerSample;
    warped->stride = picture.stride;
    warped->icc = picture.icc;
    warped->resolution = picture.resolution;
    warped->exif = picture.exif;
    warped->orientation = picture.orientation;
    if (picture.width == 0 || picture.height == 0) {
        warped->pixels = picture.pixels;
        return "";
    }
    if (picture.stride > INT32_MAX) return "the picture's rows are too long to warp";
    try {
        warped->pixels.resize(picture.pixels.size());
    } catch (const std::bad_alloc&) {
        return StatusWords(GLOBEWARP_NO_MEMORY);
    }
    // As for a BMP file.
    const unsigned threads = unsigned(GlobeWarpThreadsFor(picture.width, picture.height, int32_t(processors)));
    const int32_t status = WarpOnThreads(picture.pixels.data(), warped->pixels.data(), picture.width, picture.height,
                                         int32_t(picture.stride), picture.channels * picture.bytesPerSample, threads);
    return status == GLOBEWARP_OK ? "" : StatusWords(status);
}

// Replaces file with picture encoded in format target; the picture's pixels
// go before the file is copied in.
std::string Encode(fmt::Picture* picture, fmt::Format target, const fmt::EncodeOptions& options,
                   PictureBytes* file, std::vector<std::string>* warnings) {
    std::vector<uint8_t> encoded;
    const fmt::Result result = fmt::EncodePicture(*picture, target, options, encoded);
    if (!result.ok) return result.reason;
    if (!result.warning.empty()) warnings->push_back(result.warning);
    std::vector<uint8_t>().swap(picture->pixels);
    try {
        file->assign(encoded.begin(), encoded.end());
    } catch (const std::bad_alloc&) {
        return StatusWords(GLOBEWARP_NO_MEMORY);
    }
    return "";
}

} // namespace

const char* ExtensionOf(fmt::Format format) {
    switch (format) {
    case fmt::Format::Png: return ".png";
    case fmt::Format::Jpeg: return ".jpg";
    default: return ".bmp";
    }
}

std::string WarpCodedPicture(PictureBytes* file, fmt::Format target, const fmt::EncodeOptions& options,
                             unsigned processors, MemoryClaim* claim, std::vector<std::string>* warnings) {
    fmt::Picture picture, warped;
    CodedClaim coded{claim, file->size(), target};
    fmt::Limits limits;
    limits.check = CheckCodedShape;
    limits.checkContext = &coded;
    const fmt::Result decoded = fmt::DecodePicture(file->data(), file->size(), limits, picture);
    if (!decoded.ok) return decoded.reason;
    if (!decoded.warning.empty()) warnings->push_back(decoded.warning);
    PictureBytes().swap(*file); // the file's bytes are done with
    if (picture.orientation > 1)
        warnings->push_back("EXIF orientation " + std::to_string(picture.orientation) +
                            " is kept but not applied: the picture is warped as stored");
    const std::string failure = WarpDecoded(picture, processors, &warped);
    if (!failure.empty()) return failure;
    std::vector<uint8_t>().swap(picture.pixels);
    return Encode(&warped, target, options, file, warnings);
}

std::string EncodeWarpedBmp(PictureBytes* file, fmt::Format target, const fmt::EncodeOptions& options,
                            std::vector<std::string>* warnings) {
    fmt::Picture picture;
    const fmt::Result decoded = fmt::DecodeBmp(file->data(), file->size(), fmt::Limits{}, picture);
    if (!decoded.ok) return decoded.reason + " (only 24-bit BMP files are written as " +
                            fmt::FormatName(target) + ")";
    return Encode(&picture, target, options, file, warnings);
}

} // namespace globewarp_cli
