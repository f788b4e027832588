// Converts one picture file to another by the tool's picture formats, for the
// whole-process timings against other programs: read the file, decode it,
// encode it in the format of the output's extension, write it.
//
//   picture-convert IN OUT [--quality N] [--full-chroma] [--png-level N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/picture_formats.h"

namespace {

// Sizes the buffer by seeking to the end, so the input must be seekable. An empty file succeeds
// with an empty vector, which leaves the verdict to DecodePicture.
bool ReadWhole(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    // A failed seek or ftell gives -1 here, which the size check turns into false before it could
    // reach resize as a huge unsigned count.
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(std::size_t(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

bool WriteWhole(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes
    // buffered bytes, so a full disk may show up only here.
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    using namespace globewarp_formats;
    if (argc < 3) {
        std::fprintf(stderr, "usage: picture-convert IN OUT [--quality N] [--full-chroma] [--png-level N]\n");
        return 2;
    }
    EncodeOptions options;
    for (int i = 3; i < argc; ++i) {
        // A value option given last, with no value after it, fails the i + 1 test and ends up
        // reported as unknown.
        if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) options.jpegQuality = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--png-level") == 0 && i + 1 < argc) options.pngCompression = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--full-chroma") == 0) options.jpegFullChroma = true;
        else {
            std::fprintf(stderr, "picture-convert: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Settled from the output name before any reading, so an unsupported extension costs no
    // decode.
    const Format format = FormatForPath(argv[2]);
    if (format == Format::Unknown) {
        std::fprintf(stderr, "picture-convert: %s: no format for this extension\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> input;
    if (!ReadWhole(argv[1], input)) {
        std::fprintf(stderr, "picture-convert: cannot read %s\n", argv[1]);
        return 1;
    }
    Picture picture;
    Result r = DecodePicture(input.data(), input.size(), Limits{}, picture);
    if (!r.ok) {
        std::fprintf(stderr, "picture-convert: %s: %s\n", argv[1], r.reason.c_str());
        return 1;
    }
    // Swapping with an empty temporary releases the encoded bytes before encoding starts; clear()
    // would keep their capacity.
    std::vector<uint8_t>().swap(input);
    std::vector<uint8_t> output;
    r = EncodePicture(picture, format, options, output);
    if (!r.ok) {
        std::fprintf(stderr, "picture-convert: %s: %s\n", argv[2], r.reason.c_str());
        return 1;
    }
    if (!r.warning.empty()) std::fprintf(stderr, "picture-convert: %s\n", r.warning.c_str());
    // The output is opened only once encoding has succeeded, so an earlier failure leaves an
    // existing file there untouched.
    if (!WriteWhole(argv[2], output)) {
        std::fprintf(stderr, "picture-convert: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
