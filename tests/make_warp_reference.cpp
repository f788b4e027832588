// Writes the reference checksums of the tests' fixed pictures and of the large
// ones after them, warped by the literal evaluation. Run on x86-64 Linux only
// when a set of pictures changes:
//   make-warp-reference > tests/data/warp_reference.txt
#include <cstdio>
#include <cstdlib>

#include "effect/sphere_effect.h"
#include "reference_pictures.h"

namespace {

bool PrintChecksums(const std::vector<fixture::ReferencePicture>& pictures) {
    for (const fixture::ReferencePicture& picture : pictures) {
        std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);
        const int32_t width = std::abs(picture.biWidth), height = std::abs(picture.biHeight);
        if (!globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, fixture::ReferenceStride(picture)))
            return false;
        std::printf("%s %s\n", picture.name.c_str(), fixture::Checksum(pixels.data(), pixels.size()).c_str());
    }
    return true;
}

} // namespace

int main() {
    std::printf("# picture (width x height x bits) and the FNV-1a 64 of its warped pixel block,\n"
                "# by the literal evaluation on x86-64 Linux; written by make-warp-reference.\n");
    if (!PrintChecksums(fixture::ReferencePictures())) return 1;
    std::printf("# The large pictures (fixture::LargeReferencePictures), checked natively and in\n"
                "# the WebAssembly build, not under an emulator.\n");
    return PrintChecksums(fixture::LargeReferencePictures()) ? 0 : 1;
}
