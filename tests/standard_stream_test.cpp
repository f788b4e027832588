// The file calls and standard output: no call holds a lock across an open
// that waits, the quiet calls never wait on standard output, and where
// standard output is closed, nothing written to its number while the
// library opens files ever lands in an output, nor does a picture take its
// number; a standard output nobody reads does not end the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bmp_fixture.h"
#include "picture_test.h"
#include "run_program.h"
#include "test_threads.h"

namespace {

namespace fs = std::filesystem;
using StandardStreamTest = fixture::PictureTest;

// Waits up to seconds for done to reach count.
bool WaitFor(const std::atomic<int>& done, int count, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (done.load() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done.load() >= count;
}

int32_t GLOBEWARP_CALL FillWithInput(void* context, uint8_t* block, std::size_t size) {
    std::memcpy(block, static_cast<const std::vector<uint8_t>*>(context)->data(), size);
    return GLOBEWARP_OK;
}

// A call that waits for its FIFO output's reader holds up neither a quiet
// call on another file nor the host's own printing.
TEST_F(StandardStreamTest, CallWaitingForAFifosReaderHoldsUpNoOtherCall) {
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const fixture::WideString in = fixture::Wide(dir_ / "in.bmp"), out = fixture::Wide(pipe);
    testing::internal::CaptureStdout();
    std::thread waiting([&] { GlobeWarp(in.c_str(), out.c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // it waits for a reader by now

    std::atomic<int> done{0};
    const std::string input = fixture::FileCallPath(dir_ / "in.bmp"), quiet = fixture::FileCallPath(dir_ / "quiet.bmp");
    std::thread file([&] {
        EXPECT_EQ(GlobeWarpFile(input.c_str(), quiet.c_str()), GLOBEWARP_OK);
        ++done;
    });
    std::thread host([&] {
        std::printf("the host's own line\n");
        std::fflush(stdout);
        ++done;
    });
    const bool unheld = WaitFor(done, 2, 10);
    const std::vector<uint8_t> received = fixture::ReadBytes(pipe); // the reader the waiting call waits for
    waiting.join();
    file.join();
    host.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(unheld) << "a call or the host's printf waited on the call blocked opening the FIFO";
    EXPECT_EQ(received, warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "quiet.bmp"), warped_);
    EXPECT_NE(printed.find("the host's own line\n"), std::string::npos);
}

// Another thread blocked printing to a full pipe holds standard output's
// lock: the quiet calls, which print nothing, go on all the same.
TEST_F(StandardStreamTest, QuietCallsDoNotWaitOnAHostBlockedPrinting) {
    const std::string input = fixture::FileCallPath(dir_ / "in.bmp");
    const std::string outputs[3] = {fixture::FileCallPath(dir_ / "a.bmp"), fixture::FileCallPath(dir_ / "b.bmp"),
                                    fixture::FileCallPath(dir_ / "c.bmp")};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int fds[2];
        if (::pipe(fds) != 0) _exit(3);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        char filler[4096];
        std::memset(filler, 'x', sizeof filler);
        while (write(fds[1], filler, sizeof filler) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        dup2(fds[1], STDOUT_FILENO); // full, and never read
        std::thread host([&] {
            std::fwrite(filler, 1, sizeof filler, stdout);
            std::fflush(stdout); // blocks, holding the stream's lock
        });
        host.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::atomic<int> done{0};
        std::vector<uint8_t> bytes = input_;
        std::thread quiet([&] {
            const bool ok = GlobeWarpFile(input.c_str(), outputs[0].c_str()) == GLOBEWARP_OK &&
                            GlobeWarpWriteFile(outputs[1].c_str(), bytes.data(), bytes.size()) == GLOBEWARP_OK &&
                            GlobeWarpWriteFileWith(outputs[2].c_str(), bytes.size(), 0, FillWithInput, &bytes) ==
                                GLOBEWARP_OK;
            done = ok ? 1 : 2;
        });
        quiet.detach();
        const bool ended = WaitFor(done, 1, 10);
        _exit(!ended ? 1 : done.load() == 1 ? 0 : 2);
    }
    const int status = fixture::WaitForChild(child, 30);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed";
    EXPECT_NE(WEXITSTATUS(status), 1) << "a quiet call waited on the host's printing";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a quiet call failed";
    EXPECT_EQ(fixture::ReadBytes(dir_ / "a.bmp"), warped_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "b.bmp"), input_);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "c.bmp"), input_);
}

// Standard output closed, a host thread writing to its number without
// pause (through stdio and straight to descriptor 1), and calls on eight
// threads making, replacing and writing in place their outputs: every
// output holds exactly its bytes.
TEST_F(StandardStreamTest, ClosedStandardOutputNeverLandsInAnOutput) {
    constexpr int kThreads = 8, kRounds = 10;
    const std::vector<uint8_t> old(30000, 0x5A); // longer than the picture: an in-place file is cut
    std::vector<std::string> outputs;
    for (int i = 0; i < kThreads; ++i) {
        const fs::path out = dir_ / ("out" + std::to_string(i) + ".bmp");
        outputs.push_back(fixture::FileCallPath(out));
        if (i % 4 == 1) { // written in place: it has a second name
            fixture::WriteBytes(out, old);
            fs::create_hard_link(out, dir_ / ("other" + std::to_string(i) + ".bmp"));
        }
    }
    const std::string input = fixture::FileCallPath(dir_ / "in.bmp");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(STDOUT_FILENO);
        std::atomic<bool> stop{false};
        std::thread host([&] {
            while (!stop) {
                if (write(STDOUT_FILENO, "STRAY", 5) < 0) {
                }
                std::fputs("stray line\n", stdout);
                std::fflush(stdout);
            }
        });
        std::vector<uint8_t> bytes = warped_;
        std::atomic<int> failed{0};
        for (int round = 0; round < kRounds; ++round) {
            fixture::RunOnThreads(kThreads, [&](int i) {
                const char* out = outputs[std::size_t(i)].c_str();
                GlobeWarpStatus status = GLOBEWARP_OK;
                switch (i % 4) {
                case 0:
                case 1: status = GlobeWarpWriteFile(out, bytes.data(), bytes.size()); break;
                case 2: status = GlobeWarpWriteFileWith(out, bytes.size(), 0, FillWithInput, &bytes); break;
                case 3: status = GlobeWarpFile(input.c_str(), out); break;
                }
                if (status != GLOBEWARP_OK) ++failed;
            });
        }
        stop = true;
        host.join();
        _exit(failed.load() == 0 ? 0 : 1);
    }
    const int status = fixture::WaitForChild(child, 120);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a call failed";
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / ("out" + std::to_string(i) + ".bmp")), warped_) << i;
        if (i % 4 == 1) {
            EXPECT_EQ(fixture::ReadBytes(dir_ / ("other" + std::to_string(i) + ".bmp")), warped_) << i;
        }
    }
    for (const std::string& entry : fixture::Entries(dir_.path()))
        EXPECT_EQ(entry.rfind(".gw", 0), std::string::npos) << "a new file left: " << entry;
}

// With standard output closed, a file opened by the library must not take
// descriptor 1, where another thread's message would land in its picture.
TEST_F(StandardStreamTest, ClosedStandardOutputNeverGetsAPicture) {
    fs::create_directory(dir_ / "out");
    constexpr int kThreads = 8;
    std::vector<fixture::WideString> inputs, outputs;
    for (int i = 0; i < kThreads; ++i) {
        inputs.push_back(fixture::Wide(dir_ / "in.bmp"));
        outputs.push_back(fixture::Wide(dir_ / "out" / ("pic" + std::to_string(i) + ".bmp")));
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(STDOUT_FILENO);
        for (int round = 0; round < 4; ++round)
            fixture::RunOnThreads(kThreads, [&](int i) { GlobeWarp(inputs[i].c_str(), outputs[i].c_str()); });
        _exit(0);
    }
    const int status = fixture::WaitForChild(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / ("pic" + std::to_string(i) + ".bmp")), warped_) << i;
}

// Standard output a pipe whose reader has gone: the message cannot be
// delivered, and the caller lives on.
TEST_F(StandardStreamTest, StandardOutputWithoutAReaderDoesNotEndTheCaller) {
    fs::create_directory(dir_ / "out");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir_ / "in.bmp", dir_ / "out" / "pic.bmp",
                                                                [&] { dup2(fds[1], STDOUT_FILENO); });
    close(fds[1]);
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS) << "-1: the process died";
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "pic.bmp"), warped_);
}

} // namespace
