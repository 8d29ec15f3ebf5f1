// The parameter table: every name FGSetParam and FGGetParam know, with how each is set and read
// and where the info queries list it.
#include <cstring>
#include <iterator>

#include "ParameterTable.h"
#include "SlotRecords.h"

namespace {

namespace h = handlers;
using I = InstanceInfo;
using P = FGOpenParams;
using S = StreamInfo;

// Given to Takes in place of its default FG_ERR_PARAM_TYPE, so that FGSetParam answers a wrongly
// typed value of these two rows with the status of a bad value. A string for exposure gives
// FG_ERR_PARAM_VALUE, while a string for hs_speed gives FG_ERR_PARAM_TYPE. preamp_gain takes only
// a real, so an integer gets this status there too; exposure accepts both.
constexpr int32_t kWrongTypeIsValue = FG_ERR_PARAM_VALUE;  // exposure, preamp_gain

// The listed names come first, in the order the info queries give them: hosts rely on the order
// of the first 31. The shutter level and mode also take an integer; the dispatcher accepts only
// their words' codes.
constexpr ParamInfo kParams[] = {
    Number("ad_channel", &I::ad_channel, h::SetAdChannel)
        .CameraCheck(h::CheckAdChannel)
        .Offers(h::AnswerAdChannelList),
    Listed("bits_per_channel"),
    Word("baseline_clamp", {&I::baseline_clamp, kBaselineClampWords}, h::SetBaselineClamp)
        .WithSetName(),
    Word("cooler", {&I::cooler, kOnOffWords}, h::SetCooler),
    Action("do_abort_grab", h::DoAbortGrab).Keeps().Describes("Aborts the current grab"),
    Action("do_force_trigger", h::DoForceTrigger).Takes(kInt).Keeps(),
    Action("do_prepare_acquisition", nullptr).Prepares(),
    Word("em_advanced", {&I::em_advanced, kOnOffWords}, h::SetEmAdvanced),
    Number("em_gain", &I::em_gain, h::SetEmGain).CameraCheck(h::CheckEmGain),
    Word("em_gain_mode", {&I::em_gain_mode, kEmGainModeWords}, h::SetEmGainMode),
    Number("exposure", {}, h::SetExposure)
        .Takes(kReal | kInt, kWrongTypeIsValue)
        .Reads(h::AnswerExposure),
    Word("frame_transfer", {&I::frame_transfer, kOnOffWords}, h::SetFrameTransfer),
    Number("grab_timeout", &I::grab_timeout, h::SetGrabTimeout)
        .Keeps()
        .Describes("Specifies the desired time-out for aborting a pending grab in milliseconds"),
    Number("horizontal_binning", &I::horizontal_binning, h::SetHorizontalBinning)
        .Check(h::CheckFactor)
        .Prepares(),
    ReadOnly("num_ad_channels", h::AnswerNumAdChannels),
    ReadOnly("num_hs_speeds", h::AnswerListCount, kHorizontalSpeeds),
    ReadOnly("num_vs_speeds", h::AnswerListCount, kVerticalSpeeds),
    Number("preamp_gain", kPreAmpGains, h::SetPreAmpGain)
        .Takes(kReal, kWrongTypeIsValue)
        .CameraCheck(h::CheckPreAmpGain)
        .Reads(h::AnswerPreAmpGain)
        .Offers(h::AnswerCameraList),
    ReadOnly("revision", h::AnswerText, FG_REVISION),
    Number("hs_speed", {kHorizontalSpeeds, &I::hs_speed_index}, h::SetShiftSpeed)
        .Takes(kReal)
        .CameraCheck(h::CheckShiftSpeed)
        .Reads(h::AnswerListElement)
        .Offers(h::AnswerCameraList),
    Number("vs_speed", {kVerticalSpeeds, &I::vs_speed_index}, h::SetShiftSpeed)
        .Takes(kReal)
        .CameraCheck(h::CheckShiftSpeed)
        .Reads(h::AnswerListElement)
        .Offers(h::AnswerCameraList),
    Number("shutter_closetime", &I::shutter_closetime, h::SetShutterTime)
        .Check(h::CheckShutterTime),
    Word("shutter_mode", {&I::shutter_mode, kShutterModeWords}, h::SetShutterMode)
        .Takes(kString | kInt),
    Number("shutter_opentime", &I::shutter_opentime, h::SetShutterTime)
        .Check(h::CheckShutterTime),
    Word("shutter_ttl", {&I::shutter_ttl, kShutterTtlWords}, h::SetShutterTtl)
        .Takes(kString | kInt),
    Word("start_async_after_grab_async", kStartAsyncWords, h::SetStartAsyncAfterGrabAsync)
        .Keeps()
        .Reads(h::AnswerStartAsyncAfterGrabAsync)
        .Describes("Specifies if at the end of 'grab_image_async' a new async grab command is "
                   "called automatically"),
    Number("target_temperature", &I::target_temperature, h::SetTargetTemperature)
        .Takes(kInt | kReal)
        .CameraCheck(h::CheckTargetTemperature),
    ReadOnly("temperature", h::AnswerTemperature),
    ReadOnly("temperature_status", h::AnswerTemperatureStatus),
    Word("trigger_source", {&I::trigger_source, kTriggerSourceWords}, h::SetTriggerSource)
        .Check(h::CheckTriggerSource),
    Number("vertical_binning", &I::vertical_binning, h::SetVerticalBinning)
        .Check(h::CheckFactor)
        .Prepares(),
    Word("acquisition_mode", {&I::acquisition_mode, kAcquisitionModeWords}, h::SetAcquisitionMode)
        .Prepares(),
    ReadOnly("frames_acquired", h::AnswerFramesAcquired),
    ReadOnly("frames_delivered", h::AnswerCount, &S::delivered),
    ReadOnly("frames_skipped", h::AnswerCount, &S::skipped),
    ReadOnly("frames_lost", h::AnswerCount, &S::lost),
    ReadOnly("frame_index", h::AnswerCount, &S::frame_index),
    ReadOnly("kinetic_cycle", h::AnswerKineticCycle),
    Number("frame_period", {}, h::SetFramePeriod)
        .Takes(kInt | kReal)
        .Check(h::CheckFramePeriod)
        .Reads(h::AnswerKineticCycle),
    ReadOnly("camera_model", h::AnswerCameraFact, kCameraModelFact),
    ReadOnly("camera_serial", h::AnswerCameraFact, kCameraSerialFact),
    ReadOnly("camera_type", h::AnswerCameraFact, kCameraTypeFact),
    ReadOnly("pixel_width", h::AnswerCameraFact, kPixelWidthFact),
    ReadOnly("pixel_height", h::AnswerCameraFact, kPixelHeightFact),
    ReadOnly("readout_time", h::AnswerCameraFact, kReadoutTimeFact),
    Word("camera_timestamps", {&I::camera_timestamps, kOnOffWords}, h::SetCameraTimestamps)
        .Check(h::CheckCameraTimestamps),
    ReadOnly("frame_time", h::AnswerFrameTime),
    ReadOnly("acquisition_start", h::AnswerAcquisitionStart),
    Word("crop_mode", {&I::crop_mode, kOnOffWords}, h::SetCropMode).Prepares(),
    Word("fast_external_trigger", {&I::fast_external_trigger, kOnOffWords},
         h::SetFastExternalTrigger)
        .Check(h::CheckFastExternalTrigger),
    Number("number_kinetics", &I::number_kinetics, h::SetNumberKinetics)
        .Check(h::CheckNumberKinetics)
        .Prepares(),
    Number("number_accumulations", &I::number_accumulations, h::SetNumberAccumulations)
        .Check(h::CheckNumberAccumulations)
        .Prepares(),
    Number("accumulation_cycle", {}, h::SetAccumulationCycle)
        .Takes(kInt | kReal)
        .Check(h::CheckAccumulationCycle)
        .Reads(h::AnswerAccumulationCycle)
        .Prepares(),
    Number("binning", &I::binning, h::SetBinning).Check(h::CheckFactor).Prepares().Unlisted(),
    Part("image_width", &P::image_width),
    Part("image_height", &P::image_height),
    Part("start_column", &P::start_column),
    Part("start_row", &P::start_row),
};

// Names are compared without regard to ASCII letter case.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The rest of text after prefix, or null when text does not start with it.
const char *After(const char *text, const char *prefix) {
  // Only prefix bounds the loop. A text that ends sooner stops it as well, because its terminating
  // null differs from the prefix character still expected: "em" against "em_gain" fails at the
  // third character, and nothing past the end of text is read.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (Lower(*text) != Lower(*prefix)) return nullptr;
  }
  // Points into the caller's string, not at a copy, so it lives only as long as that string. When
  // text and prefix have the same length it points at the terminating null, an empty rest and not
  // a failure.
  return text;
}

// Takes the null that After and AfterBoth give for a mismatch, so AnswersFor can nest the calls
// without testing each one. The whole rest has to match: for the row em_gain,
// "em_gain_mode_values" leaves "_mode_values", which is not "_values", and the row is passed over.
bool Is(const char *rest, const char *suffix) {
  return rest != nullptr && EqualsIgnoringCase(rest, suffix);
}

// The rest of text after prefix and then name, or null.
const char *AfterBoth(const char *text, const char *prefix, const char *name) {
  // For "available_hs_speeds" and the row hs_speed this leaves "hs_speeds", and the second step
  // leaves "s" for the caller to compare.
  const char *rest = After(text, prefix);
  // After reads its text at once, so a failed first step must not reach it.
  return rest != nullptr ? After(rest, name) : nullptr;
}

// Which of the names a row answers for besides its own the name is, if any.
bool AnswersFor(const ParamInfo &row, const char *name, ParamAspect *aspect) {
  // Each form counts only if the row's builder or modifiers enabled it. Word and Action rows carry
  // a value list but leave available false, so "cooler_values" is known and "available_coolers" is
  // not; Offers enables both forms. set_synonym is on for baseline_clamp alone. FGSetParam goes on
  // only with kOwnName and kSetName, so setting a list or description name ends in
  // FG_ERR_PARAM_NAME.
  if (row.values != nullptr && Is(After(name, row.name), "_values")) {
    *aspect = kValueList;
  } else if (row.available && Is(AfterBoth(name, "available_", row.name), "s")) {
    *aspect = kValueList;
  } else if (row.description != nullptr && Is(After(name, row.name), "_description")) {
    *aspect = kDescription;
  } else if (row.set_synonym && Is(AfterBoth(name, "set_", row.name), "")) {
    *aspect = kSetName;
  } else {
    // The aspect is left as the caller had it, so it means something only after a true result.
    return false;
  }
  return true;
}

}  // namespace

// The range covers the unlisted rows too, such as binning and the image part, so a caller that
// lists names has to look at each row's flags. The end pointer is one past the last row, and both
// stay valid for the whole run because the table is static.
ParamRowsInfo ParamRows() { return {std::begin(kParams), std::end(kParams)}; }

// A row's own name first: no name a row answers for besides is another row's name.
ParamNameInfo FindParam(const char *name) {
  // This pass covers the whole table before any derived name is tried, so an own name wins
  // wherever its row stands. The name must point to a terminated string, since After reads it from
  // the first character.
  for (const ParamInfo &row : kParams) {
    // The row is handed out by address, and FGSetParam keeps a reference to it in the SetContext
    // for the handlers; that holds because the table is never copied or rebuilt.
    if (EqualsIgnoringCase(row.name, name)) return {&row, kOwnName};
  }
  // The first row that answers wins, in table order. "em_gain_mode_values" is refused by em_gain
  // and found at em_gain_mode.
  for (const ParamInfo &row : kParams) {
    // Only a starting value: AnswersFor overwrites it whenever it returns true.
    ParamAspect aspect = kOwnName;
    if (AnswersFor(row, name, &aspect)) return {&row, aspect};
  }
  // The aspect says kOwnName here although nothing matched, so callers must test row first, as
  // FGSetParam does before it looks at row->set.
  return {nullptr, kOwnName};
}
