// Output files of a grab: 16-bit TIFF frames (one file each or one multi-page file), with the PNG
// preview of PreviewPng.h. Every file is written under its name with ".part" added and renamed
// when complete, so that a file under its final name is always whole.
#ifndef EMCCD_ACQ_IMAGE_FILES_H
#define EMCCD_ACQ_IMAGE_FILES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PreviewPng.h"

typedef struct tiff TIFF;

namespace acq {

// The name a file has while it is written.
std::string PartPath(const std::string &path);
// Renames path.part to path. With sync the file's data is on the disk before the rename and the
// folder's new entry after it, so that a power cut leaves the whole file or its .part. On a
// failure error gives the reason and, with kept ("the frames are in"), where the data is: in
// path.part, which is left in place, unless only the folder's sync failed.
bool CommitPart(const std::string &path, bool sync, const char *kept, std::string *error);
// fsync of a file or folder by name; false with errno set.
bool SyncPath(const std::string &path, bool folder);
// "cannot write PATH: REASON" for a failed system call's errno (reason the library's text when
// the system gave none).
std::string WriteError(const std::string &path, int error_number, const std::string &fallback);

// Writes frames as single-page TIFF files, or as the pages of one file. Each page is one strip,
// written in one piece from the caller's pixels.
class TiffWriter {
 public:
  TiffWriter();
  ~TiffWriter();
  TiffWriter(const TiffWriter &) = delete;
  TiffWriter &operator=(const TiffWriter &) = delete;

  // Whether a stack (before its rename) and each single-page file are synced to the disk.
  void SetSync(bool stack, bool single_files) {
    sync_stack_ = stack;
    sync_single_ = single_files;
  }

  // Multi-page: starts path for about planned_pages pages of page_bytes each (BigTIFF when they
  // would not fit a classic TIFF). page_numbers tags each page with its number and, once the
  // stack is complete, the total.
  bool OpenStack(const std::string &path, int64_t planned_pages, int64_t page_bytes,
                 bool page_numbers, std::string *error);
  // Writes one frame: a new file at path (no stack open) or the next page (path unused).
  // description becomes the ImageDescription tag; none is written when it is empty. On a failure
  // a single-page file is removed, unless only its rename failed (it then stays as .part); a
  // stack keeps its complete pages for Finish.
  bool Write(const std::string &path, const uint16_t *pixels, int32_t width, int32_t height,
             const std::string &description, std::string *error);
  // Completes the stack with its complete pages and renames it: the page totals patched in and,
  // when given, the first page's description replaced. A stack without pages is removed.
  bool Finish(const std::optional<std::string> &first_description, std::string *error);
  // Removes an unfinished stack.
  void Discard();
  int64_t Pages() const { return pages_; }
  bool IsBigTiff() const;
  const std::string &StackPath() const { return stack_path_; }

  struct FileInfo;

 private:
  bool WritePage(TIFF *tif, FileInfo *file, const std::string &path, const uint16_t *pixels,
                 int32_t width, int32_t height, const std::string &description,
                 std::string *error);
  std::unique_ptr<FileInfo> stack_;
  TIFF *stack_tif_ = nullptr;
  std::string stack_path_;
  bool page_numbers_ = false;
  bool sync_stack_ = true;
  bool sync_single_ = false;
  int64_t pages_ = 0;        // complete pages of the stack
  uint64_t complete_end_ = 0;  // file size after the last complete page
};

}  // namespace acq

#endif  // EMCCD_ACQ_IMAGE_FILES_H
