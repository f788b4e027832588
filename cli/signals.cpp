#include "signals.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <signal.h>
#  include <unistd.h>

#  include <mutex>
#endif

namespace globewarp_cli {
namespace {

std::atomic<int> gStopSignal{0};

// The jobs in flight and those of them with nothing at stake, counted under
// one lock, so that the last job to leave what is at stake sees every other
// one waiting. Windows builds use the system's own lock: their C++ runtime
// has no std::mutex.
struct Jobs {
    int inFlight = 0, waiting = 0;
    StopReport report = nullptr;
    void* reportContext = nullptr;
} gJobs;

#if defined(_WIN32)
SRWLOCK gJobsLock = SRWLOCK_INIT;
class JobsLock {
public:
    JobsLock() { AcquireSRWLockExclusive(&gJobsLock); }
    ~JobsLock() { ReleaseSRWLockExclusive(&gJobsLock); }
    JobsLock(const JobsLock&) = delete;
    JobsLock& operator=(const JobsLock&) = delete;
};
#else
std::mutex gJobsLock;
class JobsLock {
public:
    JobsLock() : lock_(gJobsLock) {}

private:
    std::lock_guard<std::mutex> lock_;
};
#endif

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
    return gStopSignal.load() != 0 && gJobs.waiting > 0 && gJobs.waiting >= gJobs.inFlight;
}

// Records the stop; ends the tool at once where nothing is at stake.
void Stop(int signal) {
    const JobsLock lock;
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

JobInFlight::JobInFlight() {
    const JobsLock lock;
    begun_ = gStopSignal.load() == 0;
    if (begun_) ++gJobs.inFlight;
}

JobInFlight::~JobInFlight() {
    if (!begun_) return;
    const JobsLock lock;
    --gJobs.inFlight;
    if (NothingLeftAtStake()) ExitAtOnce(gStopSignal.load());
}

NothingAtStake::NothingAtStake() {
    const JobsLock lock;
    ++gJobs.waiting;
    if (NothingLeftAtStake()) ExitAtOnce(gStopSignal.load());
}

NothingAtStake::~NothingAtStake() {
    const JobsLock lock;
    --gJobs.waiting;
}

void SetStopReport(StopReport report, void* context) {
    const JobsLock lock;
    gJobs.report = report;
    gJobs.reportContext = context;
}

} // namespace globewarp_cli
