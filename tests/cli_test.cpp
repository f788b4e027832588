// The command-line tool as a user runs it: exit codes and what it prints where.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace {

struct CliRun {
    int exitCode;
    std::string out, err;
};

std::string Slurp(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = fixture::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

CliRun RunCli(const fixture::ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), GLOBEWARP_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, "", "spawn failed"};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

class CliTest : public testing::Test {
protected:
    void SetUp() override { fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({12, 10})); }
    std::string P(const char* name) const { return (dir_ / name).string(); }
    fixture::ScratchDir dir_;
};

TEST_F(CliTest, SuccessPrintsOnlyTheLibrarysLineAndExitsZero) {
    const CliRun r = RunCli(dir_, {P("in.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Sphere effect applied and saved to output.bmp\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.bmp"));
}

TEST_F(CliTest, LibraryFailureExitsOneWithTheLibrarysMessage) {
    const CliRun r = RunCli(dir_, {P("absent.bmp"), P("out.bmp")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Failed to open input file.\n");
}

TEST_F(CliTest, NonAsciiPathsReachTheFileSystemUnchanged) {
    std::filesystem::copy_file(dir_ / "in.bmp", dir_ / "gl\xc3\xb6\xf0\x9f\x8c\x8d.bmp");
    const CliRun r = RunCli(dir_, {P("gl\xc3\xb6\xf0\x9f\x8c\x8d.bmp"), P("\xe6\x97\xa5.bmp")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "\xe6\x97\xa5.bmp"));
}

TEST_F(CliTest, DoubleDashLetsAPathStartWithADash) {
    std::filesystem::copy_file(dir_ / "in.bmp", dir_ / "-in.bmp");
    std::filesystem::current_path(dir_.path());
    const CliRun r = RunCli(dir_, {"--", "-in.bmp", "-out.bmp"});
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "-out.bmp"));
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        const CliRun r = RunCli(dir_, {flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("Usage: globewarp INPUT OUTPUT\n", 0), 0u) << r.out;
    }
    for (const char* flag : {"--version", "-V"}) {
        const CliRun r = RunCli(dir_, {flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "globewarp 1.0.0.1\n");
    }
}

TEST_F(CliTest, UsageErrorsGoToStandardErrorWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {P("in.bmp")},
        {P("in.bmp"), P("out.bmp"), P("extra.bmp")},
        {"--frobnicate", P("in.bmp"), P("out.bmp")},
        {"in\xff.bmp", P("out.bmp")},      // not UTF-8
        {"in\xed\xa0\x80.bmp", P("out.bmp")}, // an encoded surrogate
        {"in\xc0\xae.bmp", P("out.bmp")},  // an overlong form
    };
    for (const auto& args : cases) {
        const CliRun r = RunCli(dir_, args);
        EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: globewarp"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bmp"));
}

} // namespace
