// TIFF output through libtiff; files written under a temporary name.
#include "ImageFiles.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

namespace acq {
namespace {

// libtiff reports through handlers; the last text is kept for the caller's error.
thread_local std::string tiff_error;

// Called by libtiff in place of its default handler. The text is cut to fit 512 bytes, and each
// report overwrites the one before, so callers clear tiff_error ahead of the calls whose failure
// they mean to describe.
void KeepTiffError(const char *module, const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  tiff_error = std::string(module ? module : "libtiff") + ": " + text;
}

// The handlers are global to libtiff, so the function-local static sets them once per process, at
// the first OpenStack or Write. Warnings are switched off by the null handler; errors are kept in
// tiff_error instead of being printed.
void InstallTiffHandlers() {
  static const bool installed = [] {
    TIFFSetErrorHandler(KeepTiffError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

// The DateTime tag's text is exactly 19 characters long, which with the closing NUL fills the
// 20-byte buffer. The time is local time.
std::string TiffDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[20];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

// A classic TIFF addresses 4 GiB; leave room for directories and descriptions.
constexpr int64_t kClassicTiffLimit = int64_t{3} << 30;

// Page numbers are 16-bit: pages past the last number carry none, and a stack of more pages
// carries no total.
constexpr int64_t kMaxPageNumber = 65535;

// These two tags are looked up in the raw directories when Finish patches the file, after libtiff
// has let go of it.
constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagPageNumber = 297;

// The pixels go out as they lie in memory, and the patches below write little-endian numbers.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "TIFF output assumes a little-endian host");
static_assert(sizeof(off_t) == 8, "stacks past 2 GiB need 64-bit file offsets");

// Reads the lowest byte first: the bytes 0x34 0x12 with bytes = 2 give 0x1234. Up to eight bytes
// fit the result.
uint64_t GetLe(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The inverse of GetLe; bits of v above the given number of bytes are dropped, so the caller must
// know that the value fits.
void PutLe(uint8_t *p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string PartPath(const std::string &path) { return path + ".part"; }

// A descriptor opened for reading is enough for fsync. With folder set, O_DIRECTORY makes the open
// fail if the path is something else.
bool SyncPath(const std::string &path, bool folder) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  // close may change errno, so the value left by fsync is put back for the caller's message.
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

// The order is data, rename, folder. If the rename came before the data's sync, a power cut could
// leave the final name on a file whose contents never reached the disk.
bool CommitPart(const std::string &path, bool sync, const char *kept, std::string *error) {
  const std::string part = PartPath(path);
  const std::string where = kept ? std::string("; ") + kept + " " + part : std::string();
  if (sync && !SyncPath(part, false)) {
    *error = "cannot write " + part + " to the disk (fsync): " + std::strerror(errno) + where;
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + part + " to " + path + ": " + std::strerror(errno) + where;
    return false;
  }
  // A bare file name has no parent path; its folder entry is then in the working directory, so "."
  // is synced.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  // By now the file has its final name, so this message leaves out the text about the .part file.
  if (sync && !SyncPath(folder, true)) {
    *error = "cannot sync folder " + folder + " after renaming " + path + ": " +
             std::strerror(errno);
    return false;
  }
  return true;
}

// An error_number of 0 means that no system call failed, and strerror would then describe a
// success; the fallback text is used instead.
std::string WriteError(const std::string &path, int error_number, const std::string &fallback) {
  return "cannot write " + path + ": " +
         (error_number ? std::string(std::strerror(error_number)) : fallback);
}

// The file under libtiff: written through the procedures below, which keep the first system
// error (libtiff's own texts do not carry it) and refuse every write after it.
struct TiffWriter::FileInfo {
  // The descriptor is opened by Create and closed by CloseFile, not by libtiff. position is
  // libtiff's own file pointer, moved by Read, Write and Seek. extent is the highest end written
  // through Write. error holds the first failure and, while a stack is being closed, is also set
  // on purpose to block writes.
  int fd = -1;
  uint64_t position = 0;
  uint64_t extent = 0;
  int error = 0;

  static tmsize_t Read(thandle_t h, void *data, tmsize_t size) {
    FileInfo *f = static_cast<FileInfo *>(h);
    const ssize_t n = pread(f->fd, data, static_cast<size_t>(size), static_cast<off_t>(f->position));
    if (n > 0) f->position += static_cast<uint64_t>(n);
    return n;
  }
  static tmsize_t Write(thandle_t h, void *data, tmsize_t size) {
    FileInfo *f = static_cast<FileInfo *>(h);
    // Refusing here keeps libtiff from writing anything more after a failure, including what it
    // would flush in TIFFClose.
    if (f->error) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t done = 0;
    // pwrite may take only part of a large strip, so the rest is sent again from where it stopped.
    // An interrupted call is repeated, and a call that writes nothing is recorded as a full disk
    // because it sets no errno.
    while (done < static_cast<size_t>(size)) {
      const ssize_t n = pwrite(f->fd, bytes + done, static_cast<size_t>(size) - done,
                               static_cast<off_t>(f->position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        f->error = n < 0 ? errno : ENOSPC;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    f->position += done;
    // Going back to patch an earlier offset must not shrink the extent, hence the maximum: a write
    // ending at 200 in a file of 5000 bytes leaves it at 5000.
    f->extent = std::max(f->extent, f->position);
    return size;
  }
  static toff_t Seek(thandle_t h, toff_t offset, int whence) {
    FileInfo *f = static_cast<FileInfo *>(h);
    if (whence == SEEK_CUR) {
      f->position += offset;
    } else if (whence == SEEK_END) {
      f->position = f->extent + offset;
    } else {
      f->position = offset;
    }
    return f->position;
  }
  // Does nothing, so the descriptor outlives TIFFClose: Finish still has to read and patch the
  // file, and Write wants the result of the real close.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<FileInfo *>(h)->extent; }
  // Returning 0 tells libtiff that the file cannot be mapped into memory, so it goes through Read.
  static int Map(thandle_t, void **, toff_t *) { return 0; }
  static void Unmap(thandle_t, void *, toff_t) {}

  bool Create(const std::string &path) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) error = errno;
    return fd >= 0;
  }
  // Closes the descriptor; false (error set) when the system reports a failure.
  bool CloseFile() {
    // May be called again after the descriptor is closed; it then only repeats whether an error
    // was recorded. The same result covers earlier write errors, not just a failed close.
    if (fd < 0) return error == 0;
    if (close(fd) != 0 && !error) error = errno;
    fd = -1;
    return error == 0;
  }
  // Works at an absolute offset without touching position. Fewer bytes than asked for, as at the
  // end of the file, count as a failure.
  bool ReadAt(uint64_t offset, void *data, size_t size) {
    return pread(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  }
  // Used for patches once libtiff is done with the file. It leaves position and extent alone, and
  // a partial write is a failure, recorded as a full disk.
  bool WriteAt(uint64_t offset, const void *data, size_t size) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n == static_cast<ssize_t>(size)) return true;
    if (!error) error = n < 0 ? errno : ENOSPC;
    return false;
  }
};

TiffWriter::TiffWriter() = default;

// A stack that was not finished is deleted here, complete pages included; Finish must be called
// first to keep it.
TiffWriter::~TiffWriter() { Discard(); }

// Answers for the open stack only: once Finish or Discard has closed it, the result is false.
bool TiffWriter::IsBigTiff() const { return stack_tif_ && TIFFIsBigTIFF(stack_tif_); }

bool TiffWriter::OpenStack(const std::string &path, int64_t planned_pages, int64_t page_bytes,
                           bool page_numbers, std::string *error) {
  InstallTiffHandlers();
  // A stack still open from before is removed, not completed.
  Discard();
  // The format cannot change once the file is begun, so it is chosen from the plan. With pages of
  // 2,097,152 bytes, 1536 pages come to exactly 3 GiB and stay classic; 1537 pages give BigTIFF.
  const bool big = planned_pages * page_bytes > kClassicTiffLimit;
  stack_ = std::make_unique<FileInfo>();
  stack_path_ = path;
  if (!stack_->Create(PartPath(path))) {
    *error = "cannot create " + PartPath(path) + ": " + std::strerror(stack_->error);
    stack_.reset();
    return false;
  }
  tiff_error.clear();
  // In the mode, "8" asks for BigTIFF and "l" for little-endian numbers, which the patches in
  // Finish rely on. libtiff keeps the FileInfo pointer, so stack_ must live until TIFFClose.
  stack_tif_ = TIFFClientOpen(PartPath(path).c_str(), big ? "w8l" : "wl", stack_.get(),
                              FileInfo::Read, FileInfo::Write, FileInfo::Seek, FileInfo::Close,
                              FileInfo::Size, FileInfo::Map, FileInfo::Unmap);
  if (!stack_tif_) {
    *error = WriteError(path, stack_->error, tiff_error);
    Discard();
    return false;
  }
  page_numbers_ = page_numbers;
  pages_ = 0;
  complete_end_ = 0;
  return true;
}

bool TiffWriter::Write(const std::string &path, const uint16_t *pixels, int32_t width,
                       int32_t height, const std::string &description, std::string *error) {
  InstallTiffHandlers();
  if (stack_tif_) {
    // After a failed write the stack takes no further page; the complete ones wait for Finish.
    if (stack_->error) {
      *error = WriteError(stack_path_, stack_->error, "an earlier page failed");
      return false;
    }
    // These tags belong to the page about to be written, so they must be set before WritePage ends
    // its directory. Numbers start at 0, and the total is left 0 because it is known only in
    // Finish.
    if (page_numbers_) {
      if (!TIFFSetField(stack_tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) ||
          (pages_ <= kMaxPageNumber &&
           !TIFFSetField(stack_tif_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pages_),
                         uint16_t{0}))) {
        *error = "cannot tag page of " + stack_path_ + ": " + tiff_error;
        return false;
      }
    }
    if (!WritePage(stack_tif_, stack_.get(), stack_path_, pixels, width, height, description,
                   error)) {
      return false;
    }
    ++pages_;
    // Moved forward only once the page's directory is written, so it marks where Finish can cut
    // without losing a complete page.
    complete_end_ = stack_->extent;
    return true;
  }
  FileInfo file;
  const std::string part = PartPath(path);
  if (!file.Create(part)) {
    *error = "cannot create " + part + ": " + std::strerror(file.error);
    return false;
  }
  tiff_error.clear();
  TIFF *tif = TIFFClientOpen(part.c_str(), "wl", &file, FileInfo::Read, FileInfo::Write,
                             FileInfo::Seek, FileInfo::Close, FileInfo::Size, FileInfo::Map,
                             FileInfo::Unmap);
  bool ok = tif != nullptr;
  if (!ok) *error = WriteError(path, file.error, tiff_error);
  if (ok) ok = WritePage(tif, &file, path, pixels, width, height, description, error);
  // TIFFClose comes before CloseFile, as libtiff may still write while closing; such a failure
  // lands in file.error, which CloseFile then reports.
  if (tif) TIFFClose(tif);
  if (ok && !file.CloseFile()) {
    *error = WriteError(path, file.error, "");
    ok = false;
  }
  // Closes the descriptor on the paths where an earlier step failed; after a successful close it
  // does nothing.
  file.CloseFile();
  if (!ok) {
    std::remove(part.c_str());
    return false;
  }
  return CommitPart(path, sync_single_, "the frame is in", error);
}

bool TiffWriter::WritePage(TIFF *tif, FileInfo *file, const std::string &path,
                           const uint16_t *pixels, int32_t width, int32_t height,
                           const std::string &description, std::string *error) {
  // TIFFWriteDirectory starts a new, empty directory, so the full set of tags is given again for
  // each page. RowsPerStrip equal to the height makes the page a single strip.
  const std::string date = TiffDateTime();
  tiff_error.clear();
  const bool tagged =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) &&
      (description.empty() || TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str())) &&
      TIFFSetField(tif, TIFFTAG_SOFTWARE, "emccd-acq") &&
      TIFFSetField(tif, TIFFTAG_DATETIME, date.c_str());
  if (!tagged) {
    *error = "cannot tag image of " + path + ": " + tiff_error;
    return false;
  }
  // Uncompressed strips in the file's own byte order go from the caller's buffer unchanged.
  const tmsize_t bytes = tmsize_t(width) * tmsize_t(height) * tmsize_t(sizeof(uint16_t));
  // The strip must be written before the directory, which records its offset and size. For 512 x
  // 512 pixels the call has to return 524288 bytes.
  if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint16_t *>(pixels), bytes) != bytes ||
      !TIFFWriteDirectory(tif)) {
    *error = WriteError(path, file->error, tiff_error);
    return false;
  }
  return true;
}

bool TiffWriter::Finish(const std::optional<std::string> &first_description, std::string *error) {
  if (!stack_tif_) return true;
  const bool big = TIFFIsBigTIFF(stack_tif_);
  // libtiff's own completion is not needed: every complete page's directory is written. After a
  // failure its writes are refused, so closing cannot add to a broken page.
  const int failure = stack_->error;
  // An error set before TIFFClose makes Write refuse; it is cleared afterwards so that the patches
  // below start with a clean record.
  stack_->error = failure ? failure : EPIPE;
  TIFFClose(stack_tif_);
  stack_tif_ = nullptr;
  stack_->error = 0;
  if (pages_ == 0) {
    Discard();
    return true;
  }
  FileInfo &f = *stack_;
  // Cut a broken page off, end the directory chain at the last complete page, patch the totals
  // and the first description.
  bool ok = ftruncate(f.fd, static_cast<off_t>(complete_end_)) == 0;
  if (!ok) f.error = errno;
  // Sizes in bytes for BigTIFF and classic TIFF. A classic entry is tag 2, type 2, count 4 and
  // value 4, so 12 bytes with the value at 8; a BigTIFF entry is 2, 2, 8 and 8, so 20 bytes with
  // the value at 12.
  const int offset_bytes = big ? 8 : 4;
  const int count_bytes = big ? 8 : 2;
  const int entry_bytes = big ? 20 : 12;
  const int value_at = big ? 12 : 8;
  uint8_t header[16] = {};
  ok = ok && f.ReadAt(0, header, sizeof header);
  // The first directory's offset is at byte 4 of a classic header and at byte 8 of a BigTIFF one.
  uint64_t ifd = GetLe(header + (big ? 8 : 4), offset_bytes);
  uint64_t description_entry = 0;
  std::vector<uint8_t> entries;
  // Follows the directory chain from page to page. Each directory is an entry count, the entries
  // and the offset of the next one; entries holds the last two parts together.
  for (int64_t page = 0; ok && page < pages_; ++page) {
    uint8_t count_field[8] = {};
    ok = f.ReadAt(ifd, count_field, size_t(count_bytes));
    const uint64_t count = GetLe(count_field, count_bytes);
    entries.resize(size_t(count) * size_t(entry_bytes) + size_t(offset_bytes));
    ok = ok && f.ReadAt(ifd + uint64_t(count_bytes), entries.data(), entries.size());
    for (uint64_t e = 0; ok && e < count; ++e) {
      uint8_t *entry = entries.data() + e * uint64_t(entry_bytes);
      const uint64_t at = ifd + uint64_t(count_bytes) + e * uint64_t(entry_bytes);
      const uint16_t tag = static_cast<uint16_t>(GetLe(entry, 2));
      if (tag == kTagPageNumber && pages_ <= kMaxPageNumber) {
        uint8_t total[2];
        PutLe(total, uint64_t(pages_), 2);
        // PageNumber holds two 16-bit values in the entry itself, the number and then the total,
        // so the total is 2 bytes into the value.
        ok = f.WriteAt(at + uint64_t(value_at) + 2, total, sizeof total);
      } else if (tag == kTagImageDescription && page == 0) {
        description_entry = at;
      }
    }
    uint8_t *next = entries.data() + entries.size() - size_t(offset_bytes);
    // If a broken page's directory was already linked, the last complete page would point into the
    // part cut off; a zero offset ends the chain there.
    if (page == pages_ - 1 && GetLe(next, offset_bytes) != 0) {
      uint8_t zero[8] = {};
      ok = ok && f.WriteAt(ifd + uint64_t(count_bytes) + entries.size() - size_t(offset_bytes),
                           zero, size_t(offset_bytes));
    }
    ifd = GetLe(next, offset_bytes);
  }
  if (ok && first_description) {
    // The new text goes at the end of the file (on a word boundary); the first page's entry is
    // pointed at it.
    const uint64_t at = (complete_end_ + 1) & ~uint64_t{1};
    // The count of a TIFF text includes its closing NUL.
    const uint64_t length = first_description->size() + 1;
    // The entry can only be redirected if the first page was written with a description. A classic
    // file also needs the new text to end within 32-bit offsets.
    if (!description_entry || (!big && at + length > UINT32_MAX)) {
      *error = "cannot write " + stack_path_ + ": no room for the first page's description";
      Discard();
      return false;
    }
    uint8_t fields[16];
    // Count and offset lie next to each other in the entry, 4 bytes in after tag and type, so one
    // write replaces both. The old text stays in the file, unreferenced.
    PutLe(fields, length, offset_bytes);
    PutLe(fields + offset_bytes, at, offset_bytes);
    ok = f.WriteAt(at, first_description->c_str(), size_t(length)) &&
         f.WriteAt(description_entry + 4, fields, size_t(2 * offset_bytes));
  }
  if (!ok || !f.CloseFile()) {
    *error = WriteError(stack_path_, f.error, "cannot complete the file");
    Discard();
    return false;
  }
  // The descriptor is closed and the FileInfo dropped before the rename, so a later Discard cannot
  // delete a .part file that CommitPart left in place.
  stack_.reset();
  return CommitPart(stack_path_, sync_stack_, "the frames are in", error);
}

void TiffWriter::Discard() {
  if (stack_tif_) {
    // As in Finish, a recorded error stops libtiff from writing during TIFFClose; the file is
    // about to be deleted anyway.
    stack_->error = stack_->error ? stack_->error : EPIPE;
    TIFFClose(stack_tif_);
    stack_tif_ = nullptr;
  }
  if (stack_) {
    stack_->CloseFile();
    std::remove(PartPath(stack_path_).c_str());
    stack_.reset();
  }
  pages_ = 0;
}

}  // namespace acq
