// Operator layer of the stand-in host: plug-in loading, FGInit, and the instance operations.
#include "HostInternal.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// One FgPlugin per loaded library (keyed by its dlopen handle) for the life of the process;
// never destroyed, so no exit-time order can leave a handle with a dead plug-in.
struct PluginRegistry {
  std::mutex mutex;
  std::map<void *, std::unique_ptr<FgPlugin>> plugins;
};

PluginRegistry &Registry() {
  static PluginRegistry *registry = new PluginRegistry;
  return *registry;
}

// Any object of this library that no executable can copy-relocate away: host data such as
// VDoLowError may live in the executable.
const char kLibraryAnchor = 0;

// Directory of this host library, with a trailing '/', or empty when the loader cannot say.
std::string HostDirectory() {
  Dl_info info{};
  if (dladdr(&kLibraryAnchor, &info) == 0 || !info.dli_fname) return std::string();
  const std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The files Load tries, in order.
std::vector<std::string> CandidatePaths(const std::string &name) {
  if (name.find('/') != std::string::npos) return {name};
  const std::string file = "lib" + name + ".so";
  std::vector<std::string> paths;
  const std::string dir = HostDirectory();
  if (!dir.empty()) paths.push_back(dir + file);
  paths.push_back(file);
  return paths;
}

void SetError(std::string *error, const std::string &text) {
  if (error) *error = text;
}

int32_t ClampCount(int32_t count, size_t limit) {
  if (count < 0) return 0;
  return static_cast<size_t>(count) > limit ? static_cast<int32_t>(limit) : count;
}

// Clears the class record's cells that hold record, as the host does when it drops an
// instance.
void ClearCells(FGClass &cls, const FGInstance *record) {
  for (FGInstance *&cell : cls.instance) {
    if (cell == record) cell = nullptr;
  }
}

bool IsInstanceCell(FGClass &cls, FGInstance **cell) {
  const auto first = reinterpret_cast<uintptr_t>(&cls.instance[0]);
  const auto end = reinterpret_cast<uintptr_t>(&cls.instance[FG_MAX_INSTANCES]);
  const auto at = reinterpret_cast<uintptr_t>(cell);
  return at >= first && at < end && (at - first) % sizeof(FGInstance *) == 0;
}

}  // namespace

FgPlugin *FgPlugin::Load(const std::string &name, std::string *error) {
  return LoadOnce(name, nullptr, error);
}

FgPlugin *FgPlugin::LoadWithRecordPattern(const std::string &name, uint8_t pattern,
                                          std::string *error) {
  return LoadOnce(name, &pattern, error);
}

FgPlugin *FgPlugin::LoadOnce(const std::string &name, const uint8_t *pattern,
                             std::string *error) {
  std::string failures;
  void *library = nullptr;
  std::string path;
  for (const std::string &candidate : CandidatePaths(name)) {
    library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) {
      path = candidate;
      break;
    }
    const char *why = dlerror();
    failures += (failures.empty() ? "" : "; ") + std::string(why ? why : candidate);
  }
  if (!library) {
    SetError(error, "cannot load plug-in '" + name + "': " + failures);
    return nullptr;
  }

  PluginRegistry &registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto known = registry.plugins.find(library);
  if (known != registry.plugins.end()) {
    dlclose(library);  // drops the reference this call added
    FgPlugin *plugin = known->second.get();
    if (pattern) {
      SetError(error, "plug-in '" + name + "' is already loaded; its FGInit has run");
      return nullptr;
    }
    if (plugin->init_status_ != FG_OK) {
      SetError(error, "FGInit of '" + plugin->path_ + "' returned " +
                          std::to_string(plugin->init_status_));
      return nullptr;
    }
    return plugin;
  }

  void *symbol = dlsym(library, "FGInit");
  if (!symbol) {
    const char *why = dlerror();
    SetError(error, "plug-in '" + path + "' has no FGInit: " + (why ? why : ""));
    dlclose(library);
    return nullptr;
  }
  const auto init = reinterpret_cast<FGInitFunc>(symbol);

  std::unique_ptr<FgPlugin> plugin(new FgPlugin);
  plugin->library_ = library;
  plugin->path_ = path;
  if (pattern) std::memset(&plugin->record_, *pattern, sizeof(plugin->record_));
  // Registered before FGInit, so that FGInit runs once even when it fails.
  FgPlugin *loaded = plugin.get();
  registry.plugins.emplace(library, std::move(plugin));
  loaded->init_status_ = init(loaded->Proc(), &loaded->record_);
  if (loaded->init_status_ != FG_OK) {
    SetError(error, "FGInit of '" + path + "' returned " + std::to_string(loaded->init_status_));
    return nullptr;
  }
  return loaded;
}

Vproc FgPlugin::Proc() const { return const_cast<FgPlugin *>(this); }

int32_t FgPlugin::Info(int32_t query, std::string *info, std::vector<Vcpar> *values) {
  if (!record_.info) return kNoCallback;
  const char *text = nullptr;
  Vcpar *list = nullptr;
  int32_t count = 0;
  const int32_t status = record_.info(Proc(), query, &text, &list, &count);
  if (info) *info = text ? text : "";
  if (values) values->clear();
  if (list) {
    // A host block bounds the copy by its size; a foreign list is copied as the count says,
    // up to the host's array size, and its release counts as a bad free.
    size_t block_size = 0;
    const size_t limit = HostBlockSize(list, &block_size) ? block_size / sizeof(Vcpar)
                                                          : size_t{FG_MAX_PARAM_VALUES};
    if (values) values->assign(list, list + ClampCount(count, limit));
    VXFree(Proc(), list);
  }
  return status;
}

FGOpenParams FgPlugin::Defaults() const { return record_.defaults; }

FgHandle::FgHandle(FgPlugin &plugin) : plugin_(plugin), record_(new FGInstance{}) {}

FgHandle::~FgHandle() {
  if (open_) Close();
  ClearCells(plugin_.Record(), record_);
  delete record_;
}

int32_t FgHandle::Open(const FGOpenParams &params) {
  if (open_) return kAlreadyOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.open_request || !cls.open) return kNoCallback;
  record_->params = params;
  FGInstance **cell = cls.open_request(plugin_.Proc(), record_);
  // A cell outside the record's instance array would have the host write to foreign memory.
  if (!cell || !IsInstanceCell(cls, cell)) return kNoInstanceSlot;
  *cell = record_;
  const int32_t status = cls.open(plugin_.Proc(), record_);
  if (status == FG_OK) {
    open_ = true;
  } else {
    ClearCells(cls, record_);
  }
  return status;
}

int32_t FgHandle::Close() {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.close) return kNoCallback;
  const int32_t status = cls.close(plugin_.Proc(), record_);
  if (status == FG_OK) {
    open_ = false;
    ClearCells(cls, record_);
  }
  return status;
}

int32_t FgHandle::Grab(Vimage *image) {
  int32_t num_image = 0;
  return Grab(image, &num_image);
}

int32_t FgHandle::Grab(Vimage *image, int32_t *num_image) {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.grab) return kNoCallback;
  return cls.grab(plugin_.Proc(), record_, image, num_image);
}

int32_t FgHandle::GrabStartAsync(double max_delay) {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.grab_start_async) return kNoCallback;
  return cls.grab_start_async(plugin_.Proc(), record_, max_delay);
}

int32_t FgHandle::GrabAsync(double max_delay, Vimage *image) {
  int32_t num_image = 0;
  return GrabAsync(max_delay, image, &num_image);
}

int32_t FgHandle::GrabAsync(double max_delay, Vimage *image, int32_t *num_image) {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.grab_async) return kNoCallback;
  return cls.grab_async(plugin_.Proc(), record_, max_delay, image, num_image);
}

int32_t FgHandle::SetParam(const char *name, const Vcpar &value) {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.set_param) return kNoCallback;
  Vcpar copy = value;  // the callback takes a mutable value; the caller's stays as it was
  return cls.set_param(plugin_.Proc(), record_, name, &copy);
}

int32_t FgHandle::SetInt(const char *name, int32_t value) { return SetParam(name, IntPar(value)); }

int32_t FgHandle::SetReal(const char *name, double value) {
  return SetParam(name, RealPar(value));
}

int32_t FgHandle::SetString(const char *name, const char *value) {
  return SetParam(name, StringPar(value));
}

int32_t FgHandle::GetParam(const char *name, std::vector<Vcpar> *values) {
  if (!open_) return kNotOpen;
  FGClass &cls = plugin_.Record();
  if (!cls.get_param) return kNoCallback;
  std::vector<Vcpar> host(FG_MAX_PARAM_VALUES);
  int32_t count = 0;
  const int32_t status = cls.get_param(plugin_.Proc(), record_, name, host.data(), &count);
  if (values) {
    values->assign(host.begin(), host.begin() + ClampCount(count, FG_MAX_PARAM_VALUES));
  }
  return status;
}

Vcpar IntPar(int32_t value) {
  Vcpar par{};
  par.value.i = value;
  par.type = VPAR_INT;
  return par;
}

Vcpar RealPar(double value) {
  Vcpar par{};
  par.value.d = value;
  par.type = VPAR_REAL;
  return par;
}

Vcpar StringPar(const char *value) {
  Vcpar par{};
  par.value.s = value;
  par.type = VPAR_STRING;
  return par;
}

}  // namespace velmora
