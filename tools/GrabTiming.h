// The grab command's timing before a run: the frames' default age limit and the warnings about
// settings that make every grab fail or cost double.
#ifndef EMCCD_ACQ_GRAB_TIMING_H
#define EMCCD_ACQ_GRAB_TIMING_H

#include <optional>

#include "FgOperator.h"
#include "Options.h"
#include "Session.h"

namespace acq {

// The oldest age of a frame the plug-in accepts when the user gives none, in ms; cycle_s is the
// camera's kinetic cycle in its own seconds.
double DefaultMaxDelay(const Session &session, bool stream, std::optional<double> cycle_s);
// Warns on stderr where the settings make every grab time out or every frame too old.
void WarnAboutTiming(Session &session, velmora::FgHandle &handle, const GrabOptions &o,
                     std::optional<double> cycle);

}  // namespace acq

#endif  // EMCCD_ACQ_GRAB_TIMING_H
