// A FITS file's primary image read back through cfitsio, with the header's offset applied and
// as stored, and what the file says about its frames.
#ifndef EMCCD_TESTS_SUPPORT_FITS_READER_H
#define EMCCD_TESTS_SUPPORT_FITS_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include <fitsio.h>

namespace test_support {

// A FITS image as cfitsio reads it: with the header's offset applied, and as stored.
struct FitsImageInfo {
  int naxis = 0;
  long axes[3] = {0, 0, 0};
  double bzero = 0, bscale = 0;
  std::vector<uint16_t> values;
  std::vector<int16_t> stored;
  long long frames_table_rows = -1;  // no FRAMES table
  long long frame_keyword = -1;
  int status = 0;
};

inline FitsImageInfo ReadFits(const std::string &path) {
  FitsImageInfo image;
  fitsfile *f = nullptr;
  int &status = image.status;
  if (fits_open_diskfile(&f, path.c_str(), READONLY, &status)) return image;
  fits_get_img_dim(f, &image.naxis, &status);
  fits_get_img_size(f, 3, image.axes, &status);
  fits_read_key(f, TDOUBLE, "BZERO", &image.bzero, nullptr, &status);
  fits_read_key(f, TDOUBLE, "BSCALE", &image.bscale, nullptr, &status);
  long long count = 1;
  for (int axis = 0; axis < image.naxis; ++axis) count *= image.axes[axis];
  image.values.resize(size_t(count));
  image.stored.resize(size_t(count));
  int any_null = 0;
  fits_read_img(f, TUSHORT, 1, count, nullptr, image.values.data(), &any_null, &status);
  fits_set_bscale(f, 1.0, 0.0, &status);
  fits_read_img(f, TSHORT, 1, count, nullptr, image.stored.data(), &any_null, &status);
  int keyword_status = 0;
  fits_read_key(f, TLONGLONG, "FRAME", &image.frame_keyword, nullptr, &keyword_status);
  int table_status = 0;
  if (fits_movnam_hdu(f, BINARY_TBL, const_cast<char *>("FRAMES"), 0, &table_status) == 0) {
    fits_get_num_rowsll(f, &image.frames_table_rows, &table_status);
  }
  fits_close_file(f, &status);
  fits_clear_errmsg();
  return image;
}

}  // namespace test_support

#endif
