// A PNG file read back through libpng's simple interface as 8-bit grey.
#ifndef EMCCD_TESTS_SUPPORT_PNG_READER_H
#define EMCCD_TESTS_SUPPORT_PNG_READER_H

#include <cstdint>
#include <filesystem>
#include <vector>

#include <png.h>

namespace test_support {

// Decodes a PNG into tightly packed 8-bit grey rows in two libpng steps, header then pixels; a
// caller must test ok first, because ok is the one sign of a failure in either step.
struct PngImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> grey;
};

inline PngImage ReadPng(const std::filesystem::path &path) {
  PngImage result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  image.format = PNG_FORMAT_GRAY;
  result.grey.resize(PNG_IMAGE_SIZE(image));
  // When this step fails, ok stays false although width, height and grey are already sized from
  // the header.
  result.ok = png_image_finish_read(&image, nullptr, result.grey.data(), 0, nullptr) != 0;
  result.width = image.width;
  result.height = image.height;
  return result;
}

}  // namespace test_support

#endif
