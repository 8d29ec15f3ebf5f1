// SIGINT, SIGTERM and SIGHUP for emccd-acq: taken by a watcher thread instead of a handler, so
// that a grab stops after its frame, and a second signal aborts the frame and exits at once.
#ifndef EMCCD_ACQ_INTERRUPTS_H
#define EMCCD_ACQ_INTERRUPTS_H

#include <signal.h>

#include <chrono>
#include <functional>

namespace acq {

// SIGINT, SIGTERM and SIGHUP: the signals that stop a command.
sigset_t StopSignals();

// Blocks the three signals in the calling thread, and so in every thread started later, and
// starts the watcher. Call first in main, before any thread exists. Until a command calls
// StopAfterSignal, a signal ends the process at once with exit code 128 + its number.
void WatchSignals();

// What the watcher says on stderr after the signal's name, at the first and the second signal.
struct StopTexts {
  const char *first;
  const char *second;
};
// A grab's: it stops after its frame, and aborts the frame at the second signal.
inline constexpr StopTexts kGrabStopTexts = {
    "stopping after the current frame (once more: abort it)", "aborting the current frame"};

// From now on the first signal only sets the stop request (StopSignal), which the command
// checks between steps. A second one calls abort on the watcher thread; unless Finished
// follows within the grace time, finish is called there and the process exits with 128 + the
// first signal's number. A third exits at once.
void StopAfterSignal(std::function<void()> abort = {}, std::function<void()> finish = {},
                     const StopTexts &texts = kGrabStopTexts);
// The command has stopped and its files are closed: a later signal exits at once.
void Finished();

// The first signal's number, 0 while none came.
int StopSignal();
// 128 + StopSignal(): 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
int StopExitCode();
// "SIGINT", "SIGTERM", "SIGHUP".
const char *SignalName(int signal);
// Sleeps for at most d; returns early with true when a signal asks to stop.
bool WaitForStop(std::chrono::steady_clock::duration d);

}  // namespace acq

#endif  // EMCCD_ACQ_INTERRUPTS_H
