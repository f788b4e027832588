#include "globe_warp_call.h"

#include <gtest/gtest.h>

#include "bmp_fixture.h"

namespace fixture {

CallResult CallGlobeWarp(const GlobeWarpChar* input, const GlobeWarpChar* output) {
    testing::internal::CaptureStdout();
    const int32_t status = GlobeWarp(input, output);
    return {status, testing::internal::GetCapturedStdout()};
}

CallResult CallGlobeWarp(const std::filesystem::path& input, const std::filesystem::path& output) {
    const std::u16string in = Wide(input), out = Wide(output);
    return CallGlobeWarp(in.c_str(), out.c_str());
}

} // namespace fixture
