// Starting one of the built programs as a user would, with its standard output
// and standard error caught in files; through the target's emulator when the
// tests run under one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include "support/wtf8.h"
#endif

namespace fixture {

struct ProgramRun {
    int exitCode; // -1 when it could not be started or did not exit normally
    std::string out, err;
    int signal = 0; // the signal that killed it; its standard error then ends with a line naming it
};

// Runs program with args (UTF-8; on Windows WTF-8, below), catching its output in files under scratch
// (scratch/stdout, scratch/stderr); standard input from the file stdinFrom
// when one is given. On Linux, closedStream (1 or 2) starts it with that
// standard stream closed.
// stdoutTo, where given, is the file standard output goes to instead
// (NUL, /dev/null); out is then what it holds.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& stdinFrom = {},
                      int closedStream = -1, const std::filesystem::path& stdoutTo = {});

#if defined(_WIN32)
// UTF-16 as WTF-8, UTF-8 with an unpaired surrogate in its three-byte form
// (ED A0 80 for U+D800), and back: the form RunProgram takes arguments in,
// so that a test can give a name with an unpaired surrogate.
inline std::string Wtf8(const std::wstring& wide) { return globewarp_support::Wtf8OfWide(wide); }
using globewarp_support::WideOfWtf8;

// Under Wine, the Unix path of a Windows one (wine_get_unix_file_name), for
// a Unix command to be given; empty on Windows itself.
std::wstring UnixPathOf(const std::filesystem::path& path);

// Under Wine: starts a Unix command line (Wine starts Unix programs, but
// gives no handle to wait on) and waits up to ten seconds for the
// directory to list path (or no longer list it); false where it does not.
// A Unix link that leads nowhere is listed too.
bool RunUnixCommand(std::wstring commandLine, const std::filesystem::path& path, bool appears);

// The Unix command that copies from to a new file at to, a name the
// Windows calls may not make (a case twin, a device's name under Wine);
// false where it did not.
bool CopyByUnixCommand(const std::filesystem::path& from, const std::filesystem::path& to);
#endif

#if !defined(_WIN32)
// RunProgram with an address space of at most bytes (RLIMIT_AS, as the
// shell's ulimit -v sets it), where NoAddressSpaceLimitHere says none.
ProgramRun RunProgramInAddressSpace(unsigned long long bytes, const std::string& program,
                                    const std::vector<std::string>& args, const std::filesystem::path& scratch);
// Why a limit on a program's address space means nothing here (an
// emulator's or AddressSanitizer's own reservations would take it), or null.
const char* NoAddressSpaceLimitHere();

// Starts program with args (through the emulator, if any) without waiting for
// it, with the given descriptors as its standard input, output and error.
// Its process id, or -1.
int StartProgram(const std::string& program, const std::vector<std::string>& args, int in, int out, int err);

// Waits up to seconds for a started program: its exit code, 128 + the signal
// that ended it, or -1 when it had not ended (it is then killed).
int WaitForProgram(int pid, double seconds);

// Waits up to seconds for a child process and gives its status as waitpid
// sets it; a child still running then is killed first, so that no test
// waits for ever on a process that hangs.
int WaitForChild(int pid, double seconds = 300);
#endif

} // namespace fixture
