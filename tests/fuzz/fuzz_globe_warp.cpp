// Fuzz target: the whole read -> warp -> write path on one input file, with
// the invariants every call must keep:
//   - the status is 999 or 1;
//   - on 999 the output holds the input's header bytes, a pixel block of the
//     size the headers give at bfOffBits, and the input's row padding, and
//     the input was long enough for all of it;
//   - on 1 no output file exists;
//   - the call in memory gives the same bytes, or refuses too, writing nothing;
//   - its bands, of a few counts and in reverse order, write exactly its file
//     and no byte past it, or each refuses as it does, writing nothing;
//   - GlobeWarpInspect returns the call in memory's status.
// Built with libFuzzer under clang, or with replay_main.cpp to run a corpus.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"

namespace {

namespace fs = std::filesystem;

struct Paths {
    fs::path dir, input, output, quiet;
    fixture::WideString wideInput, wideOutput;
};

const Paths& ScratchPaths() {
    static const Paths paths = [] {
        // Calls print a line each; a fuzzing run needs none of them.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        std::string pattern = (fs::temp_directory_path() / "globewarp-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Paths p{pattern, fs::path(pattern) / "in.bmp", fs::path(pattern) / "out.bmp", fs::path(pattern) / "quiet.bmp",
                {}, {}};
        p.wideInput = fixture::Wide(p.input);
        p.wideOutput = fixture::Wide(p.output);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(ScratchPaths().dir, ignored);
        });
        return p;
    }();
    return paths;
}

[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void CheckWrittenPicture(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
    if (in.size() < 54) Violated("success for a file shorter than its headers");
    const int64_t offset = Le32(&in[10]);
    const int64_t width = std::abs(int64_t(int32_t(Le32(&in[18]))));
    const int64_t height = std::abs(int64_t(int32_t(Le32(&in[22]))));
    const int64_t bitCount = in[28] | in[29] << 8;
    const int64_t stride = (bitCount * width + 31) / 32 * 4;
    const int64_t block = stride * height;
    if (stride < 3 * width) Violated("success for rows too short for 3-byte pixels");
    if (offset + block > int64_t(in.size())) Violated("success for a file shorter than its pixel block");
    // An empty pixel block past the headers adds nothing: a seek alone does not
    // lengthen a file.
    const int64_t end = block > 0 ? std::max<int64_t>(54, offset + block) : 54;
    if (int64_t(out.size()) != end) Violated("output size");
    for (int64_t i = 0; i < std::min<int64_t>(54, offset); ++i)
        if (out[i] != in[i]) Violated("header bytes changed");
    for (int64_t row = 0; stride > 3 * width && row < height; ++row)
        for (int64_t b = 3 * width; b < stride; ++b)
            if (out[offset + row * stride + b] != in[offset + row * stride + b]) Violated("row padding changed");
}

// GlobeWarpBitmapBand over a buffer of the call in memory's size: its bands
// give what the call gave (status, size and bytes), in any order.
void CheckBands(const std::vector<uint8_t>& in, const std::vector<uint8_t>& memory, int32_t memoryStatus,
                std::size_t written) {
    for (const int32_t bandCount : {1, 3, 8}) {
        std::vector<uint8_t> banded(memory.size(), 0xCD);
        for (int32_t band = bandCount - 1; band >= 0; --band) {
            std::size_t size = 0;
            const int32_t status =
                GlobeWarpBitmapBand(in.data(), in.size(), banded.data(), banded.size(), &size, band, bandCount);
            if (status != memoryStatus) Violated("a band's status differs from the call in memory");
            if (status == GLOBEWARP_OK && size != written) Violated("a band's size differs from the call in memory");
        }
        if (memoryStatus != GLOBEWARP_OK) {
            if (banded != std::vector<uint8_t>(memory.size(), 0xCD)) Violated("a refused band wrote its output");
            continue;
        }
        for (std::size_t i = written; i < banded.size(); ++i)
            if (banded[i] != 0xCD) Violated("a band wrote past the file");
        if (!std::equal(banded.begin(), banded.begin() + std::ptrdiff_t(written), memory.begin()))
            Violated("the bands differ from the call in memory");
    }
}

// GlobeWarpBitmapPart: each part, made into a buffer of exactly its length
// (so that the sanitizer sees a byte past it), follows the one before and
// holds the call in memory's bytes; a refusal is the call's.
void CheckParts(const std::vector<uint8_t>& in, const std::vector<uint8_t>& memory, int32_t memoryStatus,
                std::size_t written) {
    for (const int32_t partCount : {1, 3, 8}) {
        std::size_t next = 0;
        for (int32_t part = 0; part < partCount; ++part) {
            std::size_t offset = 0, length = 0;
            int32_t status = GlobeWarpBitmapPart(in.data(), in.size(), part, partCount, nullptr, 0, &offset, &length);
            if (memoryStatus != GLOBEWARP_OK) {
                if (status != memoryStatus) Violated("a part's status differs from the call in memory");
                continue;
            }
            if (status != (length > 0 ? GLOBEWARP_BUFFER_TOO_SMALL : GLOBEWARP_OK) || offset != next)
                Violated("a part does not follow the one before");
            std::vector<uint8_t> bytes(length);
            status = GlobeWarpBitmapPart(in.data(), in.size(), part, partCount, bytes.data(), length, &offset, &length);
            if (status != GLOBEWARP_OK || !std::equal(bytes.begin(), bytes.end(), memory.begin() + std::ptrdiff_t(offset)))
                Violated("a part differs from the call in memory");
            next = offset + length;
        }
        if (memoryStatus == GLOBEWARP_OK && next != written) Violated("the parts do not end where the file does");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Paths& paths = ScratchPaths();
    const std::vector<uint8_t> in(data, data + size);
    fixture::WriteBytes(paths.input, in);
    std::error_code ignored;
    fs::remove(paths.output, ignored);
    fs::remove(paths.quiet, ignored);

    const int32_t status = GlobeWarp(paths.wideInput.c_str(), paths.wideOutput.c_str());
    const int32_t quietStatus = GlobeWarpFile(paths.input.c_str(), paths.quiet.c_str());
    std::vector<uint8_t> memory(in.size() + 1, 0xCD);
    std::size_t written = 0;
    const int32_t memoryStatus = GlobeWarpBitmap(in.data(), in.size(), memory.data(), memory.size(), &written);
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    const int32_t inspectStatus = GlobeWarpInspect(in.data(), in.size(), in.size(), &facts);
    if (memoryStatus != GLOBEWARP_NO_MEMORY && inspectStatus != memoryStatus)
        Violated("GlobeWarpInspect's status differs from the call in memory");
    if (memoryStatus != GLOBEWARP_NO_MEMORY) CheckBands(in, memory, memoryStatus, written);
    if (memoryStatus != GLOBEWARP_NO_MEMORY) CheckParts(in, memory, memoryStatus, written);
    if ((status == GLOBEWARP_SUCCESS) != (quietStatus == GLOBEWARP_OK)) Violated("the quiet file call differs");
    if (status == GLOBEWARP_SUCCESS) {
        const std::vector<uint8_t> out = fixture::ReadBytes(paths.output);
        CheckWrittenPicture(in, out);
        memory.resize(written);
        if (memoryStatus != GLOBEWARP_OK || memory != fixture::ReadBytes(paths.quiet))
            Violated("the call in memory differs from the quiet file call");
        // Wider pixels move whole in the quiet calls, as 3-byte groups in GlobeWarp.
        if (facts.pixelSize == 3 && memory != out) Violated("the call in memory differs from the file call");
    } else if (status == GLOBEWARP_FAILURE) {
        if (fs::exists(paths.output)) Violated("a failed call left an output file");
        if (memoryStatus == GLOBEWARP_OK) Violated("the call in memory accepts what the file call refuses");
        if (memory != std::vector<uint8_t>(in.size() + 1, 0xCD)) Violated("a refused call in memory wrote its output");
    } else {
        Violated("status is neither 999 nor 1");
    }
    return 0;
}
