// The frame file formats the tool writes, by the names grab's options and the live view's
// recordings give them.
#ifndef EMCCD_ACQ_OUTPUT_FORMATS_H
#define EMCCD_ACQ_OUTPUT_FORMATS_H

#include <string>
#include <vector>

namespace acq {

enum class OutputFormat { kTiff, kOmeTiff, kFits };

struct OutputFormatInfo {
  const char *name;  // the live view's recording format
  const char *label;
  OutputFormat format;
  bool one_file;            // every frame in one file: a TIFF stack, the OME-TIFF, a FITS cube
  const char *grab_format;  // the word of grab --format that writes it (--tiff and
                            // --fits-per-frame choose the layout)
};

// Every format, FITS ones included where the tool is built without cfitsio.
const std::vector<OutputFormatInfo> &OutputFormats();
// Whether this build writes the format (FITS needs cfitsio).
bool Offered(const OutputFormatInfo &format);
// The offered recording format of that name; null for any other.
const OutputFormatInfo *FindRecordingFormat(const std::string &name);
// grab --format's words, each once, in the table's order.
std::vector<std::string> GrabFormatWords();
// The format grab --format's word names; plain TIFF for any other.
OutputFormat GrabFormatOf(const std::string &word);

}  // namespace acq

#endif  // EMCCD_ACQ_OUTPUT_FORMATS_H
