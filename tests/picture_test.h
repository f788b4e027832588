// A scratch directory holding a 40 x 30 picture, in.bmp, and the file the
// call should make of it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "bmp_fixture.h"
#include "globe_warp_call.h"

namespace fixture {

class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        input_ = MakeBmp({40, 30});
        WriteBytes(dir_ / "in.bmp", input_);
        warped_ = LiterallyWarpedFile({40, 30}, input_);
    }

    ScratchDir dir_;
    std::vector<uint8_t> input_, warped_;
};

} // namespace fixture
