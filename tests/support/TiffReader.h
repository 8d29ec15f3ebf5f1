// A TIFF file read back page by page through libtiff: size, sample layout, description, and
// the pixels of 16-bit grey pages.
#ifndef EMCCD_TESTS_SUPPORT_TIFF_READER_H
#define EMCCD_TESTS_SUPPORT_TIFF_READER_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tiffio.h>

namespace test_support {

struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, format = 0;
  std::string description;
  std::vector<uint16_t> pixels;
};

// No pages when the file does not open as a TIFF.
inline std::vector<TiffPage> ReadTiff(const std::filesystem::path &path) {
  std::vector<TiffPage> pages;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  do {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    char *description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description)) p.description = description;
    if (p.bits == 16 && p.samples == 1) {
      p.pixels.resize(size_t(p.width) * p.height);
      for (uint32_t y = 0; y < p.height; ++y) {
        if (TIFFReadScanline(tif, p.pixels.data() + size_t(y) * p.width, y, 0) < 0) break;
      }
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

}  // namespace test_support

#endif
