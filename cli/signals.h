// Stopping on INT, TERM and HUP (on Windows, Ctrl-C, Ctrl-Break and the
// console closing) without leaving anything half done: the tool stops
// starting files, lets the jobs in flight that have something at stake
// finish, says what was done and exits with 128 plus the signal's number.
#pragma once

namespace globewarp_cli {

// Starts watching, by a handler and no thread; call before any other thread
// starts. SIGPIPE is ignored, so that a write to a pipe whose reader has gone
// fails with EPIPE.
void WatchStopSignals();

// For a batch: the signals are taken by a thread of their own from then on
// (POSIX systems), which can say the batch's summary as it stops. Call
// before any other thread starts.
void WatchStopSignalsOnAThread();

// The signal that asked the tool to stop, or 0.
int StopSignal();

// Stops as a signal would: a write to a pipe whose reader has gone stops the
// tool as SIGPIPE would have, once what is in flight is done.
void StopAsIf(int signal);

// One picture's job, from its start to its end. A stop that comes while
// every job in flight has nothing at stake ends the tool at once; otherwise
// the tool waits for the jobs that have something at stake, and ends at once
// as soon as those left have nothing at stake.
class JobInFlight {
public:
    JobInFlight(); // Begun() is false when a stop came first: the job is not to start
    ~JobInFlight();
    JobInFlight(const JobInFlight&) = delete;
    JobInFlight& operator=(const JobInFlight&) = delete;
    bool Begun() const { return begun_; }

private:
    bool begun_;
};

// While one lives, the job of the thread that made it has nothing at stake:
// it waits on a stream, say, with nothing written.
class NothingAtStake {
public:
    NothingAtStake();
    ~NothingAtStake();
    NothingAtStake(const NothingAtStake&) = delete;
    NothingAtStake& operator=(const NothingAtStake&) = delete;
};

// What the tool says as it ends at once on a stop: called with the signal
// and context, while no job can begin, end or leave its wait, just before
// the exit. Null: nothing is said.
using StopReport = void (*)(int signal, void* context);
void SetStopReport(StopReport report, void* context);

// The exit status for a stop by signal: 128 + its number.
inline int StoppedStatus(int signal) { return 128 + signal; }

} // namespace globewarp_cli
