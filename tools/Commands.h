// The commands of emccd-acq, one entry point each; each returns the tool's exit status.
#ifndef EMCCD_ACQ_COMMANDS_H
#define EMCCD_ACQ_COMMANDS_H

#include "Options.h"
#include "Session.h"

namespace acq {

int RunInfo(Session &session);
int RunParams(Session &session, const ParamsOptions &options);
int RunGrab(Session &session, const GrabOptions &options);
int RunCool(Session &session, const CoolOptions &options);
int RunLive(Session &session, const LiveOptions &options);

}  // namespace acq

#endif  // EMCCD_ACQ_COMMANDS_H
