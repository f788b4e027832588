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

#include "lock.h"

namespace globewarp_cli {

using globewarp_support::Lock;
using globewarp_support::Locked;
namespace {

std::atomic<int> gStopSignal{0};
// The jobs in flight and those of them with nothing at stake: changed under
// the lock below, and read by a signal handler as well, which takes no lock.
std::atomic<int> gInFlight{0}, gWaiting{0};
// Lock-free where the handler may touch them: always on most processors; on
// ARMv5 (armel) through the kernel's atomic helpers, which the compiler
// counts as "sometimes" but which no signal can interrupt half done.
static_assert(ATOMIC_INT_LOCK_FREE > 0, "a signal handler reads these");

// The jobs in flight and those of them with nothing at stake, counted under
// one lock, so that the last job to leave what is at stake sees every other
// one waiting.
struct Jobs {
    StopReport report = nullptr;
    void* reportContext = nullptr;
} gJobs;

Lock gJobsLock;

// Ends the tool, the lock held: no job begins, ends or leaves its wait
// meanwhile. Standard output is not flushed: a job may be blocked writing
// it, holding the stream, and every line the tool writes there is flushed
// as it is written.
[[noreturn]] void ExitAtOnce(int signal) {
    if (gJobs.report != nullptr) gJobs.report(signal, gJobs.reportContext);
#if defined(_WIN32)
    ExitProcess(UINT(StoppedStatus(signal)));
#else
    _exit(StoppedStatus(signal));
#endif
}

// With a stop asked for, whether nothing is at stake in any job in flight.
bool NothingLeftAtStake() {
    const int waiting = gWaiting.load();
    return gStopSignal.load() != 0 && waiting > 0 && waiting >= gInFlight.load();
}

// Records the stop; ends the tool at once where nothing is at stake.
void Stop(int signal) {
    const Locked lock(gJobsLock);
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);
    if (NothingLeftAtStake()) ExitAtOnce(gStopSignal.load());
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

// The one-file form's handler: records the stop, and ends the tool where
// nothing is at stake, by calls safe in a handler alone. The job, when it
// leaves what is at stake, finds the stop and ends the tool itself.
void OnStopSignal(int signal) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);
    const int waiting = gWaiting.load();
    if (waiting > 0 && waiting >= gInFlight.load()) _exit(StoppedStatus(gStopSignal.load()));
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
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART; // a read or write the stop does not end goes on
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

void WatchStopSignalsOnAThread() {
#if !defined(_WIN32)
    sigset_t blocked = StopSignals();
    sigaddset(&blocked, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_t watcher;
    if (pthread_create(&watcher, nullptr, TakeSignals, nullptr) != 0) {
        // No thread to take them: the handler takes them.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    pthread_detach(watcher);
#endif
}

int StopSignal() { return gStopSignal.load(); }

void StopAsIf(int signal) { Stop(signal); }

JobInFlight::JobInFlight() {
    const Locked lock(gJobsLock);
    begun_ = gStopSignal.load() == 0;
    if (begun_) ++gInFlight;
}

JobInFlight::~JobInFlight() {
    if (!begun_) return;
    const Locked lock(gJobsLock);
    --gInFlight;
    if (NothingLeftAtStake()) ExitAtOnce(gStopSignal.load());
}

NothingAtStake::NothingAtStake() {
    const Locked lock(gJobsLock);
    ++gWaiting;
    if (NothingLeftAtStake()) ExitAtOnce(gStopSignal.load());
}

NothingAtStake::~NothingAtStake() {
    const Locked lock(gJobsLock);
    --gWaiting;
}

void SetStopReport(StopReport report, void* context) {
    const Locked lock(gJobsLock);
    gJobs.report = report;
    gJobs.reportContext = context;
}

} // namespace globewarp_cli
