// Nothing lost, on every system: a replace leaves no temporary beside the
// output, a file a plain open would refuse is refused and left as it was, a
// device is written directly, a writer killed mid-replace leaves the old
// file or the complete new one, and concurrent calls stay apart. (Linux's
// route in detail: output_route_test.cpp, replaced_file_test.cpp,
// output_room_test.cpp; Windows': windows_route_test.cpp.)

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <signal.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <thread>
#endif

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "run_program.h"
#include "picture_test.h"
#include "test_threads.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::CallGlobeWarp;
using fixture::Entries;

using OutputSafetyTest = fixture::PictureTest;

TEST_F(OutputSafetyTest, ReplacingAnExistingFileLeavesNoTemporary) {
    fixture::WriteBytes(dir_ / "out.bmp", {1, 2, 3});
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), warped_);
    // Comparing the whole listing catches a leftover under any name.
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// A file that a plain open for writing would refuse is refused, untouched.
TEST_F(OutputSafetyTest, ReadOnlyOutputIsRefusedAndKept) {
#if !defined(_WIN32)
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
#endif
    fixture::WriteBytes(dir_ / "out.bmp", {1, 2, 3});
    fs::permissions(dir_ / "out.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kOpenOutput);
    fs::permissions(dir_ / "out.bmp", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// A device is written directly and stays a device; one that takes no byte
// is a failed write.
TEST_F(OutputSafetyTest, DeviceOutputIsWrittenDirectly) {
#if defined(_WIN32)
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "NUL").printed, kSaved);
#else
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "/dev/null").printed, kSaved);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "/dev/full").printed, kWriteOutput);
#endif
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"in.bmp"});
}

#if !defined(_WIN32)
// Kills a process while it replaces a large file, at delays spread over the
// time a whole call takes: the file must then be the old one or the new one.
// Under an emulator a smaller picture takes as long.
TEST_F(OutputSafetyTest, KilledWriterLeavesTheOldFileOrTheCompleteNewOne) {
    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", GLOBEWARP_TESTS_EMULATED ? fixture::MakeBmp({400, 300})
                                                                 : fixture::MakeBmp({2400, 1800}));
    const std::vector<uint8_t> old = fixture::MakeBmp({640, 480});
    const fixture::WideString in = fixture::Wide(dir / "in.bmp"), out = fixture::Wide(dir / "out.bmp");

    auto startWriter = [&] {
        fixture::WriteBytes(dir / "out.bmp", old);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
            _exit(GlobeWarp(in.c_str(), out.c_str()) == GLOBEWARP_SUCCESS ? 0 : 1);
        }
        return child;
    };

    const auto start = std::chrono::steady_clock::now();
    int status = fixture::WaitForChild(startWriter());
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<uint8_t> complete = fixture::ReadBytes(dir / "out.bmp");

    int sawOld = 0, sawNew = 0;
    constexpr int kSteps = GLOBEWARP_TESTS_EMULATED ? 6 : 12;
    for (int step = 1; step <= kSteps; ++step) {
        const pid_t child = startWriter();
        std::this_thread::sleep_for(whole * step / kSteps);
        kill(child, SIGKILL);
        status = fixture::WaitForChild(child);
        const std::vector<uint8_t> now = fixture::ReadBytes(dir / "out.bmp");
        const bool isOld = now == old, isNew = now == complete;
        EXPECT_TRUE(isOld || isNew) << "a mix of " << now.size() << " bytes after " << step << "/" << kSteps << " of a call";
        sawOld += isOld;
        sawNew += isNew;
    }
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}

#endif // !_WIN32

// Eight threads at once, some on pictures and some on missing files: every
// output equals the one-thread result and every message line is intact.
TEST_F(OutputSafetyTest, ConcurrentCallsGiveTheSingleThreadedResultsAndIntactLines) {
    fixture::ScratchDir dir;
    constexpr int kThreads = 8;
    std::vector<fixture::WideString> inputs, outputs;
    std::vector<std::vector<uint8_t>> expected(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        const fs::path in = dir / ("in" + std::to_string(i) + ".bmp");
        if (i % 4 != 3) fixture::WriteBytes(in, fixture::MakeBmp({100 + 37 * i, 80 + 23 * i}));
        inputs.push_back(fixture::Wide(in));
        outputs.push_back(fixture::Wide(dir / ("out" + std::to_string(i) + ".bmp")));
        if (i % 4 != 3) {
            CallGlobeWarp(in, dir / "single.bmp");
            expected[i] = fixture::ReadBytes(dir / "single.bmp");
        }
    }

    for (int round = 0; round < 5; ++round) {
        testing::internal::CaptureStdout();
        fixture::RunOnThreads(kThreads, [&](int i) { GlobeWarp(inputs[i].c_str(), outputs[i].c_str()); });
        const std::string printed = testing::internal::GetCapturedStdout();

        std::istringstream lines(printed);
        int saved = 0, missing = 0;
        for (std::string line; std::getline(lines, line);) {
            line += '\n';
            saved += line == kSaved;
            missing += line == kOpenInput;
            EXPECT_TRUE(line == kSaved || line == kOpenInput) << "broken line: " << line;
        }
        EXPECT_EQ(saved, 6);
        EXPECT_EQ(missing, 2);
        for (int i = 0; i < kThreads; ++i) {
            if (i % 4 == 3) continue;
            EXPECT_EQ(fixture::ReadBytes(dir / ("out" + std::to_string(i) + ".bmp")), expected[i]) << "thread " << i;
        }
    }
}

} // namespace
