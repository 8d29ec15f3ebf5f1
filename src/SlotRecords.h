// The instance slots and the records the plug-in keeps per open camera, with their helpers.
#ifndef EMCCDGRAB_SLOT_RECORDS_H
#define EMCCDGRAB_SLOT_RECORDS_H

#include <cstdint>

#include "ATMCD32D.h"
#include "velmora.h"

#ifdef FG_PARALLEL
#define FG_REVISION "3.0"
#else
#define FG_REVISION "4.0"
#endif

struct BoardInfo {
  char name[FG_TEXT_LEN];  // the device text; compared without regard to case
  int32_t users;           // open instances using this record
};

// Wall-clock time of the start of a pending acquisition.
struct ClockTimeInfo {
  int64_t seconds;
  uint16_t millis;
};

// Bookkeeping of the frames the camera took since the open. A run is one acquisition: a single
// scan, or run till abort from its start to its end; images are numbered from 1 in each run.
// Every image of an ended run is delivered, skipped or lost, so run_base is their sum; while a
// run till abort goes on, run_base + taken is.
struct StreamInfo {
  int64_t run_base;      // images of the runs that have ended
  bool run_open;         // a run till abort goes on; its images are not yet in run_base
  int32_t taken;         // in that run: the newest image delivered, skipped or lost
  int64_t delivered;
  int64_t skipped;       // passed by a grab, or still held when its run ended
  int64_t lost;          // overwritten before any grab took it, or unreadable
  int64_t frame_index;   // run_base + the image number of the last frame delivered; 0: none
  float kinetic_cycle;   // s, as the camera reported it last; 0: never asked
};

// What the camera tells of itself, asked when first read after the open and kept for the open;
// the readout time only until the next setting, which may change it.
struct CameraFactsInfo {
  uint32_t known;  // which of the answers below the camera gave (CameraFacts.cpp)
  char model[ATM_HEAD_MODEL_LENGTH];
  int32_t serial;
  float pixel_width;  // um
  float pixel_height;
  AndorCapabilities capabilities;
  float readout_time;  // s
};

// The camera's own time of the last frame delivered.
struct CameraTimeInfo {
  uint32_t code;  // GetMetaDataInfo's answer for that frame; 0: not asked (timestamps off)
  SYSTEMTIME start;     // of the acquisition that delivered it, UTC
  float ms_from_start;  // when the frame was taken, from that start
  char start_text[48];  // the start as acquisition_start reads it (room for any field value)
};

// Frames alternate between two buffers: the host copies one while the camera fills the other.
constexpr int kFrameBufferCount = 2;

// One instance slot; fields in the order the host's documentation lists them.
struct InstanceInfo {
  BoardInfo *board;  // null while the slot is free
  bool acquiring;
  int32_t index;
  int32_t max_delay;  // ms
  int32_t next_buffer;
  ClockTimeInfo start_time;
  uint16_t *InstFrameBuffer[kFrameBufferCount];
  float exposure;  // s
  bool start_async_after_grab_async;
  int32_t ad_channel;
  int32_t baseline_clamp;
  int32_t horizontal_binning;
  int32_t vertical_binning;
  int32_t binning;
  int32_t cooler;
  int32_t em_advanced;
  int32_t em_gain;
  int32_t em_gain_mode;
  int32_t frame_transfer;
  int32_t grab_timeout;  // ms; -1 waits without limit
  int32_t hs_speed_index;
  bool sdk_initialized;
  float preamp_gain;  // the listed gain chosen; -1: none chosen since the open
  int32_t shutter_closetime;
  int32_t shutter_mode;
  int32_t shutter_opentime;
  int32_t shutter_ttl;
  int32_t target_temperature;
  int32_t trigger_source;
  int32_t vs_speed_index;
  bool timeout_derived;
  bool timeout_user_set;
  bool temperature_known;    // the camera reported a temperature since the open
  int32_t last_temperature;  // that temperature, whole degrees
  int32_t acquisition_mode;  // ATM_ACQ_MODE_SINGLE_SCAN, _RUN_TILL_ABORT, _KINETICS or _ACCUMULATE
  int32_t number_kinetics;   // the images of a kinetic series
  StreamInfo frames;
  float frame_period;   // s, the kinetic cycle asked for in run till abort; 0: the fastest
  int32_t camera_mode;  // the acquisition mode the camera last took with the exposure after it
  int32_t sdk_acquisition_mode;  // the acquisition mode the camera last took
  CameraFactsInfo facts;
  int32_t camera_timestamps;  // 0 off, 1 on: each delivered frame's camera time is read
  CameraTimeInfo camera_time;
  int32_t crop_mode;    // 1: only the image part, as an isolated crop, is read out
  int32_t fast_external_trigger;  // 1: no keep-clean wait between external triggers
  int32_t number_accumulations;   // the exposures an accumulated frame sums
  float accumulation_cycle;       // s, between their starts, asked for; 0: the fastest
};

extern InstanceInfo instances[FG_MAX_INSTANCES];
extern FGClass *fg_class;
extern char board_names[FG_MAX_INSTANCES][FG_TEXT_LEN];
extern int32_t open_count;

// Run till abort and the kinetic series take their images from the camera's circular buffer.
inline bool IsStreamMode(int32_t acquisition_mode) {
  return acquisition_mode == ATM_ACQ_MODE_RUN_TILL_ABORT ||
         acquisition_mode == ATM_ACQ_MODE_KINETICS;
}

inline InstanceInfo *SlotOf(FGInstance *fginst) {
  return static_cast<InstanceInfo *>(fginst->gen_pointer);
}

// Wall clock, seconds and milliseconds: the age of a pending acquisition.
ClockTimeInfo ReadClock();

// Whole-string comparison without regard to ASCII letter case, reading at most FG_TEXT_LEN
// characters of either text: text fields of host records need not be terminated.
bool EqualsIgnoringCase(const char *a, const char *b);
// Copies text into a field of FG_TEXT_LEN characters: at most FG_TEXT_LEN - 1 of them, the rest
// of the field zero, so the field is always terminated.
void CopyText(char *field, const char *text);

#endif  // EMCCDGRAB_SLOT_RECORDS_H
