// The plug-in's export FGInit: the class record with its callback table and open defaults.
#include <cstring>

#include "HostBinding.h"

namespace {

// The thirteen callbacks in class-record slot order.
struct CallbackTableInfo {
  FGOpenRequestFunc open_request;
  FGOpenFunc open;
  FGCloseFunc close;
  FGGrabFunc grab;
  FGGrabStartAsyncFunc grab_start_async;
  FGGrabAsyncFunc grab_async;
  FGGrabExtendedFunc grab_extended;
  FGGrabExtendedAsyncFunc grab_extended_async;
  FGInfoFunc info;
  FGSetParamFunc set_param;
  FGGetParamFunc get_param;
  FGNoOpFunc no_op;
  FGZeroCountFunc zero_count;
};

// Open parameters the host uses when its operator leaves them out.
struct OpenDefaultsInfo {
  int32_t horizontal_resolution;
  int32_t vertical_resolution;
  int32_t image_width;
  int32_t image_height;
  int32_t start_row;
  int32_t start_column;
  int32_t field;
  int32_t bits_per_channel;
  const char *color_space;
  float real_param;
  bool external_trigger;
  const char *camera_type;
  const char *device;
  int32_t port;
  int32_t int_param;
};

void ResetSlots() {
  for (int32_t slot = 0; slot < FG_MAX_INSTANCES; ++slot) {
    memset(&instances[slot], 0, sizeof instances[slot]);
    instances[slot].index = slot;
  }
  open_count = 0;
}

void WriteCallbacks(FGClass *record, const CallbackTableInfo &table) {
  record->open_request = table.open_request;
  record->open = table.open;
  record->close = table.close;
  record->grab = table.grab;
  record->grab_start_async = table.grab_start_async;
  record->grab_async = table.grab_async;
  record->grab_extended = table.grab_extended;
  record->grab_extended_async = table.grab_extended_async;
  record->info = table.info;
  record->set_param = table.set_param;
  record->get_param = table.get_param;
  record->no_op = table.no_op;
  record->zero_count = table.zero_count;
}

// Field by field: the padding after device belongs to the host and stays as it is.
void WriteOpenDefaults(FGOpenParams *block, const OpenDefaultsInfo &defaults) {
  block->horizontal_resolution = defaults.horizontal_resolution;
  block->vertical_resolution = defaults.vertical_resolution;
  block->image_width = defaults.image_width;
  block->image_height = defaults.image_height;
  block->start_row = defaults.start_row;
  block->start_column = defaults.start_column;
  block->field = defaults.field;
  block->bits_per_channel = defaults.bits_per_channel;
  CopyText(block->color_space, defaults.color_space);
  block->real_param = defaults.real_param;
  block->external_trigger = defaults.external_trigger ? 1 : 0;
  CopyText(block->camera_type, defaults.camera_type);
  CopyText(block->device, defaults.device);
  block->port = defaults.port;
  block->int_param = defaults.int_param;
}

int32_t RegisterClass(FGClass *record, const CallbackTableInfo &callbacks,
                      const OpenDefaultsInfo &defaults) {
  ResetSlots();
  record->interface_version = FG_INTERFACE_VERSION;
  record->host_flag = 1;
  record->host_int = 0;
  record->max_instances = FG_MAX_INSTANCES;
  WriteCallbacks(record, callbacks);
  WriteOpenDefaults(&record->defaults, defaults);
  fg_class = record;
  return FG_OK;
}

const CallbackTableInfo kCallbacks = {
    FGOpenRequest,        // 1: reserve a slot for a host instance record
    FGOpen,               // 2: open the camera
    FGClose,              // 3: close it
    FGGrab,               // 4: grab one image
    FGGrabStartAsync,     // 5: start an acquisition and return at once
    FGGrabAsync,          // 6: collect the started acquisition as an image
    FGGrabExtended,       // 7: not supported
    FGGrabExtendedAsync,  // 8: not supported
    FGInfo,               // 9: information queries of the class
    FGSetParam,           // 10: set a named parameter
    FGGetParam,           // 11: read a named parameter
    FGNoOp,               // 12: nothing to do
    FGZeroCount,          // 13: report no values
};

const OpenDefaultsInfo kOpenDefaults = {
    1,          // horizontal_resolution: full width
    1,          // vertical_resolution: full height
    0,          // image_width: the whole binned sensor
    0,          // image_height
    0,          // start_row
    0,          // start_column
    4,          // field
    -1,         // bits_per_channel: the camera's own
    "gray",     // color_space
    1.0f,       // real_param
    false,      // external_trigger
    "default",  // camera_type
    "0",        // device
    1,          // port
    0,          // int_param
};

}  // namespace

// Called once by the host, before any callback; proc_id is not used.
extern "C" __attribute__((visibility("default"))) int32_t FGInit(Vproc, FGClass *record) {
  return RegisterClass(record, kCallbacks, kOpenDefaults);
}
