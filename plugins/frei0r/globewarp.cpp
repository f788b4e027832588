// globewarp as a frei0r filter: each frame warped out of place, as the tool
// warps that frame saved as a 24-bit BMP file, each 4-byte pixel moved whole
// (its fourth byte, alpha or padding, with it). A client of the library's
// public calls alone.
//
// The frame is shared among a few threads of the instance's own, started
// when the instance is made and ended with it (the library starts none):
// as many as GlobeWarpThreadsFor says the frame is worth, the host's thread
// being one of them, so a frame below a million pixels starts none. They
// take the library's bands in turn, a few for each thread, so that one
// slowed down leaves its share to the others.

// frei0r.h declares its calls for C alone.
extern "C" {
#include <frei0r.h>
}

#include "globewarp/globe_warp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#define GLOBEWARP_FREI0R_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kPixelSize = 4; // every colour model of frei0r's: 4 bytes a pixel
constexpr int32_t kBandsPerThread = 8;

struct Frame {
    const uint32_t* source = nullptr;
    uint32_t* target = nullptr;
};

struct Instance {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bandCount = 1; // kBandsPerThread for each thread, the host's among them; 1 with no helper
    std::atomic<int32_t> nextBand{0};

    std::mutex updating; // one frame at a time, should a host ever pass two at once

    std::mutex lock; // guards what follows
    std::condition_variable started;
    std::condition_variable finished;
    Frame frame;
    uint64_t round = 0;    // counts the frames handed to the helpers
    int32_t unfinished = 0; // helpers still on this round's bands
    bool ending = false;
    std::vector<std::thread> helpers;
};

// Band `band` of the instance's bands of the frame, warped as the tool warps
// the frame saved as a BMP file: the frame's rows are top first, a BMP's
// bottom first, so the frame is passed from its last row, with minus its
// stride. The one place the warp is called.
void WarpBand(const Instance& instance, const Frame& frame, int32_t band) {
    if (instance.width == 0 || instance.height == 0) return;
    const int32_t stride = instance.width * kPixelSize;
    const std::size_t lastRow = static_cast<std::size_t>(instance.height - 1) * static_cast<std::size_t>(stride);
    GlobeWarpBand(reinterpret_cast<const uint8_t*>(frame.source) + lastRow,
                  reinterpret_cast<uint8_t*>(frame.target) + lastRow, instance.width, instance.height, -stride,
                  kPixelSize, band, instance.bandCount);
}

// Takes the frame's bands not yet taken, until none is left.
void TakeBands(Instance* instance, const Frame& frame) {
    for (int32_t band = instance->nextBand.fetch_add(1); band < instance->bandCount;
         band = instance->nextBand.fetch_add(1))
        WarpBand(*instance, frame, band);
}

void Helper(Instance* instance) {
    uint64_t done = 0;
    std::unique_lock<std::mutex> hold(instance->lock);
    for (;;) {
        instance->started.wait(hold, [&] { return instance->ending || instance->round != done; });
        if (instance->ending) return;
        done = instance->round;
        const Frame frame = instance->frame;
        hold.unlock();
        TakeBands(instance, frame);
        hold.lock();
        if (--instance->unfinished == 0) instance->finished.notify_one();
    }
}

void EndHelpers(Instance* instance) {
    {
        std::lock_guard<std::mutex> hold(instance->lock);
        instance->ending = true;
    }
    instance->started.notify_all();
    for (std::thread& helper : instance->helpers) helper.join();
}

} // namespace

GLOBEWARP_FREI0R_ENTRY int f0r_init(void) { return 1; }

GLOBEWARP_FREI0R_ENTRY void f0r_deinit(void) {}

GLOBEWARP_FREI0R_ENTRY void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "globewarp";
    info->author = "globewarp developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // The warp moves whole 4-byte pixels whatever their order, so any packed
    // order will do; naming none spares conversions where a host can offer
    // more than one. ffmpeg (5.1) takes this model as BGRA, ARGB or ABGR
    // frames (RGBA8888 as RGBA alone, BGRA8888 as BGRA alone); GStreamer's
    // bridge (1.22) as any of the eight 32-bit RGB orders and AYUV (the
    // others as the one order each names); melt (7.x) hands every plug-in
    // RGBA frames, and swaps them to BGRA and back, a copy each way, for a
    // BGRA8888 one alone.
    info->color_model = F0R_COLOR_MODEL_PACKED32;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = GLOBEWARP_VERSION_MAJOR;
    info->minor_version = GLOBEWARP_VERSION_MINOR;
    info->num_params = 0;
    info->explanation = "Radial sphere warp: inside the largest circle centred on the frame, a pixel at distance d "
                        "from the centre takes the colour at distance sqrt(d * R) on its ray, R the radius";
}

// No parameters: these are never called for a valid index.
GLOBEWARP_FREI0R_ENTRY void f0r_get_param_info(f0r_param_info_t* /*info*/, int /*param_index*/) {}
GLOBEWARP_FREI0R_ENTRY void f0r_set_param_value(f0r_instance_t /*instance*/, f0r_param_t /*param*/,
                                                int /*param_index*/) {}
GLOBEWARP_FREI0R_ENTRY void f0r_get_param_value(f0r_instance_t /*instance*/, f0r_param_t /*param*/,
                                                int /*param_index*/) {}

// Null for a frame the band call cannot address (a row of more than
// INT32_MAX bytes, more than INT32_MAX rows) or when the instance or its
// threads cannot be had; with fewer helpers than asked where only some start.
GLOBEWARP_FREI0R_ENTRY f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width > static_cast<unsigned int>(INT32_MAX / kPixelSize) || height > static_cast<unsigned int>(INT32_MAX))
        return nullptr;
    Instance* instance = new (std::nothrow) Instance;
    if (instance == nullptr) return nullptr;
    instance->width = static_cast<int32_t>(width);
    instance->height = static_cast<int32_t>(height);
    const int32_t threads = GlobeWarpThreadsFor(instance->width, instance->height, 0);
    try {
        instance->helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int32_t helper = 1; helper < threads; ++helper) instance->helpers.emplace_back(Helper, instance);
    } catch (...) {
        // The helpers that started share the frames.
    }
    if (!instance->helpers.empty())
        instance->bandCount = static_cast<int32_t>(instance->helpers.size() + 1) * kBandsPerThread;
    return instance;
}

GLOBEWARP_FREI0R_ENTRY void f0r_destruct(f0r_instance_t handle) {
    Instance* instance = static_cast<Instance*>(handle);
    if (instance == nullptr) return;
    try {
        EndHelpers(instance);
    } catch (...) {
        // A join the system refused: nothing leaves the call.
    }
    delete instance;
}

GLOBEWARP_FREI0R_ENTRY void f0r_update(f0r_instance_t handle, double /*time*/, const uint32_t* inframe,
                                       uint32_t* outframe) {
    Instance* instance = static_cast<Instance*>(handle);
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    const Frame frame{inframe, outframe};
    try {
        std::lock_guard<std::mutex> one(instance->updating);
        if (instance->helpers.empty()) {
            WarpBand(*instance, frame, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(instance->lock);
            instance->frame = frame;
            instance->nextBand.store(0);
            instance->unfinished = static_cast<int32_t>(instance->helpers.size());
            ++instance->round;
        }
        instance->started.notify_all();
        TakeBands(instance, frame);
        std::unique_lock<std::mutex> hold(instance->lock);
        instance->finished.wait(hold, [&] { return instance->unfinished == 0; });
    } catch (...) {
        // A lock the system refused (it never does for these): nothing else
        // leaves the call.
    }
}

GLOBEWARP_FREI0R_ENTRY void f0r_update2(f0r_instance_t handle, double time, const uint32_t* inframe1,
                                        const uint32_t* /*inframe2*/, const uint32_t* /*inframe3*/,
                                        uint32_t* outframe) {
    f0r_update(handle, time, inframe1, outframe);
}
