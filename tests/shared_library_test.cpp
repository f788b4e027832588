// The built shared library as a host sees it: loaded by name at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "entry/globe_warp.h"

namespace {

using GlobeWarpFunction = int32_t (*)(const GlobeWarpChar*, const GlobeWarpChar*);

TEST(SharedLibrary, HostFindsGlobeWarpByNameAndCallsIt) {
    void* library = dlopen(GLOBEWARP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto warp = reinterpret_cast<GlobeWarpFunction>(dlsym(library, "GlobeWarp"));
    ASSERT_NE(warp, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "ApplySphereEffect"), nullptr);

    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", fixture::MakeBmp({16, 12}));
    const std::u16string in = fixture::Wide(dir / "in.bmp"), out = fixture::Wide(dir / "out.bmp");
    testing::internal::CaptureStdout();
    const int32_t status = warp(in.c_str(), out.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sphere effect applied and saved to output.bmp\n");
    EXPECT_EQ(status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp").size(), 54u + 48u * 12u);
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
