// The plug-in's export FGInit: the class record with its callback table and open defaults.
#include <cstring>

#include "Callbacks.h"
#include "SlotRecords.h"

namespace {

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

// The thirteen callbacks in class-record slot order.
void WriteCallbacks(FGClass *record) {
  record->open_request = FGOpenRequest;               // 1: reserve a slot for a host record
  record->open = FGOpen;                              // 2: open the camera
  record->close = FGClose;                            // 3: close it
  record->grab = FGGrab;                              // 4: grab one image
  record->grab_start_async = FGGrabStartAsync;        // 5: start an acquisition, return at once
  record->grab_async = FGGrabAsync;                   // 6: collect it as an image
  record->grab_extended = FGGrabExtended;             // 7: not supported
  record->grab_extended_async = FGGrabExtendedAsync;  // 8: not supported
  record->info = FGInfo;                              // 9: information queries of the class
  record->set_param = FGSetParam;                     // 10: set a named parameter
  record->get_param = FGGetParam;                     // 11: read a named parameter
  record->no_op = FGNoOp;                             // 12: nothing to do
  record->zero_count = FGZeroCount;                   // 13: report no values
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

int32_t RegisterClass(FGClass *record, const OpenDefaultsInfo &defaults) {
  ResetSlots();
  record->interface_version = FG_INTERFACE_VERSION;
  record->host_flag = 1;
  record->host_int = 0;
  record->max_instances = FG_MAX_INSTANCES;
  WriteCallbacks(record);
  WriteOpenDefaults(&record->defaults, defaults);
  fg_class = record;
  return FG_OK;
}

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
  return RegisterClass(record, kOpenDefaults);
}
