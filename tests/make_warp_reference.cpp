// Writes the reference checksums of the tests' fixed pictures, warped by the
// literal evaluation. Run on x86-64 Linux only when the set of pictures changes:
//   make-warp-reference > tests/data/warp_reference.txt
#include <cstdio>
#include <cstdlib>

#include "effect/sphere_effect.h"
#include "reference_pictures.h"

int main() {
    std::printf("# picture (width x height x bits) and the FNV-1a 64 of its warped pixel block,\n"
                "# by the literal evaluation on x86-64 Linux; written by make-warp-reference.\n");
    for (const fixture::ReferencePicture& picture : fixture::ReferencePictures()) {
        std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);
        const int32_t width = std::abs(picture.biWidth), height = std::abs(picture.biHeight);
        if (!globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, fixture::ReferenceStride(picture)))
            return 1;
        std::printf("%s %s\n", picture.name.c_str(), fixture::Checksum(pixels.data(), pixels.size()).c_str());
    }
    return 0;
}
