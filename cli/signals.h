// Stopping on INT, TERM and HUP (on Windows, Ctrl-C, Ctrl-Break and the
// console closing) without leaving anything half done: the tool stops
// starting files, lets the calls in flight finish, says what was done and
// exits with 128 plus the signal's number.
#pragma once

namespace globewarp_cli {

// Starts watching; call before any other thread starts. On POSIX systems the
// signals are then taken by a thread of their own, and SIGPIPE is blocked, so
// that a write to a pipe whose reader has gone fails with EPIPE.
void WatchStopSignals();

// The signal that asked the tool to stop, or 0.
int StopSignal();

// Stops as a signal would: a write to a pipe whose reader has gone stops the
// tool as SIGPIPE would have, once what is in flight is done.
void StopAsIf(int signal);

// While one lives, nothing is at stake: a signal ends the tool at once (it
// waits on a pipe, say, with nothing written).
class NothingAtStake {
public:
    NothingAtStake();
    ~NothingAtStake();
    NothingAtStake(const NothingAtStake&) = delete;
    NothingAtStake& operator=(const NothingAtStake&) = delete;
};

// The exit status for a stop by signal: 128 + its number.
inline int StoppedStatus(int signal) { return 128 + signal; }

} // namespace globewarp_cli
