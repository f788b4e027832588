// The built shared library as a host sees it: loaded by name at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"

namespace {

using GlobeWarpFunction = int32_t (*)(const GlobeWarpChar*, const GlobeWarpChar*);

TEST(SharedLibrary, HostFindsGlobeWarpByNameAndCallsIt) {
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here
    // rather than at the first call.
    void* library = dlopen(GLOBEWARP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto warp = reinterpret_cast<GlobeWarpFunction>(dlsym(library, "GlobeWarp"));
    ASSERT_NE(warp, nullptr) << dlerror();
    // dlsym takes the name exactly as spelled; nothing may be found under this plain one.
    EXPECT_EQ(dlsym(library, "ApplySphereEffect"), nullptr);

    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", fixture::MakeBmp({16, 12}));
    const fixture::WideString in = fixture::Wide(dir / "in.bmp"), out = fixture::Wide(dir / "out.bmp");
    // Capture has to start before the call for the message to be caught.
    testing::internal::CaptureStdout();
    const int32_t status = warp(in.c_str(), out.c_str());
    // The message is fixed text: it names output.bmp although the picture goes to out.bmp.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sphere effect applied and saved to output.bmp\n");
    EXPECT_EQ(status, GLOBEWARP_SUCCESS);
    // 54 bytes of headers and 12 rows of 16 x 3 = 48 bytes, already a multiple of 4 and so without
    // padding: 630 bytes.
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp").size(), 54u + 48u * 12u);
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace

namespace {

using LinkCountFunction = std::size_t (*)();

// Loading registers the library with the stand-in framework; two load and
// unload cycles leave nothing behind (the sanitizer build checks for leaks).
TEST(SharedLibrary, LoadRegistersAndUnloadWithdrawsTwice) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        void* probe = dlopen(GLOBEWARP_BINDING_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << dlerror();
        auto links = reinterpret_cast<LinkCountFunction>(dlsym(probe, "BindingProbeLinkCount"));
        ASSERT_NE(links, nullptr);
        // Cycle 1 must count 1 again, not 2, or the registration of cycle 0 has outlived its
        // unload.
        EXPECT_EQ(links(), 1u) << "cycle " << cycle;
        EXPECT_EQ(dlclose(probe), 0);
    }
}

TEST(SharedLibrary, WarpsBetweenRepeatedLoadsAndUnloads) {
    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", fixture::MakeBmp({9, 9}));
    const fixture::WideString in = fixture::Wide(dir / "in.bmp"), out = fixture::Wide(dir / "out.bmp");
    for (int cycle = 0; cycle < 2; ++cycle) {
        void* library = dlopen(GLOBEWARP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // Looked up anew in each cycle, since a pointer from before dlclose may no longer lead to
        // mapped code. In cycle 1 the output file already exists, so the call also has to replace
        // it.
        auto warp = reinterpret_cast<GlobeWarpFunction>(dlsym(library, "GlobeWarp"));
        ASSERT_NE(warp, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(warp(in.c_str(), out.c_str()), GLOBEWARP_SUCCESS);
        // The text is not needed, but this ends the capture; GoogleTest allows one capture of
        // standard output at a time, so the next cycle could not start its own.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(dlclose(library), 0);
    }
}

} // namespace
