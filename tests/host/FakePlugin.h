// Scripted plug-in for the operator-layer tests: what its callbacks return and what they saw.
#ifndef EMCCD_TESTS_HOST_FAKE_PLUGIN_H
#define EMCCD_TESTS_HOST_FAKE_PLUGIN_H

#include <cstdint>

#include "velmora.h"

// Where FGOpenRequest points the host.
enum class FakeCell { kSlot0, kNone, kForeign };

struct FakePluginInfo {
  // Observed.
  int32_t init_calls;
  Vproc init_proc;
  FGClass *init_record;
  uint8_t init_first_byte;  // byte 0 of the record as FGInit found it
  int32_t open_request_calls;
  int32_t open_calls;
  int32_t close_calls;
  int32_t grab_calls;
  int32_t grab_async_calls;
  int32_t start_async_calls;
  int32_t set_param_calls;
  int32_t get_param_calls;
  int32_t info_calls;
  FGInstance *last_instance;
  FGOpenParams open_params;  // the instance's parameters as FGOpen found them
  Vimage *last_image;
  int32_t *last_num_image;
  double last_max_delay;
  const char *last_name;
  Vcpar *last_value_address;
  Vcpar last_value;
  // Scripted.
  FakeCell cell;
  FGInstance *foreign_cell;  // the cell kForeign hands out
  int32_t open_status;
  int32_t close_status;
  int32_t num_image;         // what the grabs report
  int32_t info_elements;     // list length allocated through VXAlloc; 0 gives a null list
  int32_t info_count;        // count reported
  int32_t get_param_count;   // count reported; min(count, 1024) elements written as 100 + i
};

using FakePluginStateFunc = FakePluginInfo *(*)();
constexpr const char *kFakePluginStateSymbol = "FakePluginState";

#endif  // EMCCD_TESTS_HOST_FAKE_PLUGIN_H
