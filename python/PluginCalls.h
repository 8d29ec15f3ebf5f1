// Plug-in calls from Python: made on the calling thread with the GIL released, and, for the ones
// that wait for a frame, interruptible by Ctrl-C: the signal cancels the SDK's wait.
#ifndef EMCCDGRAB_PY_PLUGIN_CALLS_H
#define EMCCDGRAB_PY_PLUGIN_CALLS_H

#include <exception>
#include <functional>

namespace emccdpy {

// Notes the interpreter's main thread, the one that takes signals; at import.
void NoteMainThread();

// Runs job with the GIL released.
void Call(const std::function<void()> &job);

// Runs job with the GIL released. On the interpreter's main thread a SIGINT meanwhile runs
// Python's own handler and cancels the SDK's wait until the job ends, as the tool's second
// signal does. When a signal handler raises (KeyboardInterrupt), its exception is returned for
// the caller to raise once it has cleaned up; a signal that came before the call returns it at
// once, without running the job. Elsewhere the job runs to its end.
std::exception_ptr CallInterruptibly(const std::function<void()> &job);

}  // namespace emccdpy

#endif  // EMCCDGRAB_PY_PLUGIN_CALLS_H
