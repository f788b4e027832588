/*
 * Runs GlobeWarp for the tests and gathers what it returned and printed, either in the test's own
 * process or in a forked child that can be put under limits first. The child reports success and
 * leaked descriptors through its exit code and its printed text through a pipe, which the parent
 * drains before it waits. Beside that, the code builds the file a warp should give from the
 * literal form of the effect, and probes whether an address space limit works on this system.
 */
#include "globe_warp_call.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <poll.h>
#  include <signal.h>
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "bmp_fixture.h"
#include "run_program.h"
#include "effect/sphere_effect.h"

namespace fixture {

// The input must hold at least 54 bytes and the whole pixel block, as the copies do not check.
// Bytes between the headers and the pixels come out as zero: with an offset of 122, those from 54
// to 121.
std::vector<uint8_t> LiterallyWarpedFile(const BmpShape& shape, const std::vector<uint8_t>& input) {
    const int32_t width = std::abs(shape.biWidth), height = std::abs(shape.biHeight);
    const int32_t stride = int32_t(StrideOf(shape));
    const std::size_t offset = shape.bfOffBits, block = std::size_t(stride) * std::size_t(height);
    std::vector<uint8_t> pixels(input.begin() + offset, input.begin() + offset + block);
    EXPECT_TRUE(globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, stride));
    std::vector<uint8_t> out(std::max<std::size_t>(54, offset + block), 0);
    std::copy(input.begin(), input.begin() + 54, out.begin());
    // Copied after the headers, so that with an offset under 54 the pixels win where the two
    // overlap.
    std::copy(pixels.begin(), pixels.end(), out.begin() + offset);
    return out;
}

CallResult CallGlobeWarp(const GlobeWarpChar* input, const GlobeWarpChar* output) {
    testing::internal::CaptureStdout();
    const int32_t status = GlobeWarp(input, output);
    return {status, testing::internal::GetCapturedStdout()};
}

CallResult CallGlobeWarp(const std::filesystem::path& input, const std::filesystem::path& output) {
    const WideString in = Wide(input), out = Wide(output);
    return CallGlobeWarp(in.c_str(), out.c_str());
}

#if !defined(_WIN32)
// Whatever prepare changes, such as a resource limit, ends with the child. A status of -1 means
// that the pipe failed or the child did not exit by itself.
CallResult CallGlobeWarpInChild(const std::filesystem::path& input, const std::filesystem::path& output,
                                const std::function<void()>& prepare) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "pipe failed"};
    const WideString in = Wide(input), out = Wide(output);
    // Text still buffered here would be copied into the child and could come out again through the
    // pipe.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        prepare();
        // Counted after prepare, so that descriptors it opens are not taken for leaks.
        const int before = OpenDescriptorCount();
        const bool saved = GlobeWarp(in.c_str(), out.c_str()) == GLOBEWARP_SUCCESS;
        const int leaked = OpenDescriptorCount() - before;
        // Bit 0 says the call failed, bit 1 that the descriptor count changed: a failure with a
        // leak exits with 3. _exit skips the exit handlers inherited from the test program.
        _exit((saved ? 0 : 1) | (leaked != 0 ? 2 : 0));
    }
    // While the parent holds a write end, read would not see the end of the pipe.
    close(fds[1]);
    std::string printed;
    char chunk[256];
    // Read for a bounded time: a call that hangs is killed, and its test fails.
    for (int waited = 0;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (poll(&ready, 1, 100) == 0) {
            // Counts the 100 ms waits that brought nothing, so 3000 of them allow 300 seconds of
            // silence in total.
            if (++waited < 3000) continue;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        printed.append(chunk, std::size_t(n));
    }
    close(fds[0]);
    const int status = WaitForChild(child);
    if (!WIFEXITED(status)) return {-1, printed};
    const int code = WEXITSTATUS(status);
    return {(code & 1) == 0 ? GLOBEWARP_SUCCESS : GLOBEWARP_FAILURE, printed, (code & 2) != 0 ? 1 : 0};
}

// Includes the descriptor that the listing itself holds open, which cancels out when two counts
// are subtracted.
int OpenDescriptorCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Asks for 1 GiB under a limit of 256 MiB, in a child so that the limit does not stay on the
// tests. The answer is worked out once and kept.
bool AddressSpaceLimitTakesEffect() {
    static const bool enforced = [] {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const rlim_t limit = rlim_t(256) << 20;
            const rlimit cap{limit, limit};
            if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(1);
            void* block = std::malloc(std::size_t(1) << 30);
            _exit(block == nullptr ? 0 : 1);
        }
        const int status = WaitForChild(child);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return enforced;
}
#endif

} // namespace fixture
