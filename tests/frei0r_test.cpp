// The frei0r filter plug-in against the tool: frames of 4-byte pixels warped
// by the plug-in, loaded here and in each host program (ffmpeg, GStreamer's
// gst-launch-1.0, melt), are byte for byte the tool's warp of the same
// frames saved as 24-bit BMP files.
//
// The plug-in moves each pixel's four bytes whole, the fourth (alpha or
// padding) with the other three. A 24-bit file holds three, so each frame
// goes to the tool as two files: its bytes 0 to 2, and its byte 3 (with
// bytes 0 and 1 after it); the tool moves both files' pixels by the one map,
// and the second's first byte is what the plug-in's fourth must be.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using Frame = std::vector<uint8_t>;

struct Size {
    int32_t width, height;
};

std::size_t FrameBytes(Size size) { return std::size_t(size.width) * std::size_t(size.height) * 4; }

// Frames in which every byte varies, the fourth too, and no two agree.
std::vector<Frame> MakeFrames(Size size, int count) {
    std::mt19937 random(uint32_t(size.width) * 7919u + uint32_t(size.height));
    std::vector<Frame> frames(std::size_t(count), Frame(FrameBytes(size)));
    for (Frame& frame : frames)
        for (uint8_t& byte : frame) byte = uint8_t(random());
    return frames;
}

// A new 24-bit BMP file of the frame, its rows bottom first as a BMP file
// stores them, each pixel the frame's bytes first, first + 1, first + 2
// (modulo 4) of that pixel.
std::vector<uint8_t> BmpOf(const Frame& frame, Size size, int first) {
    std::size_t fileSize = 0;
    EXPECT_EQ(GlobeWarpNewBitmap(size.width, size.height, 3, 2835, 2835, nullptr, 0, &fileSize),
              GLOBEWARP_BUFFER_TOO_SMALL);
    std::vector<uint8_t> file(fileSize);
    EXPECT_EQ(GlobeWarpNewBitmap(size.width, size.height, 3, 2835, 2835, file.data(), file.size(), &fileSize),
              GLOBEWARP_OK);
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    EXPECT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), &facts), GLOBEWARP_OK);
    for (int32_t y = 0; y < size.height; ++y) {
        uint8_t* row = file.data() + facts.pixelOffset + std::size_t(size.height - 1 - y) * std::size_t(facts.rowStride);
        const uint8_t* pixels = frame.data() + std::size_t(y) * std::size_t(size.width) * 4;
        for (int32_t x = 0; x < size.width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = pixels[x * 4 + (first + c) % 4];
    }
    return file;
}

// The frames as the tool warps them: each saved as its two BMP files, the
// tool run once on them all, the warped files read back into frames.
std::vector<Frame> ToolWarps(const std::vector<Frame>& frames, Size size, const fs::path& work) {
    const fs::path in = work / "tool-in", out = work / "tool-out";
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<std::string> args{"-o", out.string()};
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (int first : {0, 3}) {
            const fs::path file = in / ("frame" + std::to_string(i) + "-" + std::to_string(first) + ".bmp");
            fixture::WriteBytes(file, BmpOf(frames[i], size, first));
            args.push_back(file.string());
        }
    const fixture::ProgramRun run = fixture::RunProgram(GLOBEWARP_CLI_PATH, args, work);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Frame> warped(frames.size(), Frame(FrameBytes(size)));
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (int first : {0, 3}) {
            const std::vector<uint8_t> file =
                fixture::ReadBytes(out / ("frame" + std::to_string(i) + "-" + std::to_string(first) + ".bmp"));
            GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
            if (file.size() < 54 || GlobeWarpInspect(file.data(), file.size(), file.size(), &facts) != GLOBEWARP_OK ||
                facts.width != size.width || facts.height != size.height || facts.bitCount != 24) {
                ADD_FAILURE() << "the tool wrote no 24-bit BMP file of " << size.width << " x " << size.height;
                continue;
            }
            for (int32_t y = 0; y < size.height; ++y) {
                const uint8_t* row =
                    file.data() + facts.pixelOffset + std::size_t(size.height - 1 - y) * std::size_t(facts.rowStride);
                uint8_t* pixels = warped[i].data() + std::size_t(y) * std::size_t(size.width) * 4;
                for (int32_t x = 0; x < size.width; ++x) {
                    if (first == 0)
                        std::memcpy(pixels + x * 4, row + x * 3, 3);
                    else
                        pixels[x * 4 + 3] = row[x * 3];
                }
            }
        }
    return warped;
}

// The frames as the tool warps them, or where the host's differ, the
// first pixel that does.
void ExpectToolsFrames(const std::vector<Frame>& frames, const std::vector<Frame>& hosts, Size size,
                       const fs::path& work) {
    const std::vector<Frame> expected = ToolWarps(frames, size, work);
    ASSERT_EQ(hosts.size(), expected.size()) << "frames out";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(hosts[i].size(), expected[i].size()) << "frame " << i;
        if (hosts[i] == expected[i]) continue;
        std::size_t at = 0;
        while (hosts[i][at] == expected[i][at]) ++at;
        const std::size_t pixel = at / 4;
        ADD_FAILURE() << "frame " << i << " of " << size.width << " x " << size.height << ": pixel ("
                      << pixel % std::size_t(size.width) << ", " << pixel / std::size_t(size.width) << ") byte "
                      << at % 4 << " is " << int(hosts[i][at]) << ", the tool's " << int(expected[i][at]);
    }
}

// The plug-in, loaded as a host loads it.
class Plugin {
public:
    Plugin() : handle_(dlopen(GLOBEWARP_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    template <class Call>
    Call* Find(const char* name) const {
        return reinterpret_cast<Call*>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

TEST(Frei0rPlugin, TellsItsNameTypeAndModelAndTakesNoParameters) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    auto* init = plugin.Find<int()>("f0r_init");
    auto* info = plugin.Find<void(f0r_plugin_info_t*)>("f0r_get_plugin_info");
    ASSERT_TRUE(init != nullptr && info != nullptr);
    EXPECT_EQ(init(), 1);
    f0r_plugin_info_t told{};
    info(&told);
    EXPECT_STREQ(told.name, "globewarp");
    EXPECT_EQ(told.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(told.color_model, F0R_COLOR_MODEL_PACKED32);
    EXPECT_EQ(told.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(told.major_version, GLOBEWARP_VERSION_MAJOR);
    EXPECT_EQ(told.minor_version, GLOBEWARP_VERSION_MINOR);
    EXPECT_EQ(told.num_params, 0);
    EXPECT_TRUE(told.author != nullptr && *told.author != '\0');
    EXPECT_TRUE(told.explanation != nullptr && *told.explanation != '\0');
    // A conforming plug-in has every call of the header.
    for (const char* name : {"f0r_deinit", "f0r_get_param_info", "f0r_set_param_value", "f0r_get_param_value",
                             "f0r_construct", "f0r_destruct", "f0r_update", "f0r_update2"})
        EXPECT_NE(plugin.Find<void>(name), nullptr) << name;
}

// Frames of each size through one instance, its target full of other bytes
// first: every byte written, each frame the tool's. The two of a million
// pixels or more are shared among the instance's threads, where there is
// more than one processor.
TEST(Frei0rPlugin, WarpsEachFrameAsTheToolWarpsItsBmpFiles) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    auto* construct = plugin.Find<f0r_instance_t(unsigned, unsigned)>("f0r_construct");
    auto* destruct = plugin.Find<void(f0r_instance_t)>("f0r_destruct");
    auto* update = plugin.Find<void(f0r_instance_t, double, const uint32_t*, uint32_t*)>("f0r_update");
    ASSERT_TRUE(construct != nullptr && destruct != nullptr && update != nullptr);
    const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {1, 700}, {700, 1}, {641, 361}, {1001, 1001}, {2000, 517}};
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        fixture::ScratchDir work;
        const std::vector<Frame> frames = MakeFrames(size, 2);
        f0r_instance_t instance = construct(unsigned(size.width), unsigned(size.height));
        ASSERT_NE(instance, nullptr);
        std::vector<Frame> warped;
        for (const Frame& frame : frames) {
            std::vector<uint32_t> in(frame.size() / 4), out(frame.size() / 4, 0xA5A5A5A5u);
            std::memcpy(in.data(), frame.data(), frame.size());
            update(instance, 0.0, in.data(), out.data());
            warped.emplace_back(frame.size());
            std::memcpy(warped.back().data(), out.data(), frame.size());
        }
        destruct(instance);
        ExpectToolsFrames(frames, warped, size, work.path());
    }
}

// ---- The hosts ----

// A host's run: the frames written one after another as raw BGRA to
// work/in.raw, the host's frames read back from work/out.raw.
struct HostRun {
    Size size;
    int frames;
};

std::vector<Frame> ReadFrames(const fs::path& path, Size size) {
    const std::vector<uint8_t> bytes = fixture::ReadBytes(path);
    std::vector<Frame> frames;
    const std::size_t frameBytes = FrameBytes(size);
    EXPECT_EQ(bytes.size() % frameBytes, 0u) << path << " holds " << bytes.size() << " bytes";
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frameBytes));
    return frames;
}

void WriteFrames(const fs::path& path, const std::vector<Frame>& frames) {
    std::vector<uint8_t> bytes;
    for (const Frame& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
    fixture::WriteBytes(path, bytes);
}

// Runs a host program, expecting it to succeed.
void RunHost(const std::string& program, const std::vector<std::string>& args, const fs::path& work) {
    const fixture::ProgramRun run = fixture::RunProgram(program, args, work);
    ASSERT_EQ(run.exitCode, 0) << program << " failed:\n" << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
}

std::string Dimensions(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Each host finds the plug-in in the build tree's frei0r-1/; GStreamer keeps
// its registry of plug-ins in the test's own directory.
void HostFindsThePlugin(const fs::path& work) {
    setenv("FREI0R_PATH", GLOBEWARP_FREI0R_DIR, 1);
    setenv("GST_REGISTRY", (work / "gstreamer-registry.bin").c_str(), 1);
}

// A host's run of each case: the frames, the host's frames, compared.
template <class Host>
void ExpectHostWarpsAsTheTool(const std::vector<HostRun>& runs, Host host) {
    for (const HostRun& run : runs) {
        SCOPED_TRACE(Dimensions(run.size));
        fixture::ScratchDir work;
        HostFindsThePlugin(work.path());
        const std::vector<Frame> frames = MakeFrames(run.size, run.frames);
        WriteFrames(work / "in.raw", frames);
        host(run.size, work.path());
        if (testing::Test::HasFatalFailure()) return;
        ExpectToolsFrames(frames, ReadFrames(work / "out.raw", run.size), run.size, work.path());
    }
}

// Odd heights; a frame of a million pixels, which the plug-in shares among
// its threads. ffmpeg 5.1 hands frei0r plug-ins frames whose rows are
// padded to 64 bytes, where frei0r's are packed: its widths are multiples of
// 16 (4-byte pixels), the only frames it passes as frei0r lays them out.
const std::vector<HostRun> kFfmpegRuns = {{{656, 361}, 3}, {{1024, 1001}, 1}};
const std::vector<HostRun> kHostRuns = {{{641, 361}, 3}, {{1001, 1001}, 1}};

std::vector<std::string> FfmpegRawInput(Size size, const fs::path& file) {
    return {"-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", Dimensions(size),
            "-r", "5", "-i", file.string()};
}

TEST(Frei0rFfmpeg, WarpsEachFrameAsTheTool) {
    ExpectHostWarpsAsTheTool(kFfmpegRuns, [](Size size, const fs::path& work) {
        std::vector<std::string> args = FfmpegRawInput(size, work / "in.raw");
        args.insert(args.end(), {"-vf", "frei0r=globewarp", "-f", "rawvideo", "-pix_fmt", "bgra",
                                 (work / "out.raw").string()});
        RunHost(GLOBEWARP_FFMPEG, args, work);
    });
}

TEST(Frei0rGstreamer, WarpsEachFrameAsTheTool) {
    ExpectHostWarpsAsTheTool(kHostRuns, [](Size size, const fs::path& work) {
        RunHost(GLOBEWARP_GST_LAUNCH,
            {"-q", "filesrc", "location=" + (work / "in.raw").string(), "!", "rawvideoparse",
             "width=" + std::to_string(size.width), "height=" + std::to_string(size.height), "format=bgra",
             "framerate=5/1", "!", "frei0r-filter-globewarp", "!", "filesink",
             "location=" + (work / "out.raw").string()},
            work);
    });
}

// melt reads and writes the frames as raw BGRA in QuickTime files (which
// ffmpeg wraps and unwraps with no change to a byte), its profile taken
// from its input; it hands the plug-in RGBA frames, which the warp moves
// alike.
TEST(Frei0rMelt, WarpsEachFrameAsTheTool) {
    ExpectHostWarpsAsTheTool(kHostRuns, [](Size size, const fs::path& work) {
        std::vector<std::string> wrap = FfmpegRawInput(size, work / "in.raw");
        wrap.insert(wrap.end(), {"-c:v", "copy", (work / "in.mov").string()});
        RunHost(GLOBEWARP_FFMPEG, wrap, work);
        if (testing::Test::HasFatalFailure()) return;
        RunHost(GLOBEWARP_MELT,
            {(work / "in.mov").string(), "-filter", "frei0r.globewarp", "-consumer",
             "avformat:" + (work / "out.mov").string(), "vcodec=rawvideo", "pix_fmt=bgra", "an=1", "real_time=0"},
            work);
        if (testing::Test::HasFatalFailure()) return;
        RunHost(GLOBEWARP_FFMPEG,
            {"-nostdin", "-v", "error", "-y", "-i", (work / "out.mov").string(), "-f", "rawvideo", "-pix_fmt",
             "bgra", (work / "out.raw").string()},
            work);
    });
}

} // namespace
