#include "run_program.h"

#include "bmp_fixture.h"
#include "sanitizers.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <cerrno>
#  include <csignal>
#  include <cstring>
#endif

namespace fixture {
namespace {

std::string Slurp(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// How the child ended: its exit status, or the signal that killed it.
struct Ending {
    // When false, the other two fields are fixed at -1 and 0 and say nothing of the child.
    bool started;
    int exitCode; // -1 when killed by a signal
    int signal;
};

#if defined(_WIN32)
// One argument quoted the way the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote, so a run of them is held back
        // until the next character is known. One backslash and a quote become three backslashes
        // and a quote; before any other character the run goes out as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE InheritableFile(const std::filesystem::path& path) {
    // The child gets only handles marked inheritable, even though CreateProcessW is called with
    // inheritance on.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

Ending Run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
           const std::filesystem::path& err, const std::filesystem::path& in, int /*closed*/) {
    const std::wstring application = std::filesystem::path(program).wstring();
    std::wstring commandLine = Quoted(application);
    for (const std::string& arg : args) commandLine += L" " + Quoted(WideOfWtf8(arg).value()); // the tests' own WTF-8
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = in.empty() ? nullptr
                                    : CreateFileW(in.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.hStdInput = in.empty() ? GetStdHandle(STD_INPUT_HANDLE) : input;
    startup.hStdOutput = InheritableFile(out);
    startup.hStdError = InheritableFile(err);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (input != nullptr) CloseHandle(input);
    if (!started) return {false, -1, 0};
    // Bounded, so that a program that hangs fails its test instead.
    if (WaitForSingleObject(process.hProcess, 300 * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 259);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {true, int(code), 0};
}
#else
// The emulator's command, "|"-separated, when the tests run under one.
std::vector<std::string> EmulatorCommand() {
    std::vector<std::string> words;
    const std::string command = GLOBEWARP_EMULATOR_COMMAND;
    for (std::size_t start = 0; start < command.size();) {
        const std::size_t end = std::min(command.find('|', start), command.size());
        words.push_back(command.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Starts the program (through the emulator, if any) with the descriptors as
// its standard streams; a negative one is a stream it starts without.
int Spawn(const std::string& program, const std::vector<std::string>& args, const int (&streams)[3]) {
    std::vector<std::string> words = EmulatorCommand();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn is
    // done.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        if (streams[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
        else posix_spawn_file_actions_addclose(&actions, fd);
    }
    pid_t pid;
    // The result is an error number, not -1 with errno. Under an emulator argv[0] is the emulator,
    // so success here means only that the emulator started.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? int(pid) : -1;
}

Ending Run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
           const std::filesystem::path& err, const std::filesystem::path& in, int closed) {
    // Standard input is duplicated so that the loop below can close all three descriptors alike
    // without closing this process's own.
    const int streams[3] = {in.empty() ? dup(0) : open(in.c_str(), O_RDONLY),
                            open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    // A copy, so that the descriptor replaced by -1 is still in streams to be closed. The closed
    // stream's file is created and truncated all the same, so no output of an earlier run is left
    // in it.
    int given[3] = {streams[0], streams[1], streams[2]};
    if (closed >= 0 && closed < 3) given[closed] = -1;
    const int pid = Spawn(program, args, given);
    for (int fd : streams)
        if (fd >= 0) close(fd);
    if (pid < 0) return {false, -1, 0};
    const int status = WaitForChild(pid);
    // A child that outlasted WaitForChild's default limit was killed there, and so comes out here
    // as ended by SIGKILL.
    if (WIFSIGNALED(status)) return {true, -1, WTERMSIG(status)};
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

std::string SignalName(int signal) {
    // The abbreviation comes without its prefix ("SEGV" for SIGSEGV), and is null for a number
    // that has no name.
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}
#endif

} // namespace


#if !defined(_WIN32)
// The caller's descriptors stay open in this process: a caller reading from a pipe must close its
// own copy of the write end before it can see the end of the output.
int StartProgram(const std::string& program, const std::vector<std::string>& args, int in, int out, int err) {
    return Spawn(program, args, {in, out, err});
}

namespace {

// The child's status, or nothing when it has not ended within seconds.
bool WaitWithin(int pid, double seconds, int* status) {
    // One poll every 10 ms: 0.5 seconds gives 50 polls, and anything under 0.01 gives none. A true
    // result means the child has been reaped, so its pid must not be waited for again.
    for (int waited = 0; waited < int(seconds * 100); ++waited) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

} // namespace

int WaitForProgram(int pid, double seconds) {
    int status = 0;
    if (WaitWithin(pid, seconds, &status))
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie; its status is dropped because
    // the result is -1 in any case.
    waitpid(pid, nullptr, 0);
    return -1;
}

int WaitForChild(int pid, double seconds) {
    int status = 0;
    if (WaitWithin(pid, seconds, &status)) return status;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
#endif

#if !defined(_WIN32)
ProgramRun RunProgramInAddressSpace(unsigned long long bytes, const std::string& program,
                                    const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    std::vector<std::string> shell = {"-c", "ulimit -v " + std::to_string(bytes / 1024) + " && exec \"$0\" \"$@\"",
                                      program};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", shell, scratch);
}

const char* NoAddressSpaceLimitHere() {
#if defined(GLOBEWARP_UNDER_ASAN)
    return "AddressSanitizer's shadow memory takes any address-space limit";
#else
    if (GLOBEWARP_TESTS_EMULATED) return "the emulator's own reservations would count against the limit";
    // The shell that sets the limit would be started through it too.
    return EmulatorCommand().empty() ? nullptr : "the tool is started through a loader of its own";
#endif
}
#endif

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch, const std::filesystem::path& stdinFrom, int closedStream,
                      const std::filesystem::path& stdoutTo) {
    const std::filesystem::path out = stdoutTo.empty() ? scratch / "stdout" : stdoutTo, err = scratch / "stderr";
    const Ending ending = Run(program, args, out, err, stdinFrom, closedStream);
    if (!ending.started) return {-1, "", "could not start " + program};
    ProgramRun run{ending.exitCode, Slurp(out), Slurp(err), ending.signal};
#if !defined(_WIN32)
    // Said after what the child wrote, so that a test's message shows both.
    if (run.signal != 0)
        run.err += program + " was killed by " + SignalName(run.signal) + " (" + strsignal(run.signal) + ")\n";
#endif
    return run;
}

#if defined(_WIN32)
std::wstring UnixPathOf(const std::filesystem::path& path) {
    using UnixNameCall = char* (*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixNameCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName != nullptr ? unixName(path.wstring().c_str()) : nullptr;
    if (name == nullptr) return L"";
    const std::wstring unixPath = std::filesystem::path(std::string(name)).wstring();
    HeapFree(GetProcessHeap(), 0, name);
    return unixPath;
}

namespace {

// Whether the directory of path lists its name, exactly: its own listing,
// not a look-up of the name, which Windows may take for a device's.
bool ListsExactly(const std::filesystem::path& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path.parent_path() / L"*").wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool listed = false;
    do listed = path.filename().native() == found.cFileName;
    while (!listed && FindNextFileW(search, &found));
    FindClose(search);
    return listed;
}

} // namespace

bool RunUnixCommand(std::wstring commandLine, const std::filesystem::path& path, bool appears) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    for (int waited = 0; waited < 1000; ++waited) {
        if (ListsExactly(path) == appears) return true;
        Sleep(10);
    }
    return false;
}

bool CopyByUnixCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Copied beside under a name of its own, then renamed: the name shows the whole file at once.
    const std::filesystem::path part = to.parent_path() / L"copy-in-progress.tmp";
    // The directory's Unix path and the name as given: Wine's look-up of a
    // name finds a file of another case, the twin to be made.
    const std::wstring source = UnixPathOf(from), directory = UnixPathOf(to.parent_path());
    if (source.empty() || directory.empty()) return false;
    const std::wstring partial = directory + L"/" + part.filename().wstring(), target = directory + L"/" + to.filename().wstring();
    if (!RunUnixCommand(L"/bin/cp \"" + source + L"\" \"" + partial + L"\"", part, true)) return false;
    std::error_code error;
    for (int waited = 0; std::filesystem::file_size(part, error) != std::filesystem::file_size(from); ++waited) {
        if (waited == 1000) return false;
        Sleep(10);
    }
    return RunUnixCommand(L"/bin/mv \"" + partial + L"\" \"" + target + L"\"", to, true);
}
#endif

} // namespace fixture
