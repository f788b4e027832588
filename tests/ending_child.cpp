// A child for the harness's own test: writes one line to standard error, then
// exits with the status given ("exit N") or raises the signal given ("signal N").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    const int n = std::atoi(argv[2]);
    std::fprintf(stderr, "ending by %s %d\n", argv[1], n);
    std::fflush(stderr);
    if (std::strcmp(argv[1], "signal") == 0) {
        const rlimit noCore{0, 0}; // no core file left behind, by the kernel or by qemu-user
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(n, SIG_DFL);
        std::raise(n);
        return 101; // the signal did not end it
    }
    return n;
}
