// The output directory of a grab: one run's files per directory, checked before the camera opens.
#ifndef EMCCD_ACQ_OUTPUT_FOLDER_H
#define EMCCD_ACQ_OUTPUT_FOLDER_H

#include <string>
#include <vector>

namespace acq {

// The preview the grab command writes beside its frame files.
inline constexpr const char kPreviewName[] = "preview.png";

// Whether a file name is one the grab command writes: frame_NNNNNN.tif or .fits (six digits or
// more), the run files frames.tif, frames.ome.tif and frames.fits, preview.png, and each of them
// unfinished with ".part" added. Only such files count as another run's and only they are ever
// removed; every other name is the user's.
bool IsRunFile(const std::string &name);

// Creates dir when missing and checks that files can be made in it. When it holds another run's
// files: with overwrite they are removed, otherwise the run is refused, so that frames of two
// runs never mix. Prints the failure and returns kExitOutput, or kExitOk.
int PrepareOutputDirectory(const std::string &dir, bool overwrite);

// Checks that a file can be written at path: not a directory, in a folder that exists and takes
// new files. what names the file in the message ("--summary-json"). Prints the failure and
// returns kExitOutput, or kExitOk.
int CheckWritableFile(const std::string &path, const char *what);

}  // namespace acq

#endif  // EMCCD_ACQ_OUTPUT_FOLDER_H
