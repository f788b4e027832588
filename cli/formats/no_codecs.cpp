// A build without libpng and libjpeg (GLOBEWARP_PICTURE_FORMATS=OFF): PNG and
// JPEG files are refused by name.

#include "formats/formats_internal.h"
#include "formats/picture_formats.h"

namespace globewarp_formats {
namespace {

Result NotBuiltIn(const char* format) {
    return Failed(std::string("this globewarp was built without ") + format +
                  " files (GLOBEWARP_PICTURE_FORMATS=OFF): it reads and writes BMP files alone");
}

} // namespace

Result DecodePng(const uint8_t*, std::size_t, const Limits&, Picture&) { return NotBuiltIn("PNG"); }
Result DecodeJpeg(const uint8_t*, std::size_t, const Limits&, Picture&) { return NotBuiltIn("JPEG"); }
Result EncodePng(const Picture&, const EncodeOptions&, std::vector<uint8_t>&) { return NotBuiltIn("PNG"); }
Result EncodeJpeg(const Picture&, const EncodeOptions&, std::vector<uint8_t>&) { return NotBuiltIn("JPEG"); }

} // namespace globewarp_formats
