// Telling formats apart, choosing one, the checks and conversions every
// format shares, and the calls that pick a format's decoder or encoder.

#include "formats/picture_formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "formats/formats_internal.h"

namespace globewarp_formats {

Result Succeeded(std::string warning) {
    Result result;
    result.ok = true;
    result.warning = std::move(warning);
    return result;
}

Result Failed(std::string reason) {
    Result result;
    result.reason = std::move(reason);
    return result;
}

int64_t RowBytes(int64_t width, int32_t channels, int32_t bytesPerSample) {
    return width * channels * bytesPerSample;
}

int64_t PaddedStride(int64_t width, int32_t channels, int32_t bytesPerSample) {
    return (RowBytes(width, channels, bytesPerSample) + 3) / 4 * 4;
}

std::string OverLimits(int64_t width, int64_t height, int32_t channels, int32_t bytesPerSample, const Limits& limits) {
    if (width > limits.maxWidth || height > limits.maxHeight)
        return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the limit of " + std::to_string(limits.maxWidth) + " x " +
               std::to_string(limits.maxHeight);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // Any side may be up to 2^32 - 1 here, where the caller's limits allow it:
    // the rows' bytes fit 64 bits, the whole block is compared by division.
    const uint64_t stride = uint64_t(PaddedStride(width, channels, bytesPerSample));
    const uint64_t most = uint64_t(std::max<int64_t>(limits.maxPixelBytes, 0));
    if (stride > 0 && uint64_t(height) > most / stride)
        return "the picture's " + size + " pixels need more than the limit of " +
               std::to_string(limits.maxPixelBytes) + " bytes";
    if (stride * uint64_t(height) > SIZE_MAX) return "the picture's " + size + " pixels do not fit this system's memory";
    return {};
}

std::string Inconsistent(const Picture& picture) {
    if (picture.width < 0 || picture.height < 0) return "the picture's width or height is negative";
    if (picture.channels < 1 || picture.channels > 4) return "the picture has not 1 to 4 channels";
    if (picture.bytesPerSample != 1 && picture.bytesPerSample != 2) return "the picture's samples are not 1 or 2 bytes";
    if (picture.stride < RowBytes(picture.width, picture.channels, picture.bytesPerSample))
        return "the picture's stride is shorter than a row";
    if (picture.height > 0 && uint64_t(picture.stride) > picture.pixels.size() / uint64_t(picture.height))
        return "the picture's pixel block is shorter than its rows";
    return {};
}

std::string CheckShape(const Limits& limits, PictureShape shape) {
    if (limits.check == nullptr) return {};
    shape.pixelBytes = uint64_t(PaddedStride(shape.width, shape.channels, shape.bytesPerSample)) * uint64_t(shape.height);
    return limits.check(limits.checkContext, shape);
}

void ShapePicture(Picture& picture, int32_t width, int32_t height, int32_t channels, int32_t bytesPerSample) {
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.bytesPerSample = bytesPerSample;
    picture.stride = PaddedStride(width, channels, bytesPerSample);
    picture.pixels.assign(std::size_t(picture.stride) * std::size_t(height), 0);
}

namespace {

// A sample as a value of bits 8 or 16.
uint32_t Sample(const uint8_t* at, int32_t bytesPerSample) {
    return bytesPerSample == 1 ? at[0] : uint32_t(at[0]) | uint32_t(at[1]) << 8;
}

// c over white by alpha a, both of max's range; then rounded to 8 bits.
uint8_t OverWhiteTo8(uint32_t c, uint32_t a, uint32_t max) {
    const uint64_t composed = (uint64_t(c) * a + uint64_t(max) * (max - a) + max / 2) / max;
    return uint8_t(max == 255 ? composed : (composed * 255 + 32767) / 65535);
}

} // namespace

bool IsEightBitOpaque(int32_t channels, int32_t bytesPerSample, bool keepGrey) {
    return bytesPerSample == 1 && (channels == 3 || (keepGrey && channels == 1));
}

bool IsEightBitOpaque(const Picture& picture, bool keepGrey) {
    return IsEightBitOpaque(picture.channels, picture.bytesPerSample, keepGrey);
}

namespace {

// The channels ToEightBitOpaque gives.
int32_t EightBitOpaqueChannels(int32_t channels, bool keepGrey) { return channels <= 2 && keepGrey ? 1 : 3; }

} // namespace

std::size_t FileRoom(uint64_t rawBytes) {
    return std::size_t(std::min<uint64_t>(rawBytes + rawBytes / 64 + (uint64_t(1) << 16), SIZE_MAX / 2));
}

uint64_t EncodingBytes(const PictureShape& shape, Format format) {
    const bool keepGrey = format == Format::Jpeg; // a BMP is written in colour
    const bool asIs = format == Format::Png || IsEightBitOpaque(shape.channels, shape.bytesPerSample, keepGrey);
    const uint64_t flat = asIs ? 0
                               : uint64_t(PaddedStride(shape.width, EightBitOpaqueChannels(shape.channels, keepGrey), 1)) *
                                     uint64_t(shape.height);
    const uint64_t encoded = asIs ? shape.pixelBytes : flat;
    return flat + (format == Format::Bmp ? encoded + kBmpHeadersSize : FileRoom(encoded));
}

void ToEightBitOpaque(const Picture& picture, bool keepGrey, Picture& flat) {
    const bool grey = picture.channels <= 2;
    const bool alpha = picture.channels == 2 || picture.channels == 4;
    const int32_t outChannels = EightBitOpaqueChannels(picture.channels, keepGrey);
    const int32_t bytes = picture.bytesPerSample;
    const uint32_t max = bytes == 1 ? 255 : 65535;
    ShapePicture(flat, picture.width, picture.height, outChannels, 1);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* from = picture.pixels.data() + y * picture.stride;
        uint8_t* to = flat.pixels.data() + y * flat.stride;
        for (int32_t x = 0; x < picture.width; ++x, from += picture.channels * bytes) {
            const uint32_t a = alpha ? Sample(from + (picture.channels - 1) * bytes, bytes) : max;
            if (grey) {
                const uint8_t v = OverWhiteTo8(Sample(from, bytes), a, max);
                for (int32_t c = 0; c < outChannels; ++c) *to++ = v;
            } else {
                for (int32_t c = 0; c < 3; ++c) *to++ = OverWhiteTo8(Sample(from + c * bytes, bytes), a, max);
            }
        }
    }
}

int32_t ExifOrientation(const std::vector<uint8_t>& tiff) {
    const std::size_t size = tiff.size();
    if (size < 8) return 0;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
    auto read16 = [&](std::size_t at) -> uint32_t {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto read32 = [&](std::size_t at) -> uint32_t {
        return little ? read16(at) | read16(at + 2) << 16 : read16(at) << 16 | read16(at + 2);
    };
    if (read16(2) != 42) return 0;
    const uint64_t directory = read32(4);
    if (directory + 2 > size) return 0;
    const uint32_t entries = read16(directory);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + 12 * i;
        if (entry + 12 > size) break;
        const uint32_t kShortType = 3;
        if (read16(entry) == 0x0112 && read16(entry + 2) == kShortType && read32(entry + 4) >= 1) {
            const uint32_t value = read16(entry + 8);
            return value >= 1 && value <= 8 ? int32_t(value) : 0;
        }
    }
    return 0;
}

uint32_t PixelsPerMetre(uint32_t value, ResolutionUnit unit) {
    const uint64_t kMost = 0x7FFFFFFF; // PNG's and BMP's largest
    switch (unit) {
    case ResolutionUnit::PerMetre: return uint32_t(std::min<uint64_t>(value, kMost));
    case ResolutionUnit::PerInch: return uint32_t(std::min<uint64_t>((uint64_t(value) * 10000 + 127) / 254, kMost));
    case ResolutionUnit::PerCentimetre: return uint32_t(std::min<uint64_t>(uint64_t(value) * 100, kMost));
    case ResolutionUnit::None: break;
    }
    return 0;
}

JfifDensity ToJfifDensity(const Resolution& r) {
    auto clamp16 = [](uint64_t v) { return uint16_t(std::min<uint64_t>(v, 65535)); };
    JfifDensity d;
    switch (r.unit) {
    case ResolutionUnit::None:
        // An aspect ratio alone: kept when both fit.
        if (r.x > 0 && r.y > 0 && r.x <= 65535 && r.y <= 65535) d = {0, uint16_t(r.x), uint16_t(r.y)};
        break;
    case ResolutionUnit::PerInch: d = {1, clamp16(r.x), clamp16(r.y)}; break;
    case ResolutionUnit::PerCentimetre: d = {2, clamp16(r.x), clamp16(r.y)}; break;
    case ResolutionUnit::PerMetre:
        // Dots an inch, as most JPEG files give: 2835 a metre is 72 an inch.
        d = {1, clamp16((uint64_t(r.x) * 254 + 5000) / 10000), clamp16((uint64_t(r.y) * 254 + 5000) / 10000)};
        break;
    }
    if (d.x == 0 || d.y == 0) return {};
    return d;
}

bool ResolutionWorthWriting(const Resolution& r) {
    if (r.x == 0 || r.y == 0) return false;
    return r.unit != ResolutionUnit::None || r.x != r.y;
}

bool AppendBytes(std::vector<uint8_t>* file, const uint8_t* bytes, std::size_t count) noexcept {
    try {
        file->insert(file->end(), bytes, bytes + count);
        return true;
    } catch (...) {
        return false;
    }
}

void CopyMessage(char* buffer, std::size_t size, const char* message) noexcept {
    if (size == 0) return;
    const std::size_t length = std::min(std::strlen(message), size - 1);
    std::memcpy(buffer, message, length);
    buffer[length] = '\0';
}

Format DetectFormat(const uint8_t* data, std::size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return Format::Bmp;
    return Format::Unknown;
}

namespace {

uint32_t BigEndian32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// A PNG file: its signature, then chunks of a 4-byte length, a 4-byte
// type, the data and a 4-byte CRC, up to the IEND chunk. Each step asks for
// the rest of a chunk and the next one's length and type at once.
std::size_t BytesBeforePngEnd(const uint8_t* data, std::size_t size, EndSearch* search) {
    std::size_t& at = search->at;
    if (at == 0) at = 8;
    for (;;) {
        if (size < at + 8) return at + 8 - size;
        const uint32_t length = BigEndian32(data + at);
        if (length > 0x7FFFFFFFu) return kNoEnd;
        const std::size_t next = at + 12 + length;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
            if (size < next) return next - size;
            at = next;
            return 0;
        }
        at = next;
    }
}

// A JPEG file: its SOI, then markers (0xFF and a code, fill bytes of 0xFF
// before it), each but the standalone ones with a 2-byte length that counts
// itself, up to EOI. The entropy-coded data after a scan's header, and any
// other bytes where a marker belongs, are passed over up to the next marker,
// as decoders pass over them: a 0xFF in them is followed by a stuffed 0 or a
// restart's number, which stand alone.
std::size_t BytesBeforeJpegEnd(const uint8_t* data, std::size_t size, EndSearch* search) {
    std::size_t& at = search->at;
    if (at == 0) at = 2;
    for (;;) {
        while (at < size && data[at] != 0xFF) ++at;
        if (size < at + 2) return at + 2 - size; // an EOI at the least
        const uint8_t code = data[at + 1];
        if (code == 0xFF) { // fill before a marker
            ++at;
            continue;
        }
        if (code == 0xD9) {
            at += 2;
            return 0;
        }
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) { // no length follows
            at += 2;
            continue;
        }
        if (size < at + 4) return at + 4 - size;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) return kNoEnd;
        at += 2 + length;
    }
}

template <typename Char>
bool SameLetters(const Char* text, std::size_t length, const char* lowerAscii) {
    if (length != std::strlen(lowerAscii)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        Char c = text[i];
        if (c >= 'A' && c <= 'Z') c = Char(c - 'A' + 'a');
        if (c != Char(lowerAscii[i])) return false;
    }
    return true;
}

template <typename Char>
Format FormatFromLetters(const Char* text, std::size_t length) {
    if (SameLetters(text, length, "bmp")) return Format::Bmp;
    if (SameLetters(text, length, "png")) return Format::Png;
    if (SameLetters(text, length, "jpg") || SameLetters(text, length, "jpeg")) return Format::Jpeg;
    return Format::Unknown;
}

} // namespace

std::size_t BytesBeforeTheEnd(Format format, const uint8_t* data, std::size_t size, EndSearch* search) {
    return format == Format::Png ? BytesBeforePngEnd(data, size, search) : BytesBeforeJpegEnd(data, size, search);
}

Format FormatFromName(std::string_view name) { return FormatFromLetters(name.data(), name.size()); }

Format FormatForPath(const std::filesystem::path& path) {
    // The system's own characters: no conversion that could fail on a name.
    const std::filesystem::path::string_type extension = path.extension().native();
    if (extension.size() < 2) return Format::Unknown;
    return FormatFromLetters(extension.data() + 1, extension.size() - 1);
}

const char* FormatName(Format format) {
    switch (format) {
    case Format::Bmp: return "BMP";
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Unknown: break;
    }
    return "unknown";
}

bool FormatAvailable(Format format) {
    if (format == Format::Bmp) return true;
    return GLOBEWARP_PICTURE_CODECS && (format == Format::Png || format == Format::Jpeg);
}

Result DecodePicture(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    switch (DetectFormat(data, size)) {
    case Format::Png: return DecodePng(data, size, limits, picture);
    case Format::Jpeg: return DecodeJpeg(data, size, limits, picture);
    case Format::Bmp: return DecodeBmp(data, size, limits, picture);
    case Format::Unknown: break;
    }
    return Failed("not a PNG, JPEG or BMP file");
}

Result EncodePicture(const Picture& picture, Format format, const EncodeOptions& options, std::vector<uint8_t>& file) {
    switch (format) {
    case Format::Png: return EncodePng(picture, options, file);
    case Format::Jpeg: return EncodeJpeg(picture, options, file);
    case Format::Bmp: return EncodeBmp(picture, file);
    case Format::Unknown: break;
    }
    return Failed("no format to write: the name's extension is none of .bmp, .png, .jpg and .jpeg");
}

} // namespace globewarp_formats
