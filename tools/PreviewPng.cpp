// The PNG preview through libpng: a frame's percentile range stretched over 8 bits.
#include "PreviewPng.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include <png.h>

#include "ImageFiles.h"

namespace acq {
namespace {

// The display range of the preview: bright spots cover well under 1% of a frame, so the top end
// sits above the background's noise.
constexpr double kPreviewLowPercent = 0.5;
constexpr double kPreviewHighPercent = 99.9;

}  // namespace

StretchRange PercentileRange(const uint16_t *pixels, size_t count, double low_percent,
                             double high_percent) {
  if (count == 0) return {0, 0};
  // A histogram of all 16-bit values gives exact percentiles in two passes.
  std::vector<size_t> histogram(65536, 0);
  for (size_t i = 0; i < count; ++i) ++histogram[pixels[i]];
  auto rank_value = [&](double percent) {
    const size_t rank = std::min(
        count - 1, static_cast<size_t>(std::floor(percent / 100.0 * static_cast<double>(count))));
    size_t seen = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
      seen += histogram[v];
      if (seen > rank) return static_cast<uint16_t>(v);
    }
    return uint16_t{65535};
  };
  return {rank_value(low_percent), rank_value(high_percent)};
}

bool WritePreviewPng(const std::string &path, const uint16_t *pixels, int32_t width,
                     int32_t height, std::string *error) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const StretchRange range = PercentileRange(pixels, count, kPreviewLowPercent, kPreviewHighPercent);
  const double span = range.high > range.low ? double(range.high - range.low) : 1.0;
  std::vector<uint8_t> grey(count);
  for (size_t i = 0; i < count; ++i) {
    const double v = std::clamp((double(pixels[i]) - range.low) / span, 0.0, 1.0);
    grey[i] = static_cast<uint8_t>(std::lround(v * 255.0));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_GRAY;
  const std::string part = PartPath(path);
  errno = 0;
  if (!png_image_write_to_file(&image, part.c_str(), 0, grey.data(), 0, nullptr)) {
    *error = WriteError(path, errno, image.message);
    png_image_free(&image);
    std::remove(part.c_str());
    return false;
  }
  // A preview is made again from any frame: an unfinished one is not kept.
  if (CommitPart(path, false, nullptr, error)) return true;
  std::remove(part.c_str());
  return false;
}

}  // namespace acq
