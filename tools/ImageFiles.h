// Output files of a grab: 16-bit TIFF frames (one file each or one multi-page file) and a PNG
// preview with automatic contrast.
#ifndef EMCCD_ACQ_IMAGE_FILES_H
#define EMCCD_ACQ_IMAGE_FILES_H

#include <cstdint>
#include <string>

typedef struct tiff TIFF;

namespace acq {

// Writes frames as pages of one TIFF file, or as single-page files when pages is 0.
class TiffWriter {
 public:
  TiffWriter() = default;
  ~TiffWriter();
  TiffWriter(const TiffWriter &) = delete;
  TiffWriter &operator=(const TiffWriter &) = delete;

  // Multi-page: opens path for the given number of pages of about page_bytes each (BigTIFF when
  // they would not fit a classic TIFF).
  bool OpenMultiPage(const std::string &path, int64_t pages, int64_t page_bytes,
                     std::string *error);
  // Writes one frame: a new file at path (single-page mode) or the next page (path unused).
  // description becomes the ImageDescription tag.
  bool Write(const std::string &path, const uint16_t *pixels, int32_t width, int32_t height,
             const std::string &description, std::string *error);
  bool Close(std::string *error);

 private:
  bool WritePage(TIFF *tif, const uint16_t *pixels, int32_t width, int32_t height,
                 const std::string &description, std::string *error);
  TIFF *multi_ = nullptr;
  int64_t pages_ = 0;
  int64_t page_ = 0;
};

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

#endif  // EMCCD_ACQ_IMAGE_FILES_H
