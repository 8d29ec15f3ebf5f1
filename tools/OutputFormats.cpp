// The table of output formats that grab's options and the live view's recordings both read.
#include "OutputFormats.h"

#include <algorithm>

#include "FitsWriter.h"

namespace acq {

// One table, built on the first call and kept for the program's life, serves both lookups: a
// recording is found by a row's own name, a grab by the row's last word, which several rows may
// share.
const std::vector<OutputFormatInfo> &OutputFormats() {
  static const std::vector<OutputFormatInfo> formats = {
      {"tiff", "16-bit TIFF, one file per frame", OutputFormat::kTiff, false, "tiff"},
      {"tiff-stack", "16-bit multi-page TIFF, one file", OutputFormat::kTiff, true, "tiff"},
      {"ome-tiff", "OME-TIFF, one file with the frames' metadata", OutputFormat::kOmeTiff, true,
       "ome-tiff"},
      {"fits", "FITS cube, one file", OutputFormat::kFits, true, "fits"},
      {"fits-frames", "FITS, one file per frame", OutputFormat::kFits, false, "fits"},
  };
  return formats;
}

bool Offered(const OutputFormatInfo &format) {
  // Only the FITS rows depend on FitsAvailable.
  return format.format != OutputFormat::kFits || FitsAvailable();
}

const OutputFormatInfo *FindRecordingFormat(const std::string &name) {
  for (const OutputFormatInfo &f : OutputFormats()) {
    // The pointer leads into the static table, so it stays valid and is not the caller's to free.
    if (name == f.name && Offered(f)) return &f;
  }
  return nullptr;
}

std::vector<std::string> GrabFormatWords() {
  std::vector<std::string> words;
  for (const OutputFormatInfo &f : OutputFormats()) {
    // Keeps the first of each repeated word: the five rows give tiff, ome-tiff and fits.
    if (std::find(words.begin(), words.end(), f.grab_format) == words.end()) {
      words.emplace_back(f.grab_format);
    }
  }
  return words;
}

OutputFormat GrabFormatOf(const std::string &word) {
  for (const OutputFormatInfo &f : OutputFormats()) {
    if (word == f.grab_format) return f.format;
  }
  // An unknown word gives TIFF too, so callers cannot tell it from "tiff".
  return OutputFormat::kTiff;
}

}  // namespace acq
