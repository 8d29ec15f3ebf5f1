// Operator layer of the stand-in host: loads a frame-grabber plug-in and drives it as the host's
// image-acquisition operators do.
#ifndef VELMORA_FG_OPERATOR_H
#define VELMORA_FG_OPERATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "StatusCodes.h"
#include "velmora.h"

namespace velmora {

// A plug-in library loaded once per process; its FGInit runs exactly once, at the first Load.
class FgPlugin {
 public:
  // name is a plug-in name ("emccdgrab" loads libemccdgrab.so, from the directory of the host
  // library first, then from the loader's search path) or a path containing a '/'.
  // Returns null and sets *error when the library cannot be loaded.
  static FgPlugin *Load(const std::string &name, std::string *error);
  // As Load, but fills every byte of the class record with pattern before FGInit, so a layout
  // test sees which bytes FGInit wrote. Fails when the library is already loaded (its FGInit
  // has run); call it before any Load of the same library.
  static FgPlugin *LoadWithRecordPattern(const std::string &name, uint8_t pattern,
                                         std::string *error);

  FGClass &Record() { return record_; }
  Vproc Proc() const;  // the proc_id every call passes
  const std::string &Path() const { return path_; }  // the file dlopen was given

  // FGInfo; copies the value list and returns it to the host allocator.
  int32_t Info(int32_t query, std::string *info, std::vector<Vcpar> *values);
  // The open defaults block of the class record, as FGInit wrote it; the host's defaults query
  // builds its list (VFgGetDefaults) from the same block.
  FGOpenParams Defaults() const;

 private:
  FgPlugin() = default;
  static FgPlugin *LoadOnce(const std::string &name, const uint8_t *pattern, std::string *error);
  FGClass record_{};
  void *library_ = nullptr;
  std::string path_;
  int32_t init_status_ = 0;
};

// One host instance record driven through the plug-in's callbacks. The record starts zeroed and
// keeps what the plug-in and the caller wrote into it across opens. Every call except Open
// needs an open instance and otherwise returns kNotOpen without reaching the plug-in.
class FgHandle {
 public:
  explicit FgHandle(FgPlugin &plugin);
  ~FgHandle();  // closes an open instance
  FgHandle(const FgHandle &) = delete;
  FgHandle &operator=(const FgHandle &) = delete;

  // FGOpenRequest, the instance pointer stored in the returned cell, FGOpen. A null cell, or one
  // outside the class record's instance array, gives kNoInstanceSlot and FGOpen is not called.
  // A failed FGOpen, a successful FGClose and the destructor clear the cell again.
  int32_t Open(const FGOpenParams &params);
  int32_t Close();  // a failed FGClose leaves the instance open
  bool IsOpen() const { return open_; }

  // One image into *image (the host keeps and recycles its pixel block).
  int32_t Grab(Vimage *image);
  int32_t GrabStartAsync(double max_delay);
  int32_t GrabAsync(double max_delay, Vimage *image);
  // The same, passing the caller's image count through, as the host's operator does.
  int32_t Grab(Vimage *image, int32_t *num_image);
  int32_t GrabAsync(double max_delay, Vimage *image, int32_t *num_image);

  int32_t SetParam(const char *name, const Vcpar &value);
  int32_t SetInt(const char *name, int32_t value);
  int32_t SetReal(const char *name, double value);
  int32_t SetString(const char *name, const char *value);
  // FGGetParam into a host array of FG_MAX_PARAM_VALUES; *values gets the count written.
  int32_t GetParam(const char *name, std::vector<Vcpar> *values);

  FGInstance &Record() { return *record_; }
  FgPlugin &Plugin() { return plugin_; }

 private:
  FgPlugin &plugin_;
  FGInstance *record_;
  bool open_ = false;
};

Vcpar IntPar(int32_t value);
Vcpar RealPar(double value);
Vcpar StringPar(const char *value);

}  // namespace velmora

#endif  // VELMORA_FG_OPERATOR_H
