#include "report.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <globewarp/globe_warp.h>

#include "lock.h"
#include "signals.h"
#include "streams.h"

namespace globewarp_cli {

using globewarp_support::Lock;
using globewarp_support::Locked;
namespace {

using Clock = std::chrono::steady_clock;

// Everything written to the terminal goes through one lock, so that a line
// never lands inside the progress line.
Lock gTerminal;

bool gProgressShown = false; // a progress line stands on the terminal now
std::atomic<int> gStandardOutputFailed{0}; // an int: lock-free on every processor, without libatomic

struct ProgressState {
    std::size_t total = 0, done = 0;
    bool shown = false;
    Clock::time_point start, lastDrawn;
} gProgress;

void ClearProgressLine() {
    if (!gProgressShown) return;
    std::fprintf(stderr, "\r%72s\r", "");
    gProgressShown = false;
}

} // namespace

std::string StatusWords(int32_t status) {
    std::string words = GlobeWarpStatusText(status);
    if (!words.empty() && words.back() == '.') words.pop_back();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = char(words[0] - 'A' + 'a');
    return words;
}

void Say(const std::string& line) {
    const std::string text = "globewarp: " + line + "\n";
    const Locked lock(gTerminal);
    ClearProgressLine();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool PrintLine(const std::string& line, std::FILE* to) {
    const std::string text = line + "\n";
    bool written = false;
    int error = 0;
    {
        const Locked lock(gTerminal);
        if (to == stderr) ClearProgressLine();
        errno = 0;
        written = std::fwrite(text.data(), 1, text.size(), to) == text.size() && std::fflush(to) == 0;
        error = errno;
    }
    if (written || to != stdout) return written;
    const bool alreadySaid = gStandardOutputFailed.exchange(1) != 0;
#if !defined(_WIN32)
    if (error == EPIPE) { // the reader has gone: nothing to say, stop as SIGPIPE would
        StopAsIf(13);     // outside the lock: a stop may say what was done
        errno = error;
        return false;
    }
#endif
    if (!alreadySaid)
        Say(std::string("cannot write to standard output") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    errno = error;
    return false;
}

bool StandardOutputFailed() { return gStandardOutputFailed.load() != 0; }

Progress::Progress(std::size_t total) {
    const Locked lock(gTerminal);
    gProgress = ProgressState{total, 0, total > 1 && IsATerminal(stderr), Clock::now(), {}};
}

Progress::~Progress() {
    const Locked lock(gTerminal);
    ClearProgressLine();
    std::fflush(stderr);
    gProgress.shown = false;
}

void Progress::FileDone() {
    const Locked lock(gTerminal);
    const std::size_t done = ++gProgress.done;
    if (!gProgress.shown) return;
    const auto now = Clock::now();
    if (now - gProgress.lastDrawn < std::chrono::milliseconds(100) && done != gProgress.total) return;
    gProgress.lastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - gProgress.start).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0.0;
    const double left = rate > 0 ? double(gProgress.total - done) / rate : 0.0;
    std::fprintf(stderr, "\r%zu of %zu  %.1f files/s  %.0f s left   ", done, gProgress.total, rate, left);
    std::fflush(stderr);
    gProgressShown = true;
}

} // namespace globewarp_cli
