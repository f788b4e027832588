// The tool against signals, FIFOs and terminals, as a shell gives them: a
// stop leaves no half-written file and ends the run with 128 + the signal;
// a FIFO is opened once and read or written as a stream; a picture is not
// sent to a terminal unless forced.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// The file the library writes for this BMP, by its call in memory.
std::vector<uint8_t> Warped(std::vector<uint8_t> file) {
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpBitmap(file.data(), file.size(), file.data(), file.size(), &size), GLOBEWARP_OK);
    file.resize(size);
    return file;
}

class CliStreamTest : public testing::Test {
protected:
    void SetUp() override {
        picture_ = fixture::MakeBmp({64, 48});
        fixture::WriteBytes(dir_ / "in.bmp", picture_);
        err_ = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        null_ = open("/dev/null", O_RDWR);
    }
    void TearDown() override {
        close(err_);
        close(null_);
    }
    std::string Err() const {
        const std::vector<uint8_t> bytes = fixture::ReadBytes(dir_ / "stderr");
        return std::string(bytes.begin(), bytes.end());
    }
    int Start(const std::vector<std::string>& args, int in, int out) {
        return fixture::StartProgram(GLOBEWARP_CLI_PATH, args, in, out, err_);
    }

    fixture::ScratchDir dir_;
    std::vector<uint8_t> picture_;
    int err_ = -1, null_ = -1;
};

// Waiting on a pipe that gives nothing, with nothing written: a signal ends
// the run at once.
TEST_F(CliStreamTest, SignalWhileWaitingOnAPipeEndsTheRunAtOnce) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int pid = Start({"-", (dir_ / "out.bmp").string()}, fds[0], null_);
        ASSERT_GT(pid, 0);
        usleep(300000);
        kill(pid, signal);
        EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + signal) << signal;
        close(fds[0]);
        close(fds[1]);
        EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
}

// A batch stopped by a signal finishes the files in flight, starts no other,
// says what it did and leaves no new file of its own behind.
TEST_F(CliStreamTest, StoppedBatchLeavesOnlyWholePictures) {
    constexpr int kFiles = GLOBEWARP_TESTS_EMULATED ? 60 : 400;
    fs::create_directories(dir_ / "many");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%d.bmp", 1000 + i);
        fixture::WriteBytes(dir_ / "many" / name, picture_);
    }
    const int pid = Start({"-j", "2", "-o", (dir_ / "out").string(), (dir_ / "many").string()}, null_, null_);
    ASSERT_GT(pid, 0);
    for (int waited = 0; waited < 1000 && (!fs::exists(dir_ / "out") || fs::is_empty(dir_ / "out")); ++waited)
        usleep(2000);
    kill(pid, SIGTERM);
    const int status = fixture::WaitForProgram(pid, 20);
    if (status == 0) GTEST_SKIP() << "the batch was done before the signal came";
    EXPECT_EQ(status, 128 + SIGTERM) << Err();
    EXPECT_NE(Err().find("stopped by SIGTERM: warped "), std::string::npos) << Err();
    const std::vector<uint8_t> expected = Warped(picture_);
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".gw", 0), std::string::npos) << entry.path();
        EXPECT_EQ(fixture::ReadBytes(entry.path()), expected) << entry.path();
        ++written;
    }
    EXPECT_LT(written, std::size_t(kFiles));
}

// A FIFO is opened once, as input and as output.
TEST_F(CliStreamTest, FifosAreReadAndWrittenAsStreams) {
    const fs::path in = dir_ / "in.fifo", out = dir_ / "out.fifo";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    const auto previous = signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] { fixture::WriteBytes(in, picture_); });
    std::vector<uint8_t> read;
    std::thread reader([&] { read = fixture::ReadBytes(out); });
    const int pid = Start({in.string(), out.string()}, null_, null_);
    // Waited for a bounded time, whatever became of the tool.
    const int status = pid > 0 ? fixture::WaitForProgram(pid, 20) : -1;
    fixture::EndFifoWaits(in);
    fixture::EndFifoWaits(out);
    writer.join();
    reader.join();
    signal(SIGPIPE, previous);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(status, 0) << Err();
    EXPECT_EQ(read, Warped(picture_));
}

// As an ordinary user: a directory the walk cannot read is a failure of its
// own, named, and the rest of the tree is warped.
TEST_F(CliStreamTest, UnreadableDirectoryIsNamedAndTheWalkGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "run as root, which prepares the user's tree";
    constexpr uid_t kUser = 65534;
    fs::create_directories(dir_ / "tree" / "ok");
    fs::create_directories(dir_ / "tree" / "locked");
    fixture::WriteBytes(dir_ / "tree" / "ok" / "a.bmp", picture_);
    fixture::WriteBytes(dir_ / "tree" / "locked" / "b.bmp", picture_);
    for (const fs::path& p : {dir_.path(), dir_ / "tree", dir_ / "tree" / "ok", dir_ / "tree" / "locked"})
        ASSERT_EQ(chown(p.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod((dir_ / "tree" / "locked").c_str(), 0), 0);
    const std::vector<std::string> args = {"-r", "-o", (dir_ / "out").string(), (dir_ / "tree").string()};
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(90);
        _exit(fixture::WaitForProgram(Start(args, null_, null_), 30));
    }
    const int status = fixture::WaitForChild(child);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << Err();
    EXPECT_NE(Err().find("locked: cannot read the directory: Permission denied"), std::string::npos) << Err();
    EXPECT_EQ(fixture::ReadBytes(dir_ / "out" / "ok" / "a.bmp"), Warped(picture_));
    chmod((dir_ / "tree" / "locked").c_str(), 0755);
}

// A picture is not sent to a terminal unless forced.
TEST_F(CliStreamTest, PictureIsNotWrittenToATerminalUnlessForced) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no terminal to be had here";
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::thread drain([&] {
        char chunk[4096];
        while (read(master, chunk, sizeof chunk) > 0) {
        }
    });
    const int refused = Start({(dir_ / "in.bmp").string(), "-"}, null_, terminal);
    EXPECT_EQ(fixture::WaitForProgram(refused, 20), 1);
    EXPECT_NE(Err().find("not written to a terminal (use -f"), std::string::npos) << Err();
    const int forced = Start({"-f", "-q", (dir_ / "in.bmp").string(), "-"}, null_, terminal);
    EXPECT_EQ(fixture::WaitForProgram(forced, 20), 0) << Err();
    close(terminal);
    close(master);
    drain.join();
}

} // namespace
