// What every decode of any input must keep, for the picture decoders' fuzz
// targets: a refusal gives a reason and leaves the picture alone; a success
// gives a whole, consistent picture that each encoder takes and that reads
// back as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/picture_formats.h"

namespace picture_fuzz {

using namespace globewarp_formats;

[[noreturn]] inline void Violated(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Small enough that the fuzzer's memory limit is never the one reached.
inline Limits FuzzLimits() {
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixelBytes = 16 << 20;
    return limits;
}

inline void CheckWhole(const Picture& p) {
    if (p.width < 1 || p.height < 1) Violated("an empty picture decoded");
    if (p.channels < 1 || p.channels > 4 || (p.bytesPerSample != 1 && p.bytesPerSample != 2)) Violated("layout");
    if (p.stride != (int64_t(p.width) * p.channels * p.bytesPerSample + 3) / 4 * 4) Violated("stride");
    if (p.pixels.size() != std::size_t(p.stride) * std::size_t(p.height)) Violated("pixel block size");
    if (p.orientation < 0 || p.orientation > 8) Violated("orientation");
}

inline void CheckSamePixels(const Picture& a, const Picture& b, const char* what) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.bytesPerSample != b.bytesPerSample || a.pixels != b.pixels)
        Violated(what);
}

// Whether the file is a PNG whose iCCP chunk holds less than 92 bytes.
// libpng 1.6.39 writes such a chunk for a small profile that compresses well
// (the fuzzer's mutations of the seeds' 160-byte ones), then refuses to read
// it back ("iCCP: too short"); real profiles are far larger.
inline bool TinyIccChunk(Format format, const std::vector<uint8_t>& png) {
    if (format != Format::Png) return false;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "iCCP", 4) == 0) return length < 92;
        at += 12 + std::size_t(length);
    }
    return false;
}

// Decodes with decode; on success, writes the picture as format and as BMP
// and reads both back.
template <typename Decode>
void CheckDecoder(Decode decode, Format format, const uint8_t* data, std::size_t size) {
    Picture p;
    p.width = -7;
    const Result r = decode(data, size, FuzzLimits(), p);
    if (!r.ok) {
        if (r.reason.empty()) Violated("a refusal without a reason");
        if (p.width != -7 || !p.pixels.empty()) Violated("a refusal changed the picture");
        return;
    }
    CheckWhole(p);

    std::vector<uint8_t> file;
    const Result encoded = EncodePicture(p, format, {}, file);
    if (!encoded.ok) Violated("a decoded picture could not be encoded again");
    Picture again;
    if (!DecodePicture(file.data(), file.size(), FuzzLimits(), again).ok) Violated("an encoded picture did not decode");
    CheckWhole(again);
    if (format == Format::Png) CheckSamePixels(again, p, "PNG changed the pixels");
    if (again.width != p.width || again.height != p.height) Violated("the size changed");
    if (again.exif != p.exif) Violated("EXIF was not kept");
    if (encoded.warning.empty() && again.icc != p.icc && !TinyIccChunk(format, file))
        Violated("the ICC profile was not kept");

    std::vector<uint8_t> bmp;
    if (!EncodeBmp(p, bmp).ok) Violated("a decoded picture could not be made a BMP");
    Picture fromBmp; // grey made colour: up to three times the bytes the limits let through
    if (!DecodeBmp(bmp.data(), bmp.size(), Limits{}, fromBmp).ok) Violated("the BMP did not decode");
    if (p.channels == 3 && p.bytesPerSample == 1) CheckSamePixels(fromBmp, p, "the BMP changed the pixels");
}

} // namespace picture_fuzz
