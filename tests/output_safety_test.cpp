// Nothing lost: failed, limited and interrupted writes leave the output path as
// it was, replacing keeps what the file was, and concurrent calls stay apart.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <signal.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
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

#if !defined(_WIN32)
// A path that cannot be read gives 0, which matches none of the modes expected below. The mask
// 07777 keeps the set-id and sticky bits, so a stray one fails the comparison too.
mode_t PermissionsOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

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
    // Adding owner write to 0444 gives 0644. On Windows a read-only file cannot be deleted, so the
    // directory could not be emptied while the file stayed that way.
    fs::permissions(dir_ / "out.bmp", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

#if defined(_WIN32)
TEST_F(OutputSafetyTest, DeviceOutputIsWrittenDirectly) {
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "NUL").printed, kSaved);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"in.bmp"});
}
#else
TEST_F(OutputSafetyTest, ReplacingAnExistingFileKeepsItsPermissionBits) {
    fixture::WriteBytes(dir_ / "out.bmp", {1, 2, 3});
    // Under the common umask 022 a fresh file would get 0644, so finding 0640 afterwards shows
    // that the mode came from the old file.
    fs::permissions(dir_ / "out.bmp", fs::perms(0640));
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kSaved);
    EXPECT_EQ(PermissionsOf(dir_ / "out.bmp"), 0640u);
}

TEST_F(OutputSafetyTest, NewFileGetsThePermissionsTheUmaskAllows) {
    // The umask belongs to the whole process, so it is pinned for the call and then put back. An
    // ordinary creation mode of 0666 without 022 gives 0644; a file left at a private 0600 would
    // fail.
    const mode_t mask = umask(022);
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp").printed, kSaved);
    umask(mask);
    EXPECT_EQ(PermissionsOf(dir_ / "out.bmp"), 0644u);
}

TEST_F(OutputSafetyTest, OutputThroughASymbolicLinkUpdatesTheFileItNames) {
    fs::create_directory(dir_ / "real");
    fixture::WriteBytes(dir_ / "real" / "target.bmp", {9, 9});
    // A relative target is resolved from the directory that holds the link, not from the current
    // directory.
    fs::create_symlink("real/target.bmp", dir_ / "link.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp").printed, kSaved);
    // Renaming a new file over the link itself would leave a regular file here and the old bytes
    // in real/target.bmp.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "real" / "target.bmp"), warped_);
    // A new file made beside the target would be left in real/, so that is the directory to list.
    EXPECT_EQ(Entries(dir_ / "real"), std::vector<std::string>{"target.bmp"});
}

TEST_F(OutputSafetyTest, LinkToAFileNotYetThereCreatesThatFile) {
    // The link dangles until the call, so the output has to be created under the name the link
    // holds.
    fs::create_symlink("made.bmp", dir_ / "link.bmp");
    ASSERT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "link.bmp").printed, kSaved);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "made.bmp"), warped_);
}

TEST_F(OutputSafetyTest, DeviceOutputIsWrittenDirectlyAndStaysADevice) {
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "/dev/null").printed, kSaved);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // /dev/full opens normally and fails each write with ENOSPC, so the message is the one for
    // writing, not for opening.
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", "/dev/full").printed, kWriteOutput);
}

TEST_F(OutputSafetyTest, FifoOutputIsWrittenDirectly) {
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader needs its own
    // thread. The bytes it stores are looked at only after the join.
    std::thread reader([&] { received = fixture::ReadBytes(dir_ / "pipe"); });
    const std::string printed = CallGlobeWarp(dir_ / "in.bmp", dir_ / "pipe").printed;
    fixture::EndFifoWaits(dir_ / "pipe"); // the reader's wait ends even where the call never opened the FIFO
    reader.join();
    EXPECT_EQ(printed, kSaved);
    EXPECT_EQ(received, warped_);
}

TEST_F(OutputSafetyTest, UnwritableDirectoryWithAWritableFileIsWrittenInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directory(dir_ / "locked");
    fixture::WriteBytes(dir_ / "locked" / "out.bmp", {1});
    // With 0555 no name can be added or renamed in the directory, yet the file's own write bit
    // still lets it be opened. Writing in place is the only way left.
    fs::permissions(dir_ / "locked", fs::perms(0555));
    EXPECT_EQ(CallGlobeWarp(dir_ / "in.bmp", dir_ / "locked" / "out.bmp").printed, kSaved);
    // Without write permission on the directory, its entries could not be removed again.
    fs::permissions(dir_ / "locked", fs::perms(0755));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "locked" / "out.bmp"), warped_);
}

// A file-size limit below the picture's size, with SIGXFSZ ignored so that the
// write fails instead of killing the process.
struct LimitCase {
    const char* name;
    // The input file is also the output, so a failed write must leave the input itself intact.
    bool inPlace;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class FileSizeLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimitTest, FailsAndLeavesWhatWasAtTheOutputPath) {
    fixture::ScratchDir dir;
    // The limit below is 4096 bytes, and 64 x 64 is already 4096 pixels. A much smaller picture
    // could fit under the limit, and then no write would fail.
    const std::vector<uint8_t> input = fixture::MakeBmp({64, 64});
    const std::vector<uint8_t> previous = fixture::MakeBmp({3, 3});
    fixture::WriteBytes(dir / "in.bmp", input);
    const fs::path output = GetParam().inPlace ? dir / "in.bmp" : dir / "out.bmp";
    if (!GetParam().inPlace) fixture::WriteBytes(output, previous);

    // The limit is set in the child alone, because a lowered hard limit cannot be raised again by
    // an ordinary user and would bind the tests that follow.
    const fixture::CallResult r = fixture::CallGlobeWarpInChild(dir / "in.bmp", output, [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(fixture::ReadBytes(output), GetParam().inPlace ? input : previous);
    // In place there is one file, in.bmp; otherwise there are two, in.bmp and out.bmp.
    EXPECT_EQ(Entries(dir.path()).size(), GetParam().inPlace ? 1u : 2u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(OutputSafety, FileSizeLimitTest,
                         testing::Values(LimitCase{"in_place", true}, LimitCase{"over_another_file", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Kills a process while it replaces a large file, at delays spread over the
// time a whole call takes: the file must then be the old one or the new one.
// Under an emulator a smaller picture takes as long.
TEST(OutputSafety, KilledWriterLeavesTheOldFileOrTheCompleteNewOne) {
    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", GLOBEWARP_TESTS_EMULATED ? fixture::MakeBmp({400, 300})
                                                                 : fixture::MakeBmp({2400, 1800}));
    const std::vector<uint8_t> old = fixture::MakeBmp({640, 480});
    const fixture::WideString in = fixture::Wide(dir / "in.bmp"), out = fixture::Wide(dir / "out.bmp");

    // Each writer starts with the old picture back at the output path, so a finished earlier round
    // cannot pass for the result of this one.
    auto startWriter = [&] {
        fixture::WriteBytes(dir / "out.bmp", old);
        // Text still buffered at the fork would be copied into the child and printed a second time
        // when its stdout is reopened.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
            // _exit leaves without running the destructors or exit handlers copied from the test
            // process, so the child cannot remove the scratch directory its parent is using.
            _exit(GlobeWarp(in.c_str(), out.c_str()) == GLOBEWARP_SUCCESS ? 0 : 1);
        }
        return child;
    };

    // An undisturbed call gives both the time to spread the kills over and the complete picture to
    // compare with.
    const auto start = std::chrono::steady_clock::now();
    int status = fixture::WaitForChild(startWriter());
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<uint8_t> complete = fixture::ReadBytes(dir / "out.bmp");

    int sawOld = 0, sawNew = 0;
    constexpr int kSteps = GLOBEWARP_TESTS_EMULATED ? 6 : 12;
    for (int step = 1; step <= kSteps; ++step) {
        const pid_t child = startWriter();
        // If a whole call takes 1200 ms, twelve steps kill at about 100, 200 and so on up to 1200
        // ms. Multiplying before dividing keeps the rounding small.
        std::this_thread::sleep_for(whole * step / kSteps);
        // A writer that has already finished stays a zombie until the wait below, so its process
        // id cannot have passed to another process and the signal does no harm.
        kill(child, SIGKILL);
        status = fixture::WaitForChild(child);
        const std::vector<uint8_t> now = fixture::ReadBytes(dir / "out.bmp");
        const bool isOld = now == old, isNew = now == complete;
        EXPECT_TRUE(isOld || isNew) << "a mix of " << now.size() << " bytes after " << step << "/" << kSteps << " of a call";
        sawOld += isOld;
        sawNew += isNew;
    }
    // How many kills land before or after the replacement depends on timing, so the counts are
    // recorded and not asserted.
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}

#endif // !_WIN32

// Eight threads at once, some on pictures and some on missing files: every
// output equals the one-thread result and every message line is intact.
TEST(OutputSafety, ConcurrentCallsGiveTheSingleThreadedResultsAndIntactLines) {
    fixture::ScratchDir dir;
    constexpr int kThreads = 8;
    std::vector<fixture::WideString> inputs, outputs;
    std::vector<std::vector<uint8_t>> expected(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        const fs::path in = dir / ("in" + std::to_string(i) + ".bmp");
        // Threads 3 and 7 get no input file, which leaves six pictures and two failures a round.
        // The sizes differ, for example 137 x 103 for thread 1, so an output written to another
        // thread's path would show.
        if (i % 4 != 3) fixture::WriteBytes(in, fixture::MakeBmp({100 + 37 * i, 80 + 23 * i}));
        inputs.push_back(fixture::Wide(in));
        outputs.push_back(fixture::Wide(dir / ("out" + std::to_string(i) + ".bmp")));
        if (i % 4 != 3) {
            // The reference results are made one at a time, before any thread starts and before
            // stdout is captured, so their messages are not counted below.
            CallGlobeWarp(in, dir / "single.bmp");
            expected[i] = fixture::ReadBytes(dir / "single.bmp");
        }
    }

    // The first round creates the outputs and the later ones replace them, so both ways of writing
    // run concurrently.
    for (int round = 0; round < 5; ++round) {
        testing::internal::CaptureStdout();
        fixture::RunOnThreads(kThreads, [&](int i) { GlobeWarp(inputs[i].c_str(), outputs[i].c_str()); });
        const std::string printed = testing::internal::GetCapturedStdout();

        std::istringstream lines(printed);
        int saved = 0, missing = 0;
        for (std::string line; std::getline(lines, line);) {
            // getline drops the newline, which the expected messages include. Two messages run
            // together match neither of them and also lower the counts.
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
