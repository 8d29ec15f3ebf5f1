// The PNG preview of a frame and the display range it is stretched over.
#ifndef EMCCD_ACQ_PREVIEW_PNG_H
#define EMCCD_ACQ_PREVIEW_PNG_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace acq {

// Display range of a frame: the given low and high percentiles of its pixel values.
struct StretchRange {
  uint16_t low;
  uint16_t high;
};
StretchRange PercentileRange(const uint16_t *pixels, size_t count, double low_percent,
                             double high_percent);

// 8-bit grey PNG of the frame, its 0.5 to 99.9 percentile range stretched linearly over 0 to 255.
bool WritePreviewPng(const std::string &path, const uint16_t *pixels, int32_t width,
                     int32_t height, std::string *error);

}  // namespace acq

#endif  // EMCCD_ACQ_PREVIEW_PNG_H
