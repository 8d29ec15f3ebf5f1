// The output directory of a grab: one run's files per directory.
#ifndef EMCCD_ACQ_OUTPUT_FOLDER_H
#define EMCCD_ACQ_OUTPUT_FOLDER_H

#include <string>
#include <vector>

namespace acq {

// Whether a file name is one the grab command writes (frames, stacks, preview, unfinished
// *.part files); only such files count as another run's and only they are ever removed.
bool IsRunFile(const std::string &name);

// Creates dir when missing. When it holds another run's files: with overwrite they are removed,
// otherwise the run is refused, so that frames of two runs never mix. Prints the failure and
// returns kExitOutput, or kExitOk.
int PrepareOutputDirectory(const std::string &dir, bool overwrite);

}  // namespace acq

#endif  // EMCCD_ACQ_OUTPUT_FOLDER_H
