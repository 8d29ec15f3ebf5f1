// Exit statuses of emccd-acq, with the meanings the --help footer and tools/README.md list.
#ifndef EMCCD_ACQ_EXIT_CODES_H
#define EMCCD_ACQ_EXIT_CODES_H

#include <csignal>

#include "StatusCodes.h"

namespace acq {

enum ExitCode : int {
  kExitOk = 0,
  kExitInternal = 1,       // unexpected error inside the tool
  kExitUsage = 2,          // bad command line
  kExitSetup = 3,          // plug-in not loadable, wrong host build, simulator choice refused
  kExitOpen = 4,           // opening the camera failed
  kExitSetting = 5,        // a --set (or the cooler/target setting) was refused
  kExitGrab = 6,           // at least one grab failed
  kExitNotStabilized = 7,  // cool: the temperature did not stabilise within the time limit
  kExitOutput = 8,         // an output file or directory could not be written
  kExitQuery = 9,          // an information query or a parameter read failed
  kExitWrite = 10,         // writing a frame failed: the run stopped, frames written so far kept
};

// A code and its meaning, as the host keeps its statuses.
inline constexpr velmora::CodeInfo kExitCodes[] = {
    {kExitOk, "success (cool: the temperature stabilised)"},
    {kExitInternal, "unexpected error inside the tool"},
    {kExitUsage, "bad command line"},
    {kExitSetup, "plug-in cannot be loaded, or the simulator refused --camera, ATMCD_SIM_CAMERA "
                 "or ATMCD_SIM_TIME_SCALE"},
    {kExitOpen, "opening the camera failed"},
    {kExitSetting, "a setting was refused"},
    {kExitGrab, "at least one grab failed"},
    {kExitNotStabilized, "cool: the temperature did not stabilise in time"},
    {kExitOutput, "an output file could not be written, the output directory or the summary's "
                  "folder cannot be written in, or the output directory holds another run's "
                  "files (--overwrite)"},
    {kExitQuery, "an information query or parameter read failed"},
    {kExitWrite, "writing a frame failed (a full disk, a file size limit, a folder turned "
                 "read-only): the run stopped, the frames written so far are kept"},
    {128 + SIGHUP, "grab or cool stopped by SIGHUP"},
    {128 + SIGINT, "grab or cool stopped by SIGINT (Ctrl-C)"},
    {128 + SIGTERM, "grab or cool stopped by SIGTERM"},
};

}  // namespace acq

#endif  // EMCCD_ACQ_EXIT_CODES_H
