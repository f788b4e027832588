// The harness that starts the built programs: how a child ended is reported as
// it happened, and what it wrote to standard error is kept, so that a program
// that crashes reads as a crash rather than as one that could not start.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "bmp_fixture.h"
#include "run_program.h"

namespace {

struct EndingCase {
    const char* how;
    int number;
    int exitCode, signal;
    const char* named; // in the harness's line after the child's standard error
};

TEST(RunProgram, ReportsAnExitStatusOrTheKillingSignalWithTheChildsStandardError) {
    const EndingCase cases[] = {
        {"exit", 0, 0, 0, nullptr},
        {"exit", 3, 3, 0, nullptr},
        {"signal", SIGSEGV, -1, SIGSEGV, "SIGSEGV"},
        {"signal", SIGILL, -1, SIGILL, "SIGILL"},
        {"signal", SIGABRT, -1, SIGABRT, "SIGABRT"},
        {"signal", SIGKILL, -1, SIGKILL, "SIGKILL"},
    };
    fixture::ScratchDir dir;
    for (const EndingCase& c : cases) {
        const std::string label = std::string(c.how) + " " + std::to_string(c.number);
        const fixture::ProgramRun run =
            fixture::RunProgram(GLOBEWARP_ENDING_CHILD_PATH, {c.how, std::to_string(c.number)}, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
        EXPECT_EQ(run.signal, c.signal) << label << ": " << run.err;
        EXPECT_EQ(run.err.find("could not start"), std::string::npos) << label << ": " << run.err;
        // Under qemu-user the emulator adds a line of its own before the harness's.
        EXPECT_EQ(run.err.rfind("ending by " + label + "\n", 0), 0u) << label << ": " << run.err;
        if (c.named != nullptr)
            EXPECT_NE(run.err.find(std::string("was killed by ") + c.named), std::string::npos) << label << ": " << run.err;
        else
            EXPECT_EQ(run.err, "ending by " + label + "\n");
    }
}

} // namespace
