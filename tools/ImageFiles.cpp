// TIFF and PNG output through libtiff and libpng.
#include "ImageFiles.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <vector>

#include <png.h>
#include <tiffio.h>

namespace acq {
namespace {

// libtiff reports through handlers; the last text is kept for the caller's error.
thread_local std::string tiff_error;

void KeepTiffError(const char *module, const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  tiff_error = std::string(module ? module : "libtiff") + ": " + text;
}

void InstallTiffHandlers() {
  static const bool installed = [] {
    TIFFSetErrorHandler(KeepTiffError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

std::string TiffDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[20];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

// The display range of the preview: bright spots cover well under 1% of a frame, so the top end
// sits above the background's noise.
constexpr double kPreviewLowPercent = 0.5;
constexpr double kPreviewHighPercent = 99.9;

// A classic TIFF addresses 4 GiB; leave room for directories and descriptions.
constexpr int64_t kClassicTiffLimit = int64_t{3} << 30;

}  // namespace

TiffWriter::~TiffWriter() {
  std::string ignored;
  Close(&ignored);
}

bool TiffWriter::OpenMultiPage(const std::string &path, int64_t pages, int64_t page_bytes,
                               std::string *error) {
  InstallTiffHandlers();
  const bool big = pages * page_bytes > kClassicTiffLimit;
  multi_ = TIFFOpen(path.c_str(), big ? "w8" : "w");
  if (!multi_) {
    *error = "cannot create " + path + ": " + tiff_error;
    return false;
  }
  pages_ = pages;
  page_ = 0;
  return true;
}

bool TiffWriter::Write(const std::string &path, const uint16_t *pixels, int32_t width,
                       int32_t height, const std::string &description, std::string *error) {
  InstallTiffHandlers();
  if (multi_) {
    if (!TIFFSetField(multi_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) ||
        !TIFFSetField(multi_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page_),
                      static_cast<uint16_t>(pages_))) {
      *error = "cannot tag page: " + tiff_error;
      return false;
    }
    ++page_;
    return WritePage(multi_, pixels, width, height, description, error);
  }
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    *error = "cannot create " + path + ": " + tiff_error;
    return false;
  }
  const bool ok = WritePage(tif, pixels, width, height, description, error);
  TIFFClose(tif);
  return ok;
}

bool TiffWriter::WritePage(TIFF *tif, const uint16_t *pixels, int32_t width, int32_t height,
                           const std::string &description, std::string *error) {
  const std::string date = TiffDateTime();
  const bool tagged =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) &&
      TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) &&
      TIFFSetField(tif, TIFFTAG_SOFTWARE, "emccd-acq") &&
      TIFFSetField(tif, TIFFTAG_DATETIME, date.c_str());
  if (!tagged) {
    *error = "cannot tag image: " + tiff_error;
    return false;
  }
  std::vector<uint16_t> row(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    // TIFFWriteScanline may modify its buffer (byte swapping), so it gets a copy of the row.
    std::copy_n(pixels + static_cast<size_t>(y) * width, width, row.begin());
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
      *error = "cannot write row " + std::to_string(y) + ": " + tiff_error;
      return false;
    }
  }
  if (!TIFFWriteDirectory(tif)) {
    *error = "cannot finish image: " + tiff_error;
    return false;
  }
  return true;
}

bool TiffWriter::Close(std::string *error) {
  if (!multi_) return true;
  // TIFFClose flushes; its own failure surfaces through the handler.
  tiff_error.clear();
  TIFFClose(multi_);
  multi_ = nullptr;
  if (!tiff_error.empty()) {
    *error = tiff_error;
    return false;
  }
  return true;
}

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
  if (!png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr)) {
    *error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace acq
