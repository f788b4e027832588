// The tool against signals, FIFOs, terminals and trees that change under it,
// as a shell and other users give them: a stop leaves no half-written file
// and ends the run with 128 + the signal; a FIFO is opened once and read or
// written as a stream; a picture is not sent to a terminal unless forced; a
// walk reaches nothing outside its tree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "other_user.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// The peer of a FIFO the tool reads (a writer, O_WRONLY) or writes (a
// reader, O_RDONLY): opens its end once the tool opens the other, and writes
// or reads nothing, so that the tool's read waits, or its write once the pipe
// is full.
class SilentPeer {
public:
    SilentPeer(const fs::path& fifo, int access) : fifo_(fifo), thread_([this, access] {
        descriptor_ = open(fifo_.c_str(), access | O_CLOEXEC);
        opened_ = true;
    }) {}
    ~SilentPeer() {
        fixture::EndFifoWaits(fifo_);
        thread_.join();
        if (descriptor_ >= 0) close(descriptor_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    // Whether the tool opened the FIFO within seconds.
    bool Opened(double seconds) const {
        for (int waited = 0; waited < int(seconds * 100) && !opened_; ++waited) usleep(10000);
        return opened_;
    }

private:
    fs::path fifo_;
    int descriptor_ = -1;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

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
    void ClearErr() {
        ASSERT_EQ(ftruncate(err_, 0), 0);
        lseek(err_, 0, SEEK_SET);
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

// -n keeps an output made at the name while the input was still being
// read, after the name was looked at: the file is put in place only where
// none is.
TEST_F(CliStreamTest, NoClobberKeepsAnOutputMadeMeanwhile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const fs::path out = dir_ / "out.bmp";
    const int pid = Start({"-n", "-", out.string()}, fds[0], null_);
    ASSERT_GT(pid, 0);
    close(fds[0]);
    usleep(300000); // the name looked at, the picture awaited
    fixture::WriteBytes(out, {'k', 'e', 'p', 't'});
    ASSERT_EQ(write(fds[1], picture_.data(), picture_.size()), ssize_t(picture_.size()));
    close(fds[1]);
    EXPECT_EQ(fixture::WaitForProgram(pid, 10), 0) << Err();
    EXPECT_EQ(fixture::ReadBytes(out), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(Err(), "globewarp: " + out.string() + " exists: kept (--no-clobber)\n");
}

// The same in a batch: the file made meanwhile is kept, and the summary
// counts it among the outputs kept, not the files warped.
TEST_F(CliStreamTest, NoClobberInABatchCountsAnOutputMadeMeanwhileAsKept) {
    const fs::path fifo = dir_ / "a.bmp", out = dir_ / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int pid = Start({"-n", "-j", "1", "-o", out.string(), fifo.string(), (dir_ / "in.bmp").string()}, null_,
                          null_);
    ASSERT_GT(pid, 0);
    // Open once the tool reads the FIFO, and so has looked at the name; for a
    // bounded time, should it never come to read it.
    int writer = -1;
    for (int tries = 0; writer < 0 && tries < 3000; ++tries) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) usleep(10000);
    }
    if (writer >= 0) fcntl(writer, F_SETFL, 0);
    fixture::WriteBytes(out / "a.bmp", {'k', 'e', 'p', 't'});
    const bool sent = writer >= 0 && write(writer, picture_.data(), picture_.size()) == ssize_t(picture_.size());
    if (writer >= 0) close(writer);
    EXPECT_EQ(fixture::WaitForProgram(pid, 30), 0) << Err();
    ASSERT_TRUE(sent);
    EXPECT_EQ(fixture::ReadBytes(out / "a.bmp"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(fixture::ReadBytes(out / "in.bmp"), Warped(picture_));
    EXPECT_NE(Err().find("warped 1 of 1 files, 1 existing outputs kept\n"), std::string::npos) << Err();
}

// The threads of a running tool, as the system counts them.
std::size_t ThreadsOf(int pid) {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++threads;
    return threads;
}

// A one-file run of a small picture starts no thread, not even to watch for
// signals (a handler does); a batch has its watcher.
TEST_F(CliStreamTest, OneSmallPictureStartsNoThread) {
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "the emulator's own threads would be counted";
    const fs::path fifo = dir_ / "slow.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::size_t threads;
    } cases[] = {
        {{"-", (dir_ / "out.bmp").string()}, 1},
        {{"-j", "1", "-o", (dir_ / "out").string(), fifo.string()}, 2},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int pid = Start(c.args, fds[0], null_);
        ASSERT_GT(pid, 0);
        const SilentPeer writer(fifo, O_WRONLY); // the batch waits on the FIFO, the one file on the pipe
        usleep(300000);
        EXPECT_EQ(ThreadsOf(pid), c.threads) << c.args[0];
        kill(pid, SIGTERM);
        EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + SIGTERM);
        close(fds[0]);
        close(fds[1]);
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
    constexpr uid_t kUser = fixture::kOtherUser;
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

// A stop while one job waits on a stream and another is writing its file:
// the file is finished, whole, and the tool ends then, without waiting for
// the stream, and says what it did.
TEST_F(CliStreamTest, StopFinishesTheFileBeingWrittenNotTheStream) {
    constexpr int32_t kSide = GLOBEWARP_TESTS_EMULATED ? 1000 : 2000;
    fixture::WriteBytes(dir_ / "big.bmp", fixture::MakeBmp({kSide, kSide, 32}));
    const fs::path fifo = dir_ / "wait.bmp", out = dir_ / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int status = -1;
    {
        const SilentPeer writer(fifo, O_WRONLY);
        const int pid = Start({"-j", "2", "-o", out.string(), (dir_ / "big.bmp").string(), fifo.string()}, null_, null_);
        ASSERT_GT(pid, 0);
        const bool opened = writer.Opened(30);
        // The stop comes as soon as the big picture's job has begun its file
        // (the new file beside the output), so that it is being written then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::error_code error; std::chrono::steady_clock::now() < deadline;)
            if (fs::directory_iterator(out, error) != fs::directory_iterator()) break;
        const bool early = fs::exists(out / "big.bmp");
        kill(pid, SIGTERM);
        status = fixture::WaitForProgram(pid, 60);
        ASSERT_TRUE(opened) << Err();
        if (early) GTEST_SKIP() << "the picture was written before the signal came";
    }
    EXPECT_EQ(status, 128 + SIGTERM) << Err();
    EXPECT_NE(Err().find("stopped by SIGTERM: warped 1 of 2 files, 1 not finished\n"), std::string::npos) << Err();
    EXPECT_EQ(fixture::Entries(out), std::vector<std::string>{"big.bmp"});
    const int reference = Start({(dir_ / "big.bmp").string(), (dir_ / "reference.bmp").string()}, null_, null_);
    ASSERT_EQ(fixture::WaitForProgram(reference, 60), 0);
    EXPECT_EQ(fixture::ReadBytes(out / "big.bmp"), fixture::ReadBytes(dir_ / "reference.bmp"));
}

// A large input cut short by another program while the tool reads it (on
// its threads, while the output's room is reserved: the cut comes once the
// new file beside the output is there): either the whole picture was read
// first and its warp written, or the run fails, saying why, with the old
// output kept and nothing left beside it. Which of the two depends on the
// moment; both are checked, whichever came.
TEST_F(CliStreamTest, AnInputCutShortWhileItIsReadLeavesTheOutputAsItWas) {
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "too slow under an emulator for the moment to be caught";
    const std::vector<uint8_t> big = fixture::MakeBmp({3000, 2500});
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    const fs::path in = fs::canonical(dir_.path()) / "big.bmp", out = dir_ / "out.bmp";
    int failed = 0, warped = 0;
    for (int round = 0; round < 6; ++round) {
        fixture::WriteBytes(in, big);
        fixture::WriteBytes(out, old);
        ClearErr();
        const int pid = Start({"-j", "4", in.string(), out.string()}, null_, null_);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        siginfo_t ended{};
        while (fixture::Entries(dir_.path()).size() < 5 && std::chrono::steady_clock::now() < deadline &&
               waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0)
            usleep(20);
        ASSERT_EQ(truncate(in.c_str(), off_t(big.size() / 2)), 0);
        const int status = fixture::WaitForProgram(pid, 60);
        EXPECT_EQ(fixture::Entries(dir_.path()), (std::vector<std::string>{"big.bmp", "in.bmp", "out.bmp", "stderr"}));
        if (status == 0) {
            ++warped;
            EXPECT_TRUE(fixture::ReadBytes(out) == Warped(big)) << "a warp of bytes that were not all read";
        } else {
            ++failed;
            EXPECT_EQ(status, 1) << Err();
            EXPECT_EQ(fixture::ReadBytes(out), old);
            EXPECT_NE(Err().find("big.bmp: "), std::string::npos) << Err();
        }
    }
    RecordProperty("failed", failed);
    RecordProperty("warped", warped);
}

// Sets an environment variable for the programs a test starts, and puts it
// back as it was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* old = getenv(name);
        if (old != nullptr) old_ = old;
        had_ = old != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A large input whose read on threads fails part way (the tool's pread made
// to end or fail there): the run fails as the input's, in the words a read
// on one thread gives (-j 1 on the file cut at that byte), whatever the
// output does meanwhile: a missing directory's refusal, a warning that
// would have been said of the picture, --strict's refusal of it are not
// what is told. The old output is kept, with nothing beside it.
TEST_F(CliStreamTest, AnInputThatFailsPartWayIsToldOfAsOneReadOnOneThreadTellsIt) {
#if !defined(__linux__)
    GTEST_SKIP() << "the tool's reads are stood in for by LD_PRELOAD";
#endif
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "a preloaded library would go to the emulator";
    const fixture::BmpShape plain{1200, 1000, 24, 54, 40}, warned{1200, 1000, 24, 90, 40}; // 36 bytes not carried over
    constexpr std::size_t kCut = 2500000;
    const fs::path in = dir_ / "big.bmp", out = dir_ / "out.bmp", cut = dir_ / "cut" / "big.bmp";
    fs::create_directories(cut.parent_path());
    const struct {
        const char* name;
        fixture::BmpShape shape;
        int error; // 0: the file ends at kCut
        std::vector<std::string> options;
        fs::path output;
    } cases[] = {
        {"ends", plain, 0, {}, out},
        {"fails", plain, EIO, {}, out},
        {"ends, the output's directory missing", plain, 0, {}, dir_ / "missing" / "out.bmp"},
        {"fails, the output's directory missing", plain, EIO, {}, dir_ / "missing" / "out.bmp"},
        {"ends, a picture warned of", warned, 0, {}, out},
        {"ends, a picture --strict refuses", warned, 0, {"--strict"}, out},
    };
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> picture = fixture::MakeBmp(c.shape);
        fixture::WriteBytes(in, picture);
        fixture::WriteBytes(cut, std::vector<uint8_t>(picture.begin(), picture.begin() + kCut));
        fixture::WriteBytes(out, old);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-j", "1", cut.string(), c.output.string()});
        ClearErr();
        ASSERT_EQ(fixture::WaitForProgram(Start(args, null_, null_), 60), 1) << Err();
        const std::string said = "globewarp: " + cut.string() + ": ";
        ASSERT_EQ(Err().substr(0, said.size()), said);
        const std::string reason =
            c.error == 0 ? Err().substr(said.size()) : "cannot read: " + std::string(strerror(c.error)) + "\n";
        const std::string expected = "globewarp: " + in.string() + ": " + reason;
        args = c.options;
        args.insert(args.end(), {"-j", "4", in.string(), c.output.string()});
        ClearErr();
        int status = -1;
        {
            const ScopedVariable preload("LD_PRELOAD", GLOBEWARP_FAULTY_READS_PATH);
            const ScopedVariable name("GLOBEWARP_FAULTY_NAME", "/big.bmp");
            const ScopedVariable from("GLOBEWARP_FAULTY_FROM", std::to_string(kCut));
            const ScopedVariable error("GLOBEWARP_FAULTY_ERROR", std::to_string(c.error));
            const char* sanitizer = getenv("ASAN_OPTIONS"); // a sanitized tool is preloaded into all the same
            const ScopedVariable order("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                           ":verify_asan_link_order=0");
            status = fixture::WaitForProgram(Start(args, null_, null_), 60);
        }
        EXPECT_EQ(status, 1) << Err();
        EXPECT_EQ(Err(), expected);
        EXPECT_EQ(fixture::ReadBytes(out), old);
        EXPECT_EQ(fixture::Entries(dir_.path()),
                  (std::vector<std::string>{"big.bmp", "cut", "in.bmp", "out.bmp", "stderr"}));
    }
}

// A stop while a large input is still being read on threads, its output's
// new file made: the read starts no further chunk, the new file goes, the old
// output is kept, and the tool ends with 128 + the signal, saying nothing of
// a failed read. The input's disk is made slow (each of its reads past the
// first chunk waits 1.5 s), so that a read of every chunk would take 12 s.
TEST_F(CliStreamTest, AStopDuringTheReadOfALargeInputEndsItAfterAChunk) {
#if !defined(__linux__)
    GTEST_SKIP() << "the tool's reads are stood in for by LD_PRELOAD";
#endif
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "a preloaded library would go to the emulator";
    const fs::path in = dir_ / "big.bmp", out = dir_ / "out.bmp";
    fixture::WriteBytes(in, fixture::MakeBmp({1600, 1700})); // 8 MB: 8 chunks of 1 MiB and a little
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    fixture::WriteBytes(out, old);
    int pid = -1;
    {
        const ScopedVariable preload("LD_PRELOAD", GLOBEWARP_FAULTY_READS_PATH);
        const ScopedVariable name("GLOBEWARP_FAULTY_NAME", "/big.bmp");
        const ScopedVariable from("GLOBEWARP_FAULTY_FROM", std::to_string(1 << 20));
        const ScopedVariable slow("GLOBEWARP_FAULTY_SLOW", "1500");
        const char* sanitizer = getenv("ASAN_OPTIONS");
        const ScopedVariable order("ASAN_OPTIONS",
                                   std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0");
        pid = Start({"-j", "2", in.string(), out.string()}, null_, null_);
    }
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fixture::Entries(dir_.path()).size() < 5 && std::chrono::steady_clock::now() < deadline) usleep(1000);
    const bool begun = fixture::Entries(dir_.path()).size() == 5; // the new file beside the four there
    kill(pid, SIGTERM);
    const int status = fixture::WaitForProgram(pid, 6);
    ASSERT_TRUE(begun) << "the new file never appeared: " << Err();
    EXPECT_EQ(status, 128 + SIGTERM) << Err();
    EXPECT_EQ(Err().find("cannot read"), std::string::npos) << Err();
    EXPECT_EQ(fixture::ReadBytes(out), old);
    EXPECT_EQ(fixture::Entries(dir_.path()), (std::vector<std::string>{"big.bmp", "in.bmp", "out.bmp", "stderr"}));
}

// A stop while every job in flight waits on a stream ends the tool at once:
// nothing is at stake anywhere. The summary tells the files in flight from
// those not started.
TEST_F(CliStreamTest, StopWhileEveryJobWaitsOnAStreamEndsAtOnce) {
    const fs::path a = dir_ / "a.bmp", b = dir_ / "b.bmp", out = dir_ / "out";
    ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(b.c_str(), 0600), 0);
    const SilentPeer writerA(a, O_WRONLY), writerB(b, O_WRONLY);
    const int pid =
        Start({"-j", "2", "-o", out.string(), a.string(), b.string(), (dir_ / "in.bmp").string()}, null_, null_);
    ASSERT_GT(pid, 0);
    const bool opened = writerA.Opened(30) && writerB.Opened(30);
    kill(pid, SIGINT);
    EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + SIGINT) << Err();
    ASSERT_TRUE(opened);
    EXPECT_NE(Err().find("stopped by SIGINT: warped 0 of 3 files, 2 not finished, 1 not started\n"),
              std::string::npos)
        << Err();
    EXPECT_FALSE(fs::exists(out / "in.bmp"));
}

// A FIFO at an output's name in -o's directory is written as a stream, the
// picture met in a directory walk or named: a stop while the tool waits on
// its reader, the pipe full, ends the tool at once.
TEST_F(CliStreamTest, StopWhileAnOutputFifoIsFullEndsAtOnce) {
    fs::create_directories(dir_ / "tree");
    fs::create_directories(dir_ / "out");
    fixture::WriteBytes(dir_ / "tree" / "a.bmp", fixture::MakeBmp({256, 256})); // more than a pipe holds
    const fs::path fifo = dir_ / "out" / "a.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* form;
        fs::path input;
    } cases[] = {{"walked", dir_ / "tree"}, {"named", dir_ / "tree" / "a.bmp"}};
    for (const auto& c : cases) {
        ClearErr();
        const SilentPeer reader(fifo, O_RDONLY);
        const int pid = Start({"-o", (dir_ / "out").string(), c.input.string()}, null_, null_);
        ASSERT_GT(pid, 0);
        const bool opened = reader.Opened(30);
        kill(pid, SIGINT);
        EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + SIGINT) << c.form << ": " << Err();
        ASSERT_TRUE(opened) << c.form;
        EXPECT_NE(Err().find("stopped by SIGINT: warped 0 of 1 files, 1 not finished\n"), std::string::npos)
            << c.form << ": " << Err();
        EXPECT_EQ(fixture::Entries(dir_ / "out"), std::vector<std::string>{"a.bmp"}) << c.form;
    }
}

// An OUTPUT that names what standard output writes to: a pipe or a device
// takes the picture down the stream, alone; a regular file appended to
// (globewarp in.bmp out.bmp >> out.bmp), named by it or by another of its
// names, is refused and keeps what it held.
TEST_F(CliStreamTest, AnOutputThatIsStandardOutputIsAStreamOrRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int pid = Start({(dir_ / "in.bmp").string(), "/dev/stdout"}, null_, fds[1]);
    ASSERT_GT(pid, 0);
    close(fds[1]);
    std::vector<uint8_t> piped;
    uint8_t buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) piped.insert(piped.end(), buffer, buffer + got);
    close(fds[0]);
    EXPECT_EQ(fixture::WaitForProgram(pid, 30), 0) << Err();
    EXPECT_EQ(piped, Warped(picture_));

    pid = Start({(dir_ / "in.bmp").string(), "/dev/null"}, null_, null_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fixture::WaitForProgram(pid, 30), 0) << Err();
    EXPECT_EQ(Err(), "");

    const std::vector<uint8_t> held = {'h', 'e', 'l', 'd'};
    fixture::WriteBytes(dir_ / "out.bmp", held);
    ASSERT_EQ(link((dir_ / "out.bmp").c_str(), (dir_ / "other-name.bmp").c_str()), 0);
    for (const char* name : {"out.bmp", "other-name.bmp"}) {
        ClearErr();
        const int appended = open((dir_ / "out.bmp").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appended, 0);
        pid = Start({(dir_ / "in.bmp").string(), (dir_ / name).string()}, null_, appended);
        ASSERT_GT(pid, 0);
        close(appended);
        EXPECT_EQ(fixture::WaitForProgram(pid, 30), 1) << name;
        EXPECT_EQ(fixture::ReadBytes(dir_ / "out.bmp"), held) << name;
        EXPECT_EQ(Err(), "globewarp: " + (dir_ / name).string() +
                             " is the file standard output writes to: not written (use - for standard output)\n");
    }
}

// An output stream that no one reads holds the tool in its open or its
// write, with nothing of a file at stake: a stop ends it at once, in either
// form, and leaves nothing behind.
TEST_F(CliStreamTest, AnOutputStreamNoOneReadsDoesNotHoldOffAStop) {
    fixture::WriteBytes(dir_ / "large.bmp", fixture::MakeBmp({400, 300})); // more than a pipe holds
    ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
    fs::create_directories(dir_ / "fifos");
    ASSERT_EQ(mkfifo((dir_ / "fifos" / "in.bmp").c_str(), 0600), 0);
    int unread[2];
    ASSERT_EQ(pipe(unread), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int out;
    } cases[] = {
        {"a FIFO with no reader", {(dir_ / "in.bmp").string(), (dir_ / "out.fifo").string()}, null_},
        {"a FIFO with no reader in a batch", {"-o", (dir_ / "fifos").string(), (dir_ / "in.bmp").string()}, null_},
        {"a pipe that is never read", {(dir_ / "large.bmp").string(), "-"}, unread[1]},
    };
    for (const auto& c : cases) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const int pid = Start(c.args, null_, c.out);
            ASSERT_GT(pid, 0);
            usleep(300000);
            kill(pid, signal);
            EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + signal) << c.name << ", signal " << signal << "\n" << Err();
        }
    }
    close(unread[0]);
    close(unread[1]);
    EXPECT_EQ(fixture::Entries(dir_.path()), (std::vector<std::string>{"fifos", "in.bmp", "large.bmp", "out.fifo", "stderr"}));
    EXPECT_EQ(fixture::Entries(dir_ / "fifos"), std::vector<std::string>{"in.bmp"});
}

// A -v line that standard output refuses (a full device, a closed stream)
// fails the run, in either form, though the picture is written.
TEST_F(CliStreamTest, ARefusedVerboseLineFailsTheRun) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string in = (dir_ / "in.bmp").string();
    const std::vector<std::vector<std::string>> forms = {{"-v", in, (dir_ / "one.bmp").string()},
                                                         {"-v", "-o", (dir_ / "out").string(), in}};
    for (const auto& args : forms) {
        ClearErr();
        fs::remove(dir_ / "one.bmp");
        fs::remove_all(dir_ / "out");
        EXPECT_EQ(fixture::WaitForProgram(Start(args, null_, full), 20), 1) << args[1];
        EXPECT_NE(Err().find("globewarp: cannot write to standard output: No space left on device\n"),
                  std::string::npos)
            << Err();
        EXPECT_TRUE(fs::exists(args[1] == "-o" ? dir_ / "out" / "in.bmp" : dir_ / "one.bmp")) << args[1];
        fs::create_directories(dir_ / "run");
        const fixture::ProgramRun closed = fixture::RunProgram(GLOBEWARP_CLI_PATH, args, dir_ / "run", {}, 1);
        EXPECT_EQ(closed.exitCode, 1) << args[1];
        EXPECT_NE(closed.err.find("cannot write to standard output: Bad file descriptor\n"), std::string::npos)
            << closed.err;
    }
    close(full);
}

// A directory walk follows no symbolic link it meets, to a file or to a
// directory, as find does without -L: a link to a file outside the tree is
// neither warped nor written, and each link is told and counted as skipped.
// A link named on the command line is the user's choice and is followed. As
// root and as an ordinary user, whom the kernel's own protections of links
// treat otherwise.
TEST_F(CliStreamTest, AWalkFollowsNoLinkItMeets) {
    constexpr uid_t kUser = fixture::kOtherUser;
    const std::vector<uint8_t> secret = fixture::MakeBmp({20, 16});
    for (const bool asUser : {false, true}) {
        if (asUser && geteuid() != 0) continue; // the ordinary user's run is the one above
        const fs::path top = dir_ / (asUser ? "user" : "self");
        fs::create_directories(top / "tree" / "inner");
        fs::create_directories(top / "outside");
        fixture::WriteBytes(top / "tree" / "own.bmp", picture_);
        fixture::WriteBytes(top / "tree" / "inner" / "real.bmp", picture_);
        fixture::WriteBytes(top / "outside" / "secret.bmp", secret);
        fs::create_symlink(top / "outside" / "secret.bmp", top / "tree" / "link.bmp");
        fs::create_symlink(top / "outside", top / "tree" / "inner" / "dirlink");
        if (asUser) {
            ASSERT_EQ(chown(dir_.path().c_str(), kUser, kUser), 0);
            for (const auto& entry : fs::recursive_directory_iterator(top))
                ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0);
            ASSERT_EQ(chown(top.c_str(), kUser, kUser), 0);
        }
        const auto run = [&](const std::vector<std::string>& args) {
            const pid_t child = fork();
            if (child == 0) {
                if (asUser && (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0)) _exit(90);
                _exit(fixture::WaitForProgram(Start(args, null_, null_), 30));
            }
            const int status = fixture::WaitForChild(child);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        const std::string variant = asUser ? "as an ordinary user" : "as this user";
        ClearErr();
        EXPECT_EQ(run({"-r", "-o", (top / "out").string(), (top / "tree").string()}), 0) << variant << Err();
        for (const fs::path& link : {top / "tree" / "link.bmp", top / "tree" / "inner" / "dirlink"})
            EXPECT_NE(Err().find(link.string() + ": a symbolic link: not followed in a directory walk\n"),
                      std::string::npos)
                << variant << Err();
        EXPECT_NE(Err().find("warped 2 of 4 files, 2 skipped\n"), std::string::npos) << variant << Err();
        EXPECT_EQ(fixture::ReadBytes(top / "out" / "own.bmp"), Warped(picture_)) << variant;
        EXPECT_EQ(fixture::ReadBytes(top / "out" / "inner" / "real.bmp"), Warped(picture_)) << variant;
        EXPECT_FALSE(fs::exists(fs::symlink_status(top / "out" / "link.bmp"))) << variant;
        EXPECT_FALSE(fs::exists(fs::symlink_status(top / "out" / "inner" / "dirlink"))) << variant;
        EXPECT_EQ(run({"--in-place", "-r", (top / "tree").string()}), 0) << variant << Err();
        EXPECT_EQ(fixture::ReadBytes(top / "outside" / "secret.bmp"), secret) << variant;
        EXPECT_TRUE(fs::is_symlink(top / "tree" / "link.bmp")) << variant;
        // Named on the command line: followed.
        EXPECT_EQ(run({"-o", (top / "named").string(), (top / "tree" / "link.bmp").string(),
                       (top / "tree" / "inner" / "dirlink").string()}),
                  0)
            << variant << Err();
        EXPECT_EQ(fixture::ReadBytes(top / "named" / "link.bmp"), Warped(secret)) << variant;
        EXPECT_EQ(fixture::ReadBytes(top / "named" / "secret.bmp"), Warped(secret)) << variant;
        EXPECT_EQ(fixture::ReadBytes(top / "outside" / "secret.bmp"), secret) << variant;
    }
}

// Another user's tree, its directory z swapped for a symbolic link to a
// directory outside it (moved to "away" in the tree) at a chosen moment of a
// run (the tool's open of a name made to swap first): as the walk opens z,
// as a job opens it again, as a job opens its input in it, and, for -o, as
// the output's own z is opened once made. Nothing outside the tree is read
// or written; what the link stood in for fails with the reason, and the
// other files are warped. The "secret" directory holds files of z's names.
TEST_F(CliStreamTest, ADirectorySwappedForALinkMidRunLeadsNowhereOutsideTheTree) {
#if !defined(__linux__)
    GTEST_SKIP() << "the tool's opens are stood in for by LD_PRELOAD";
#endif
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "a preloaded library would go to the emulator";
    const std::vector<uint8_t> a = fixture::MakeBmp({20, 14}), b = fixture::MakeBmp({21, 15}),
                               c = fixture::MakeBmp({22, 16}), secret = fixture::MakeBmp({23, 17});
    const struct {
        const char* name;
        bool inPlace;
        const char* swapName;  // the name whose open swaps first
        int count;             // its count-th open
        const char* swapped;   // the directory swapped: "nb/z" or "pub/z"
        std::vector<std::string> told; // on standard error, after "globewarp: " and the run's directory
        std::vector<std::pair<std::string, std::vector<uint8_t>>> warped; // what an output holds, warped
        std::vector<std::string> absent;
    } cases[] = {
        {"-o, z swapped as the walk opens it", false, "z", 1, "nb/z",
         {"nb/z: a symbolic link now: not followed in a directory walk\n", "warped 1 of 2 files, 1 failed"},
         {{"pub/a.bmp", a}},
         {"pub/z"}},
        {"-o, z swapped as its first job opens it again", false, "z", 2, "nb/z",
         {"nb/z/b.bmp: RUN/nb/z: a symbolic link now: not followed in a directory walk\n",
          "nb/z/c.bmp: RUN/nb/z: a symbolic link now", "warped 1 of 3 files, 2 failed"},
         {{"pub/a.bmp", a}},
         {"pub/z/b.bmp", "pub/z/c.bmp"}},
        {"-o, z swapped as b.bmp is opened in it", false, "b.bmp", 1, "nb/z",
         {"nb/z/c.bmp: RUN/nb/z: a symbolic link now", "warped 2 of 3 files, 1 failed"},
         {{"pub/a.bmp", a}, {"pub/z/b.bmp", b}},
         {"pub/z/c.bmp"}},
        {"-o, the output's z swapped as it is opened once made", false, "z", 2, "pub/z",
         {"nb/z/b.bmp: cannot write RUN/pub/z/b.bmp: RUN/pub/z is a symbolic link: not followed\n",
          "warped 1 of 3 files, 2 failed"},
         {{"pub/a.bmp", a}},
         {}},
        {"in place, z swapped as the walk opens it", true, "z", 1, "nb/z",
         {"nb/z: a symbolic link now: not followed in a directory walk\n", "warped 1 of 2 files, 1 failed"},
         {{"nb/a.bmp", a}},
         {}},
        {"in place, z swapped as its first job opens it again", true, "z", 2, "nb/z",
         {"nb/z/b.bmp: RUN/nb/z: a symbolic link now: not followed in a directory walk\n",
          "warped 1 of 3 files, 2 failed"},
         {{"nb/a.bmp", a}},
         {}},
        {"in place, z swapped as b.bmp is opened in it: b.bmp warped where it went", true, "b.bmp", 1, "nb/z",
         {"nb/z/c.bmp: RUN/nb/z: a symbolic link now", "warped 2 of 3 files, 1 failed"},
         {{"nb/a.bmp", a}, {"nb/away/b.bmp", b}},
         {}},
    };
    int run = 0;
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.name);
        const fs::path top = dir_ / ("run" + std::to_string(run++));
        fs::create_directories(top / "nb" / "z");
        fs::create_directories(top / "secret");
        fixture::WriteBytes(top / "nb" / "a.bmp", a);
        fixture::WriteBytes(top / "nb" / "z" / "b.bmp", b);
        fixture::WriteBytes(top / "nb" / "z" / "c.bmp", c);
        for (const char* name : {"b.bmp", "c.bmp", "s.bmp"}) fixture::WriteBytes(top / "secret" / name, secret);
        std::vector<std::string> args = {"-j", "1", "-r"};
        if (c_.inPlace) args.push_back("--in-place");
        else args.insert(args.end(), {"-o", (top / "pub").string()});
        args.push_back((top / "nb").string());
        const fs::path swapped = top / c_.swapped;
        const fs::path away = swapped.parent_path() / "away";
        ClearErr();
        int status = -1;
        {
            const ScopedVariable preload("LD_PRELOAD", GLOBEWARP_SWAPPED_DIRECTORY_PATH);
            const ScopedVariable name("GLOBEWARP_SWAP_NAME", c_.swapName);
            const ScopedVariable count("GLOBEWARP_SWAP_COUNT", std::to_string(c_.count));
            const ScopedVariable from("GLOBEWARP_SWAP_DIR", swapped.string());
            const ScopedVariable to("GLOBEWARP_SWAP_AWAY", away.string());
            const ScopedVariable target("GLOBEWARP_SWAP_TARGET", (top / "secret").string());
            const char* sanitizer = getenv("ASAN_OPTIONS");
            const ScopedVariable order("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                           ":verify_asan_link_order=0");
            status = fixture::WaitForProgram(Start(args, null_, null_), 60);
        }
        EXPECT_EQ(status, 1) << Err();
        ASSERT_TRUE(fs::is_symlink(swapped)) << "the swap was not made";
        for (std::string told : c_.told) {
            for (std::size_t at; (at = told.find("RUN")) != std::string::npos;) told.replace(at, 3, top.string());
            EXPECT_NE(Err().find(told.find("warped") == 0 ? told : "globewarp: " + (top / told).string()),
                      std::string::npos)
                << told << "\n" << Err();
        }
        for (const auto& [output, input] : c_.warped) EXPECT_EQ(fixture::ReadBytes(top / output), Warped(input)) << output;
        for (const std::string& output : c_.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(top / output))) << output;
        // Nothing outside the tree: the secret directory as it was, and
        // nothing of its files' in any output.
        EXPECT_EQ(fixture::Entries(top / "secret"), (std::vector<std::string>{"b.bmp", "c.bmp", "s.bmp"}));
        for (const char* name : {"b.bmp", "c.bmp", "s.bmp"}) EXPECT_EQ(fixture::ReadBytes(top / "secret" / name), secret);
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.path().parent_path() == top / "secret" || !entry.is_regular_file()) continue;
            EXPECT_FALSE(fixture::ReadBytes(entry.path()) == Warped(secret)) << entry.path() << " holds the secret";
        }
        // In the tree, z's own files where they went, as they were but for
        // the one warped in place there.
        if (std::string(c_.swapped) == "nb/z") {
            if (!c_.inPlace) {
                EXPECT_EQ(fixture::ReadBytes(away / "b.bmp"), b);
            }
            EXPECT_EQ(fixture::ReadBytes(away / "c.bmp"), c);
        }
    }
}

// A link at an output directory's name in the -o tree is not written
// through: the files bound there fail with the reason, the others are
// warped, and the output directories are made below -o.
TEST_F(CliStreamTest, ALinkAtAnOutputDirectorysNameIsRefused) {
    fs::create_directories(dir_ / "tree" / "z" / "deep");
    fs::create_directories(dir_ / "tree" / "y");
    fs::create_directories(dir_ / "secret");
    fs::create_directories(dir_ / "pub");
    fixture::WriteBytes(dir_ / "tree" / "a.bmp", picture_);
    fixture::WriteBytes(dir_ / "tree" / "z" / "b.bmp", picture_);
    fixture::WriteBytes(dir_ / "tree" / "z" / "deep" / "c.bmp", picture_);
    fixture::WriteBytes(dir_ / "tree" / "y" / "d.bmp", picture_);
    fs::create_directory_symlink(dir_ / "secret", dir_ / "pub" / "z");
    ClearErr();
    EXPECT_EQ(fixture::WaitForProgram(
                  Start({"-j", "1", "-r", "-o", (dir_ / "pub").string(), (dir_ / "tree").string()}, null_, null_), 60),
              1);
    const std::string refused = ": cannot write " + (dir_ / "pub" / "z").string();
    EXPECT_NE(Err().find("tree/z/b.bmp" + refused + "/b.bmp: " + (dir_ / "pub" / "z").string() +
                         " is a symbolic link: not followed\n"),
              std::string::npos)
        << Err();
    EXPECT_NE(Err().find("tree/z/deep/c.bmp" + refused + "/deep/c.bmp: "), std::string::npos) << Err();
    EXPECT_NE(Err().find("warped 2 of 4 files, 2 failed"), std::string::npos) << Err();
    EXPECT_EQ(fixture::Entries(dir_ / "secret"), std::vector<std::string>{});
    EXPECT_EQ(fixture::ReadBytes(dir_ / "pub" / "a.bmp"), Warped(picture_));
    EXPECT_EQ(fixture::ReadBytes(dir_ / "pub" / "y" / "d.bmp"), Warped(picture_));
}

// What the tool wrote and ended with, run over a stream.
struct StreamRun {
    int status = -1;
    std::vector<uint8_t> out;
};

// Feeds a pipe from a thread (or does nothing with a descriptor of a file)
// and drains another, so that neither side of a run waits on the test.
class PipeEnds {
public:
    // Standard input: bytes down a pipe, or the file at path holding them.
    PipeEnds(const std::vector<uint8_t>& bytes, const fs::path& path) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        out_ = out[1];
        reader_ = std::thread([this, end = out[0]] {
            uint8_t chunk[65536];
            for (ssize_t got; (got = read(end, chunk, sizeof chunk)) > 0;)
                read_.insert(read_.end(), chunk, chunk + got);
            close(end);
        });
        if (!path.empty()) {
            fixture::WriteBytes(path, bytes);
            in_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            return;
        }
        int in[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        in_ = in[0];
        writer_ = std::thread([bytes, end = in[1]] {
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t put = write(end, bytes.data() + done, bytes.size() - done);
                if (put <= 0) break;
                done += std::size_t(put);
            }
            close(end);
        });
    }
    ~PipeEnds() { Join(); }
    PipeEnds(const PipeEnds&) = delete;
    PipeEnds& operator=(const PipeEnds&) = delete;
    int In() const { return in_; }
    int Out() const { return out_; }
    // Once the tool has the descriptors: the test's copies go, and what the
    // tool wrote is had once it ends.
    std::vector<uint8_t> Read() {
        Join();
        return read_;
    }

private:
    void Join() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        in_ = out_ = -1;
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
    }
    int in_ = -1, out_ = -1;
    std::vector<uint8_t> read_;
    std::thread writer_, reader_;
};

class CliPictureStreamTest : public CliStreamTest {
protected:
    void SetUp() override {
        CliStreamTest::SetUp();
        previous_ = signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        signal(SIGPIPE, previous_);
        CliStreamTest::TearDown();
    }
    // globewarp [options] - -, its standard input the bytes, from a file or
    // down a pipe.
    StreamRun Run(const std::vector<std::string>& options, const std::vector<uint8_t>& bytes, bool fromFile) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-", "-"});
        PipeEnds ends(bytes, fromFile ? dir_ / "stream.in" : fs::path());
        const int pid = Start(args, ends.In(), ends.Out());
        StreamRun run;
        std::vector<uint8_t> out = ends.Read();
        run.status = pid > 0 ? fixture::WaitForProgram(pid, 60) : -1;
        run.out = std::move(out);
        return run;
    }
    // A file the tool makes of a BMP file's picture: its PNG or JPEG.
    std::vector<uint8_t> Converted(const std::vector<uint8_t>& bmp, const char* extension) {
        fixture::WriteBytes(dir_ / "convert.bmp", bmp);
        const fs::path made = dir_ / (std::string("converted.") + extension);
        const int pid = Start({(dir_ / "convert.bmp").string(), made.string()}, null_, null_);
        EXPECT_EQ(fixture::WaitForProgram(pid, 30), 0);
        return fixture::ReadBytes(made);
    }

    void (*previous_)(int) = nullptr;
};

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& files) {
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& file : files) joined.insert(joined.end(), file.begin(), file.end());
    return joined;
}

// globewarp - - on a stream of pictures, each a BMP, PNG or JPEG file, as a
// pipe of concatenated pictures carries them: each is warped as it would be
// alone, and written down standard output in order, until the input ends.
// A picture that is cut short, damaged or refused, or bytes after a picture
// that begin none, end the stream with the reason, the pictures before it
// written; an input that holds no picture at all fails as it always did.
// Every case from a file and down a pipe, whose length no one tells.
TEST_F(CliPictureStreamTest, AStreamOfPicturesIsWarpedPictureByPicture) {
    const std::vector<uint8_t> a = fixture::MakeBmp({64, 48}), b = fixture::MakeBmp({13, 7}),
                               c = fixture::MakeBmp({30, 21, 32}), eight = fixture::MakeBmp({16, 16, 8});
    std::vector<uint8_t> aPng, bPng, aJpeg, bJpeg, damagedPng;
    if (GLOBEWARP_TOOL_CODECS) {
        aPng = Converted(a, "png");
        bPng = Converted(b, "png");
        aJpeg = Converted(a, "jpg");
        bJpeg = Converted(b, "jpg");
        damagedPng = bPng;
        for (int i = 0; i < 4; ++i) damagedPng[33 + i] = 0xFF; // the chunk after IHDR claims 4 GiB
    }
    const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k'};
    const std::size_t cut = 100; // bytes cut off the last picture
    const struct {
        const char* name;
        bool coded; // needs the tool's PNG and JPEG
        std::vector<std::string> options;
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<uint8_t> after; // bytes after the pictures
        bool lastCut;
        int status;
        std::size_t written; // the pictures whose warps are on standard output
        std::string said;    // standard error, or where it ends with "...", how it begins
    } cases[] = {
        {"two BMPs of different sizes", false, {}, {a, b}, {}, false, 0, 2, ""},
        {"three BMPs, one of 32 bits", false, {}, {b, c, a}, {}, false, 0, 3, ""},
        {"each named by -v", false, {"-v"}, {a, b, c}, {}, false, 0, 3,
         "- -> -\n- (picture 2) -> -\n- (picture 3) -> -\n"},
        {"an empty input, as a lone picture's", false, {}, {}, {}, false, 1, 0, "globewarp: -: not a BMP file\n"},
        {"a BMP cut short", false, {}, {a, b, c}, {}, true, 1, 2,
         "globewarp: - (picture 3): file ends at byte " + std::to_string(c.size() - cut) + ", its header needs " +
             std::to_string(c.size()) + "\n"},
        {"junk after the BMPs", false, {}, {a, b}, junk, false, 1, 2, "globewarp: - (picture 3): not a BMP file\n"},
        {"a refused BMP between two", false, {}, {a, eight, b}, {}, false, 1, 1,
         "globewarp: - (picture 2): 8-bit BMP: only 24-bit pictures are warped\n"},
        {"PNGs, written as BMPs", true, {}, {aPng, bPng, aPng}, {}, false, 0, 3, ""},
        {"PNGs, written as PNGs", true, {"--format", "png"}, {bPng, aPng}, {}, false, 0, 2, ""},
        {"JPEGs", true, {"--format", "jpeg"}, {aJpeg, bJpeg}, {}, false, 0, 2, ""},
        {"BMP, PNG and JPEG files", true, {}, {b, aJpeg, aPng, c}, {}, false, 0, 4, ""},
        {"a PNG cut short", true, {}, {aPng, bPng}, {}, true, 1, 1, "globewarp: - (picture 2): ..."},
        {"a JPEG cut short", true, {}, {aPng, bJpeg}, {}, true, 1, 1, "globewarp: - (picture 2): ..."},
        {"junk after a PNG", true, {}, {a, aPng}, junk, false, 1, 2, "globewarp: - (picture 3): not a BMP file\n"},
        {"a damaged PNG between two", true, {}, {aPng, damagedPng, a}, {}, false, 1, 1,
         "globewarp: - (picture 2): ..."},
    };
    for (const auto& c_ : cases) {
        if (c_.coded && !GLOBEWARP_TOOL_CODECS) continue;
        SCOPED_TRACE(c_.name);
        std::vector<uint8_t> input = Joined(c_.pictures);
        if (c_.lastCut) input.resize(input.size() - cut);
        input.insert(input.end(), c_.after.begin(), c_.after.end());
        std::vector<std::vector<uint8_t>> alone; // each picture's warp by the one-picture form
        for (std::size_t i = 0; i < c_.written; ++i) {
            const StreamRun one = Run(c_.options, c_.pictures[i], true);
            ASSERT_EQ(one.status, 0);
            alone.push_back(one.out);
        }
        for (const bool fromFile : {true, false}) {
            SCOPED_TRACE(fromFile ? "from a file" : "down a pipe");
            ClearErr();
            const StreamRun run = Run(c_.options, input, fromFile);
            EXPECT_EQ(run.status, c_.status) << Err();
            EXPECT_TRUE(run.out == Joined(alone)) << run.out.size() << " bytes, not " << Joined(alone).size();
            const std::string err = Err();
            const bool begins = c_.said.size() > 3 && c_.said.substr(c_.said.size() - 3) == "...";
            if (begins) {
                EXPECT_EQ(err.substr(0, c_.said.size() - 3), c_.said.substr(0, c_.said.size() - 3)) << err;
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            } else {
                EXPECT_EQ(err, c_.said);
            }
        }
    }
}

// A stream's reader that goes, before the first picture or after it: the
// tool stops as SIGPIPE would, with 141, and says nothing of it.
TEST_F(CliPictureStreamTest, AReaderThatGoesStopsTheStreamAsSigpipe) {
    const std::vector<uint8_t> big = fixture::MakeBmp({400, 300}); // more than a pipe holds
    const std::vector<uint8_t> input = Joined({picture_, big, big, big});
    for (const std::size_t taken : {std::size_t(0), Warped(picture_).size()}) {
        SCOPED_TRACE(taken);
        ClearErr();
        fixture::WriteBytes(dir_ / "stream.in", input);
        const int in = open((dir_ / "stream.in").c_str(), O_RDONLY | O_CLOEXEC);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int pid = Start({"-", "-"}, in, out[1]);
        close(in);
        close(out[1]);
        std::vector<uint8_t> read(taken);
        std::size_t got = 0;
        for (ssize_t n; got < taken && (n = ::read(out[0], read.data() + got, taken - got)) > 0;) got += std::size_t(n);
        close(out[0]);
        EXPECT_EQ(fixture::WaitForProgram(pid, 30), 141) << Err();
        EXPECT_EQ(got, taken);
        if (taken > 0) {
            EXPECT_EQ(read, Warped(picture_));
        }
        EXPECT_EQ(Err(), "");
    }
}

// A stop while the tool waits on the pipe, between two pictures or within
// the second: it ends at once with 128 + the signal, the first picture
// written whole and nothing of the second.
TEST_F(CliPictureStreamTest, AStopBetweenOrWithinPicturesEndsTheStreamAtOnce) {
    const std::vector<uint8_t> second = fixture::MakeBmp({20, 10});
    const std::vector<uint8_t> warped = Warped(picture_);
    for (const std::size_t sent : {std::size_t(0), second.size() / 2}) {
        SCOPED_TRACE(sent);
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int pid = Start({"-", "-"}, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        ASSERT_EQ(write(in[1], picture_.data(), picture_.size()), ssize_t(picture_.size()));
        std::vector<uint8_t> read(warped.size() + 1);
        std::size_t got = 0;
        for (ssize_t n; got < warped.size() && (n = ::read(out[0], read.data() + got, read.size() - got)) > 0;)
            got += std::size_t(n);
        ASSERT_EQ(write(in[1], second.data(), sent), ssize_t(sent));
        usleep(200000); // the tool waits on the pipe
        kill(pid, SIGTERM);
        EXPECT_EQ(fixture::WaitForProgram(pid, 10), 128 + SIGTERM);
        for (ssize_t n; (n = ::read(out[0], read.data() + got, read.size() - got)) > 0;) got += std::size_t(n);
        close(in[1]);
        close(out[0]);
        read.resize(got);
        EXPECT_EQ(read, warped);
    }
}

// Where ffmpeg is installed: frames it writes down a pipe (image2pipe), as
// BMP and as PNG files, warped by the tool on the way to an ffmpeg that
// reads them back, decoded to raw pixels: frame by frame, the pixels of the
// tool's warps of the same frames one by one. testsrc2 is made bgr24 in the
// filter, so that its frames keep the odd size (padded BMP rows); ffmpeg's
// BMPs are 24-bit, bottom-up, their rows padded to 4 bytes.
TEST_F(CliPictureStreamTest, FfmpegFramesThroughAPipeAreWarpedOneByOne) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "the shell's pipeline would start the tool without its emulator";
    constexpr int kWidth = 321, kHeight = 241, kFrames = 3;
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=size=321x241:rate=5,format=bgr24 -frames:v 3 ";
    const std::string tool = std::string("'") + GLOBEWARP_CLI_PATH + "'";
    const fs::path dir = dir_.path();
    const struct {
        const char* codec;
        const char* extension;
        const char* options;
    } cases[] = {{"bmp", "bmp", ""}, {"png", "png", "--format png "}};
    for (const auto& c : cases) {
        if (std::string(c.codec) == "png" && !GLOBEWARP_TOOL_CODECS) continue;
        SCOPED_TRACE(c.codec);
        const fs::path frames = dir / c.codec, raw = dir / (std::string(c.codec) + ".raw");
        fs::create_directories(frames);
        const std::string codec = std::string("-c:v ") + c.codec + " ";
        ASSERT_EQ(std::system((source + "-f image2 '" + (frames / "%d.").string() + c.extension + "'").c_str()), 0);
        const std::string pipeline = source + "-f image2pipe " + codec + "- | " + tool + " " + c.options + "- - | " +
                                     "ffmpeg -v error -f image2pipe " + codec + "-i - -f rawvideo -pix_fmt bgr24 '" +
                                     raw.string() + "'";
        ASSERT_EQ(std::system(("set -e; " + pipeline).c_str()), 0) << pipeline;
        const std::vector<uint8_t> decoded = fixture::ReadBytes(raw);
        ASSERT_EQ(decoded.size(), std::size_t(kFrames) * kWidth * kHeight * 3);
        for (int frame = 1; frame <= kFrames; ++frame) {
            SCOPED_TRACE(frame);
            const fs::path in = frames / (std::to_string(frame) + "." + c.extension), alone = dir / "alone.bmp";
            ASSERT_EQ(fixture::WaitForProgram(Start({in.string(), alone.string()}, null_, null_), 30), 0) << Err();
            const std::vector<uint8_t> bmp = fixture::ReadBytes(alone);
            const std::size_t stride = (kWidth * 3 + 3) / 4 * 4;
            ASSERT_EQ(bmp.size(), 54 + stride * kHeight);
            const uint8_t* pixels = decoded.data() + std::size_t(frame - 1) * kWidth * kHeight * 3;
            std::size_t differ = 0;
            for (int y = 0; y < kHeight; ++y) // raw rows top first, the BMP's bottom first
                differ += std::memcmp(pixels + std::size_t(y) * kWidth * 3,
                                      bmp.data() + 54 + std::size_t(kHeight - 1 - y) * stride, kWidth * 3) != 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

} // namespace
