// The SDK functions of the simulated ATMCD32D: each logs its call, takes faults and the common
// refusals, and hands the rest to the camera model. They are made from the rows of
// ATMCD_FUNCTIONS: every one forwards its arguments to the camera's operation of the same name.
//
// Log entries are "Name(in-arguments)": integers in decimal, reals with %g, out pointers and
// buffers left out. Initialize logs its directory in double quotes, except the empty (or null)
// directory the plug-in always passes, which logs as "Initialize()".
//
// Answers every function shares, in this order: an injected fault (nothing changes, no out value
// is written); ATM_NOT_INITIALIZED before Initialize (the functions marked in ATMCD_FUNCTIONS);
// ATM_ACQUIRING from the setters marked there while an acquisition exposes or waits for its
// trigger; for a null out pointer or a value outside what the model accepts, the code of the
// argument's position, checked in their order: ATM_INVALID_FIRST_ARGUMENT (20066) to
// ATM_INVALID_SIXTH_ARGUMENT (20077). A region that is not whole bins is its binning's fault.
//
// Answers as the SDK documents them:
// - AbortAcquisition: ATM_SUCCESS while an acquisition exposes or waits for its trigger;
//   ATM_IDLE otherwise, also for a single scan that completed and was never fetched.
// - WaitForAcquisition*: every completed acquisition sets one event, which stays set until one
//   wait takes it (ATM_SUCCESS at once). Without an event WaitForAcquisitionTimeOut waits its
//   whole time-out, then ATM_NO_NEW_DATA, and WaitForAcquisition waits for an event without
//   limit. CancelWait, AbortAcquisition and ShutDown end the waits then in progress with
//   ATM_NO_NEW_DATA; CancelWait is the one call meant for another thread.
// - StartAcquisition discards an event no wait took, and StartAcquisition and
//   PrepareAcquisition answer ATM_ACQUIRING for the model's idle_lag_ms after each frame (on a
//   running clock), as some USB cameras do.
// - The setters and readers marked in ATMCD_FUNCTIONS answer ATM_ACQUIRING while an
//   acquisition exposes or waits for its trigger; GetTemperature then writes no temperature,
//   except on a model that reads its temperature while acquiring (temperature_during_acquisition).
// - GetMostRecentImage16 checks the pixel count against the frame's region (the programmed one
//   before any frame): ATM_INVALID_SIZE (20067, second argument); then ATM_NO_NEW_DATA until
//   the acquisition started last has completed. A frame can be fetched any number of times.
// - A trigger mode the model lacks: ATM_INVALID_FIRST_ARGUMENT from IsTriggerModeAvailable and
//   SetTriggerMode. SendSoftwareTrigger: ATM_INVALID_MODE outside software trigger mode,
//   ATM_IDLE with nothing acquiring, ATM_ERROR_ACK while the exposure runs, and ATM_INVALID_MODE
//   outside run till abort (so every single scan's trigger is refused).
// - SetBaselineClamp on a camera without a clamp: ATM_NOT_SUPPORTED; SetEMAdvanced on a camera
//   or driver without it: ATM_NOT_AVAILABLE. Frame transfer is accepted in single scan and
//   leaves its cycle as it is.
// - SetAcquisitionMode refuses fast kinetics, which is not simulated (ATM_INVALID_FIRST_ARGUMENT,
//   as for a mode the camera lacks), and accumulate and the kinetic series on a model without
//   them (model keys accumulate and kinetic_series); their counts and cycle times are kept.
// - Accumulate takes SetNumberAccumulations exposures an accumulation cycle apart (0 or a
//   shorter cycle: the fastest, the single scan's cycle, overlapped with frame transfer) and
//   sums them into one image, each exposure with its own noise and offset, clipped to the bit
//   depth; then it is idle as after a single scan (one image, one event). GetAcquisitionTimings
//   gives the cycle used as its accumulate time and the whole scan as its kinetic time; an
//   external trigger starts the first exposure only.
// - A kinetic series runs as run till abort does (cycle, circular buffer, fetches by number)
//   for SetNumberKinetics images, then the camera is idle by itself: GetStatus ATM_IDLE, a wait
//   once the last image's event is taken runs to its time-out, AbortAcquisition ATM_IDLE; the
//   images stay in the buffer until the next start.
// - SetReadMode refuses a read mode the model lacks (model key read_modes).
// - Read modes other than image (Tracks.cpp): one row of the sensor's full width per track,
//   each pixel its column summed over the track's rows (clipped to the bit depth); SetImage's
//   region and binning do not apply. A single track is its centre row, height / 2 rows below
//   and the rest above; multi tracks are spread with equal gaps, the block centred and moved by
//   the offset; random tracks must ascend without overlap. Tracks are taken at the start.
// - Camera handles (SimHandles.cpp): handle 100 + index for every camera GetAvailableCameras
//   counts, all of them the one simulated camera; an index or handle outside them:
//   ATM_INVALID_FIRST_ARGUMENT. The waits by handle are the waits of the current camera.
// - GetNumberAmp: 2 on a camera with EM gain (0 electron multiplying, 1 conventional, which
//   bypasses the EM register), else 1; each amplifier has the channel's speed list. Every
//   pre-amplifier gain is available everywhere. The fastest recommended vertical speed is the
//   one set at Initialize. GetTemperatureF has the cooling's fraction of a degree.
//   GetAcquisitionProgress: images completed since the start for both counts (one exposure
//   each). FreeInternalMemory: the last frame and the circular buffer's images are gone.
// - Run till abort (StreamRun.cpp): images numbered from 1 at each start, one cycle apart
//   under the internal trigger (at the external line's next pulse a cycle after the last start,
//   one per SendSoftwareTrigger); the circular buffer holds the model's circular_buffer_bytes
//   of images of the present size (GetSizeOfCircularBuffer). Completed images reach the
//   computer (GetNumberNewImages, GetTotalNumberImagesAcquired, the fetches) in transfers of
//   SetDMAParameters' images or seconds, one event each; images still waiting for their transfer
//   at an abort are never delivered nor counted. On the instant clock every image is delivered
//   as it completes. One wait takes the event of every transfer since the last wait.
//   GetImages16 and GetOldestImage16 mark every image up to the one copied as retrieved;
//   GetMostRecentImage16 copies the newest and marks nothing. GetImages16: ATM_GENERAL_ERROR
//   ("the series is out of range") when an image of the range is overwritten or not yet
//   delivered (or first > last), ATM_INVALID_THIRD_ARGUMENT for a null buffer,
//   ATM_INVALID_FOURTH_ARGUMENT for a size that is not the range's pixel count. A
//   SendSoftwareTrigger within a cycle of the last: ATM_ERROR_ACK. On the instant clock a wait
//   that finds no new image completes one (unless the camera waits for a trigger).
// - A run that stops by itself (SimStopRun): GetStatus reports its code until the next start or
//   abort; the abort answers ATM_IDLE; waits run to their time-out (WaitForAcquisition until
//   CancelWait); the images acquired stay readable.
// - For the model's abort_settle_ms after an abort that stopped an acquisition (on a running
//   clock), GetStatus reports ATM_ACQUIRING and the calls refused while acquiring, and
//   StartAcquisition, answer ATM_ACQUIRING. With mode_resets_exposure, SetAcquisitionMode to
//   another mode sets the exposure back to the model's default.
// - Without frame transfer (and in single scan) each internally timed exposure follows the
//   sensor's clean (GetKeepCleanTime), part of the kinetic cycle. External trigger pulses within
//   the model's external_arm_ms after a start are missed. On a model without
//   software_trigger_with_frame_transfer, IsTriggerModeAvailable and SetTriggerMode answer
//   ATM_INVALID_FIRST_ARGUMENT for mode 10 while frame transfer is on, and SendSoftwareTrigger
//   ATM_INVALID_MODE when frame transfer came on after the mode.
// - SetIsolatedCropMode: ATM_NOT_SUPPORTED for switching it on in a model without crop mode;
//   the position's code for a crop outside the sensor or not whole bins. The crop (rows and
//   columns from the readout corner) is all the camera reads out while frame transfer is on;
//   without frame transfer it is kept and has no effect. With SetFastExtTrigger(1) the cycle
//   under the external and external exposure triggers has no clean before each exposure.
// - Trigger modes 6 (external start: the line's first pulse after the start begins the run,
//   which then keeps the camera's own cycle) and 7 (external exposure: each pulse starts an
//   exposure as long as the pulse is wide, SimSetExternalTriggerWidth).
// - Initialize fails with ATM_ERROR when the camera count is 0 or less.
// - GetHeadModel, GetCameraSerialNumber, GetPixelSize answer the model's keys. GetCapabilities
//   answers ATM_INVALID_FIRST_ARGUMENT unless the caller set ulSize to the record's size, and
//   fills the acquisition modes it runs (single scan, run till abort, frame transfer where the
//   model has it), the read modes of the model key read_modes (also for frame transfer), the
//   trigger modes, EM gain settable and its four gain modes, temperature during acquisition and
//   metadata; the other fields are 0.
// - SetMetaData on a model without metadata: ATM_NOT_SUPPORTED, whatever the value. The
//   metadata setting in force at a start decides whether that acquisition's times are recorded.
//   GetMetaDataInfo: ATM_NOT_SUPPORTED without metadata; ATM_NO_NEW_DATA when the current or
//   last acquisition was started with metadata off (or none was since Initialize); image index
//   counted from 1 (a single scan's one image is 1), ATM_INVALID_THIRD_ARGUMENT for an image not
//   acquired or no longer in the circular buffer. The start is the simulated clock's calendar
//   (UTC at the last SimReset plus simulated seconds), the image's time its exposure start.
// - Scene frames are drawn on the camera's own thread during the exposure and readout; a fetch
//   copies the finished frame. Every answer follows the simulated clock alone, but a wait or
//   fetch that finds the clock's frame still being drawn returns only once it is done, whatever
//   its time-out: on the instant clock a scene wait takes the drawing time. In run till abort
//   each image is drawn from the start of its exposure and a fetch copies it (waiting for a
//   drawing still under way); an image the drawing reaches more than a cycle after it completed
//   is drawn as a cheaper frame (SimCheapFrames), so the camera's clock never waits for it.
#include <cstdint>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "ATMCD32D.h"
#include "SimCamera.h"

using atmcd_sim::Camera;
using atmcd_sim::SdkFunction;
using atmcd_sim::SimCamera;

namespace {

using Lock = SimCamera::Lock;

// The part of the camera that answers an SDK function: the camera itself, unless a part's list
// names the function.
template <SdkFunction>
struct Part {
  static SimCamera &Of(SimCamera &camera) { return camera; }
};

#define ATMCD_SIM_READOUT_PART(name)                                                               \
  template <>                                                                                      \
  struct Part<SdkFunction::k##name> {                                                              \
    static atmcd_sim::ReadoutLists &Of(SimCamera &camera) { return camera.Readout(); }             \
  };
ATMCD_SIM_READOUT_FUNCTIONS(ATMCD_SIM_READOUT_PART)
#undef ATMCD_SIM_READOUT_PART

#define ATMCD_SIM_STREAM_PART(name)                                                                \
  template <>                                                                                      \
  struct Part<SdkFunction::k##name> {                                                              \
    static atmcd_sim::StreamRun &Of(SimCamera &camera) { return camera.Stream(); }                 \
  };
ATMCD_SIM_STREAM_FUNCTIONS(ATMCD_SIM_STREAM_PART)
#undef ATMCD_SIM_STREAM_PART

// The part's operation op as a function of the SDK function's arguments; an operation that
// waits gets the call's lock first.
template <typename O, typename... P>
auto Operation(Lock &, O &part, uint32_t (O::*op)(P...)) {
  return [op, &part](P... arguments) { return (part.*op)(arguments...); };
}

template <typename O, typename... P>
auto Operation(Lock &lock, O &part, uint32_t (O::*op)(Lock &, P...)) {
  return [op, &part, &lock](P... arguments) { return (part.*op)(lock, arguments...); };
}

}  // namespace

extern "C" {

// Lock held, call logged, early answers returned, then the camera's operation.
#define ATMCD_SIM_DEFINE(result, name, parameters, arguments, needs_init,                          \
                         refused_while_acquiring)                                                  \
  ATMCD_SIM_EXPORT result name parameters {                                                        \
    Lock lock(Camera().Mutex());                                                                   \
    uint32_t early;                                                                                \
    if (Camera().Enter(SdkFunction::k##name, &early, std::forward_as_tuple arguments)) {           \
      return early;                                                                                \
    }                                                                                              \
    auto &part = Part<SdkFunction::k##name>::Of(Camera());                                         \
    return Operation(lock, part, &std::remove_reference_t<decltype(part)>::name) arguments;        \
  }
ATMCD_FUNCTIONS(ATMCD_SIM_DEFINE)
#undef ATMCD_SIM_DEFINE

}  // extern "C"
