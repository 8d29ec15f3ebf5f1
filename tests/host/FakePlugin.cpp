// Scripted plug-in for the operator-layer tests; its callbacks record their arguments.
#include "FakePlugin.h"

#include <algorithm>

namespace {

// Plays the plug-in side of the host interface so that tests can steer and observe it. FGInit
// installs the callbacks in the host's record and loads a default script. From then on a test
// reaches the one shared state through FakePluginState, sets the scripted fields, drives the host
// and reads back what the callbacks noted. The pointers kept there are borrowed, so they hold only
// as long as the caller's objects do.
FakePluginInfo state{};
// Host's record from the latest FGInit; null before that, so FakeOpenRequest with kSlot0 depends
// on FGInit having run.
FGClass *fake_class = nullptr;

// Fills the record of a fresh script: everything succeeds, slot 0, one image.
void ResetScript() {
  state.cell = FakeCell::kSlot0;
  state.open_status = FG_OK;
  state.close_status = FG_OK;
  state.num_image = 1;
}

FGInstance **FakeOpenRequest(Vproc, FGInstance *fginst) {
  ++state.open_request_calls;
  state.last_instance = fginst;
  switch (state.cell) {
    case FakeCell::kSlot0:
      return &fake_class->instance[0];
    case FakeCell::kForeign:
      // This cell lies in the fake's own state, outside the FGClass record, so a test can see
      // whether the host stored an instance there.
      return &state.foreign_cell;
    case FakeCell::kNone:
      break;
  }
  return nullptr;
}

int32_t FakeOpen(Vproc, FGInstance *fginst) {
  ++state.open_calls;
  state.last_instance = fginst;
  state.open_params = fginst->params;
  return state.open_status;
}

int32_t FakeClose(Vproc, FGInstance *fginst) {
  ++state.close_calls;
  state.last_instance = fginst;
  return state.close_status;
}

int32_t FakeGrab(Vproc, FGInstance *fginst, Vimage *image, int32_t *num_image) {
  ++state.grab_calls;
  state.last_instance = fginst;
  state.last_image = image;
  state.last_num_image = num_image;
  *num_image = state.num_image;
  return FG_OK;
}

int32_t FakeGrabStartAsync(Vproc, FGInstance *fginst, double max_delay) {
  ++state.start_async_calls;
  state.last_instance = fginst;
  state.last_max_delay = max_delay;
  return FG_OK;
}

int32_t FakeGrabAsync(Vproc, FGInstance *fginst, double max_delay, Vimage *image,
                      int32_t *num_image) {
  ++state.grab_async_calls;
  state.last_max_delay = max_delay;
  // Goes through FakeGrab, so one asynchronous grab raises both grab_async_calls and grab_calls.
  return FakeGrab(nullptr, fginst, image, num_image);
}

int32_t FakeInfo(Vproc proc_id, int32_t, const char **info, Vcpar **values, int32_t *num_values) {
  ++state.info_calls;
  *info = "fake info";
  // With 0 elements *values stays untouched, while info_count is still reported, so list and count
  // can disagree on purpose.
  if (state.info_elements > 0) {
    void *block = nullptr;
    const int32_t status =
        VXAlloc(proc_id, sizeof(Vcpar) * static_cast<size_t>(state.info_elements), &block);
    // A failed allocation returns before *values and *num_values are written.
    if (status != FG_OK) return status;
    Vcpar *list = static_cast<Vcpar *>(block);
    for (int32_t i = 0; i < state.info_elements; ++i) {
      list[i] = Vcpar{};
      list[i].value.i = 10 + i;
      list[i].type = VPAR_INT;
    }
    *values = list;
  }
  *num_values = state.info_count;
  return FG_OK;
}

int32_t FakeSetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *value) {
  ++state.set_param_calls;
  state.last_instance = fginst;
  state.last_name = name;
  state.last_value_address = value;
  state.last_value = *value;
  return FG_OK;
}

int32_t FakeGetParam(Vproc, FGInstance *fginst, const char *name, Vcpar *values,
                     int32_t *num_values) {
  ++state.get_param_calls;
  state.last_instance = fginst;
  state.last_name = name;
  // Limits the write but not the report: a script of 1025 fills 1024 elements and reports 1025,
  // and -5 fills none and reports -5.
  const int32_t written = std::clamp(state.get_param_count, 0, FG_MAX_PARAM_VALUES);
  for (int32_t i = 0; i < written; ++i) {
    values[i] = Vcpar{};
    values[i].value.i = 100 + i;
    values[i].type = VPAR_INT;
  }
  *num_values = state.get_param_count;
  return FG_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FakePluginInfo *FakePluginState() {
  return &state;
}

extern "C" __attribute__((visibility("default"))) int32_t FGInit(Vproc proc_id, FGClass *cls) {
  ++state.init_calls;
  state.init_proc = proc_id;
  state.init_record = cls;
  // Has to be read before the first write to the record, while the host's initial bytes are still
  // there.
  state.init_first_byte = reinterpret_cast<const uint8_t *>(cls)[0];
  ResetScript();
  fake_class = cls;
  cls->interface_version = FG_INTERFACE_VERSION;
  cls->max_instances = FG_MAX_INSTANCES;
  cls->open_request = FakeOpenRequest;
  cls->open = FakeOpen;
  cls->close = FakeClose;
  cls->grab = FakeGrab;
  cls->grab_start_async = FakeGrabStartAsync;
  cls->grab_async = FakeGrabAsync;
  cls->info = FakeInfo;
  cls->set_param = FakeSetParam;
  cls->get_param = FakeGetParam;
  cls->defaults.horizontal_resolution = 7;
  return FG_OK;
}
