// Host binding: slot table, state records and the conventions for calling host services.
#ifndef EMCCDGRAB_HOST_BINDING_H
#define EMCCDGRAB_HOST_BINDING_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ATMCD32D.h"
#include "velmora.h"

#ifdef FG_PARALLEL
#define FG_REVISION "3.0"
#else
#define FG_REVISION "4.0"
#endif

// Source name the host's tracing and memory checker receive for every call of the plug-in.
#define FG_SOURCE_NAME ".\\CIOAndor"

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

// Low-level messages reach the host's printer only while VDoLowError is set; a text with a
// "%d" is formatted with code first.
void PrintLowLevelMessage(const char *text);
void PrintLowLevelCode(const char *format, int32_t code);

// SDK ATM_SUCCESS gives FG_OK, "not supported" or "not available" FG_ERR_NOT_AVAILABLE, any other
// code FG_ERR_SET_PARAM.
int32_t StatusFromSdk(uint32_t code);

// Wall clock, seconds and milliseconds: the age of a pending acquisition.
ClockTimeInfo ReadClock();

// Whole-string comparison without regard to ASCII letter case, reading at most FG_TEXT_LEN
// characters of either text: text fields of host records need not be terminated.
bool EqualsIgnoringCase(const char *a, const char *b);
// Copies text into a field of FG_TEXT_LEN characters: at most FG_TEXT_LEN - 1 of them, the rest
// of the field zero, so the field is always terminated.
void CopyText(char *field, const char *text);

// Steps of the wrapped-call pattern; the macros below supply text and line.
void SpyProcCall(const char *text, int32_t line);
int32_t ProcessCallError(const char *text, int32_t status, int32_t line);
// FG_OK when the call succeeded, else what the error processor makes of its status.
inline int32_t FinishWrappedCall(const char *text, int32_t status, int32_t line) {
  return status == FG_OK ? FG_OK : ProcessCallError(text, status, line);
}

// The host's memory calls take void**; the plug-in passes typed pointer cells.
template <typename T>
inline int32_t VXAlloc(Vproc proc_id, size_t size, T **ptr) {
  void *block = nullptr;
  const int32_t status = VXAlloc(proc_id, size, &block);
  if (status == FG_OK) *ptr = static_cast<T *>(block);
  return status;
}
template <typename T>
inline int32_t VXAllocMemCheck(Vproc proc_id, size_t size, const char *file, int32_t line,
                               int32_t id, T **ptr) {
  void *block = nullptr;
  const int32_t status = VXAllocMemCheck(proc_id, size, file, line, id, &block);
  if (status == FG_OK) *ptr = static_cast<T *>(block);
  return status;
}
// Writing variable 64 passes a null value address, which the traces spell ((void *)0).
inline int32_t VAccessGlVar(Vproc proc_id, int32_t var, int32_t mode, void *value, double real,
                            char *str, Vkey key, int32_t index) {
  return VAccessGlVar(proc_id, var, mode, static_cast<int32_t *>(value), real, str, key, index);
}

// Memory calls as the host spells them: the tracking variant while memory tracing is on.
#define VAlloc(PROC, SIZE, PTR) (VTraceMemory?VXAllocMemCheck(PROC,SIZE,FG_SOURCE_NAME,(long)__LINE__,-112,PTR):VXAlloc(PROC,SIZE,PTR))
#define VFree(PROC, PTR) (VTraceMemory?VXFreeMemCheck(PROC,PTR,FG_SOURCE_NAME,(long)__LINE__):VXFree(PROC,PTR))

// Wrapped call: spy hook, call, error processor. The parallel build traces the call as
// written, the standard build as expanded. Write each wrapped call on one source line: the
// traced line is the line of the call.
#define FG_STRINGIZE_(X) #X
#define FG_STRINGIZE(X) FG_STRINGIZE_(X)
#ifdef FG_PARALLEL
#define FG_WRAPPED(CALL) FG_WRAPPED_AS(#CALL, CALL)
#define FG_WRAPPED_RESULT(CALL) FG_WRAPPED_RESULT_AS(#CALL, CALL)
#else
#define FG_WRAPPED(CALL) FG_WRAPPED_AS(FG_STRINGIZE(CALL), CALL)
#define FG_WRAPPED_RESULT(CALL) FG_WRAPPED_RESULT_AS(FG_STRINGIZE(CALL), CALL)
#endif
// An expression: FG_OK, or the status the wrapped-call rule gives for the failure.
#define FG_WRAPPED_RESULT_AS(TEXT, CALL) \
  (SpyProcCall(TEXT, __LINE__), FinishWrappedCall(TEXT, (CALL), __LINE__))
// A statement: a failure returns that status from the enclosing function.
#define FG_WRAPPED_AS(TEXT, CALL)                                              \
  do {                                                                         \
    const int32_t fg_call_status_ = FG_WRAPPED_RESULT_AS(TEXT, CALL);          \
    if (fg_call_status_ != FG_OK) return fg_call_status_;                      \
  } while (0)

// Ends the instance's pending acquisition: aborts it, clears acquiring and counts the images it
// took that no grab took. A camera that has nothing acquiring (its single scan already ended, its
// run stopped by itself) answers the abort with ATM_IDLE; that counts as a successful abort, and
// ATM_SUCCESS is returned for it.
uint32_t EndAcquisition(InstanceInfo *currInst);
// The pending acquisition is over, whatever the abort (answer abort_code) did: acquiring is
// cleared and the images no grab took are counted. A single scan the camera had completed
// (ATM_IDLE) held one image; a run's images are asked of the camera.
void AcquisitionEnded(InstanceInfo *currInst, uint32_t abort_code);
// Ends the instance's pending acquisition, if any, before the camera is given a setting; the
// abort's answer is not examined.
void EndPendingAcquisition(InstanceInfo *currInst);

// A camera may go on reporting acquiring for a while after its last frame or after an abort.
// With no acquisition of the plug-in pending, a start, preparation or setting refused with
// ATM_ACQUIRING is tried again every millisecond for at most 50 ms; while one is pending the
// answer stands.
class IdleRetryInfo {
 public:
  IdleRetryInfo();
  // Sleeps a millisecond; false, without sleeping, once the 50 ms have passed.
  bool Pause() const;

 private:
  std::chrono::steady_clock::time_point limit_;
};
template <typename Call>
uint32_t WhenCameraIdle(const InstanceInfo *currInst, Call call) {
  uint32_t code = call();
  if (code != ATM_ACQUIRING || currInst->acquiring) return code;
  const IdleRetryInfo retry;
  while (code == ATM_ACQUIRING && retry.Pause()) code = call();
  return code;
}

// Callbacks of the class record, by unit.
FGInstance **FGOpenRequest(Vproc proc_id, FGInstance *fginst);
int32_t FGNoOp(Vproc proc_id, FGInstance *fginst, void *, void *, void *, int32_t);
int32_t FGZeroCount(Vproc proc_id, FGInstance *fginst, void *, void *, void *, int32_t *count);

int32_t FGOpen(Vproc proc_id, FGInstance *fginst);
int32_t FGClose(Vproc proc_id, FGInstance *fginst);

int32_t FGGrab(Vproc proc_id, FGInstance *fginst, Vimage *image, int32_t *num_image);
int32_t FGGrabStartAsync(Vproc proc_id, FGInstance *fginst, double max_delay);
int32_t FGGrabAsync(Vproc proc_id, FGInstance *fginst, double max_delay, Vimage *image,
                    int32_t *num_image);
int32_t FGGrabExtended(Vproc proc_id, FGInstance *fginst, void *, void *, void *, void *,
                       int32_t *);
int32_t FGGrabExtendedAsync(Vproc proc_id, FGInstance *fginst, double max_delay, void *, void *,
                            void *, void *, int32_t *);

// Acquisition helpers shared with run till abort.
void DeriveTimeout(InstanceInfo *currInst);
int64_t MillisSince(const ClockTimeInfo &start);

// Run till abort (Streaming.cpp). GrabStreamImg is GrabImg in that mode; StartStream starts a
// run (an SDK code); CloseRun counts the images of a run that has ended, once the camera has
// stopped; FramesAcquired reads the camera's count since the open.
int32_t GrabStreamImg(FGInstance *fginst, int32_t *readBuffer);
uint32_t StartStream(InstanceInfo *currInst);
void CloseRun(InstanceInfo *currInst);
uint32_t FramesAcquired(const InstanceInfo *currInst, int64_t *count);
uint32_t ReadKineticCycle(const InstanceInfo *currInst, float *seconds);

// With camera_timestamps on, reads the camera's time of the frame just delivered: image
// `image` of its acquisition, counted from 1 (CameraFacts.cpp).
void RecordCameraTime(InstanceInfo *currInst, int64_t image);

int32_t FGSetParam(Vproc proc_id, FGInstance *fginst, const char *name, Vcpar *value);
int32_t FGGetParam(Vproc proc_id, FGInstance *fginst, const char *name, Vcpar *values,
                   int32_t *num_values);
int32_t FGInfo(Vproc proc_id, int32_t query, const char **info, Vcpar **values,
               int32_t *num_values);

// Host-call texts spell a null pointer as the C headers do. Units that trace calls with NULL
// include this header after every system header.
#undef NULL
#define NULL ((void *)0)

#endif  // EMCCDGRAB_HOST_BINDING_H
