// Whole files or none: a text written under a temporary name and renamed when complete.
#ifndef EMCCD_ACQ_ATOMIC_FILE_H
#define EMCCD_ACQ_ATOMIC_FILE_H

#include <string>

namespace acq {

// Writes text to path's .part file and renames it to path, so that path is either whole or
// absent. When only the rename fails the text stays in the .part file, which *error names after
// kept ("the summary is in").
bool WriteWholeFile(const std::string &path, const std::string &text, const char *kept,
                    std::string *error);

}  // namespace acq

#endif  // EMCCD_ACQ_ATOMIC_FILE_H
