#include "signals.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <signal.h>
#  include <unistd.h>
#endif

namespace globewarp_cli {
namespace {

std::atomic<int> gStopSignal{0};
std::atomic<int> gNothingAtStake{0};

// Records the stop; ends the tool at once where nothing is at stake.
void Stop(int signal) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);
    if (gNothingAtStake.load() > 0) {
        std::fflush(stdout);
#if defined(_WIN32)
        ExitProcess(UINT(StoppedStatus(signal)));
#else
        _exit(StoppedStatus(signal));
#endif
    }
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
    Stop(event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1);
    return TRUE;
}
#else
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

void* TakeSignals(void*) {
    const sigset_t set = StopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) Stop(signal);
    }
    return nullptr;
}
#endif

} // namespace

void WatchStopSignals() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    sigset_t blocked = StopSignals();
    sigaddset(&blocked, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, TakeSignals, nullptr) != 0) {
        // No thread to take them: the signals keep their usual effect.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    pthread_detach(watcher);
#endif
}

int StopSignal() { return gStopSignal.load(); }

void StopAsIf(int signal) { Stop(signal); }

NothingAtStake::NothingAtStake() {
    ++gNothingAtStake;
    if (gStopSignal.load() != 0) Stop(gStopSignal.load());
}

NothingAtStake::~NothingAtStake() { --gNothingAtStake; }

} // namespace globewarp_cli
