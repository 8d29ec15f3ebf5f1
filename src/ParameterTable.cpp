// The parameter table: every name FGSetParam and FGGetParam know, with how each is set and read
// and where the info queries list it.
#include <iterator>

#include "HostBinding.h"
#include "ParameterTables.h"

namespace {

using I = InstanceInfo;
using P = FGOpenParams;
using S = StreamInfo;

constexpr const char kAbortGrabDescription[] = "Aborts the current grab";
constexpr const char kGrabTimeoutDescription[] =
    "Specifies the desired time-out for aborting a pending grab in milliseconds";
constexpr const char kStartAsyncDescription[] =
    "Specifies if at the end of 'grab_image_async' a new async grab command is called "
    "automatically";

constexpr uint8_t kListedReadOnly = kListed | kReadOnly;
constexpr uint8_t kListedWriteOnly = kListed | kWriteOnly;

// The listed names come first, in the order the info queries give them: hosts rely on the order
// of the first 31. bits_per_channel is listed but neither set nor read here; binning, the image
// part, set_baseline_clamp, the value lists and the descriptions are known but not listed.
// An available_ name is a synonym of the _values name before it. The shutter level and mode also
// take an integer; the dispatcher accepts only their words' codes.
constexpr ParamInfo kParams[] = {
    // name                                      value                                          {types,          wrong,  check,                  action,                  result,           pending}  read                     flags
    {"ad_channel",                               {&I::ad_channel},                              {kInt,           kType,  CheckChannel,           SelectChannel,           kActionStatus,    kCheck},  AnswerInteger,           kListed},
    {"bits_per_channel",                         {},                                            kNotSet,                                                                                              kNotRead,                kListed},
    {"baseline_clamp",                           {&I::baseline_clamp, kBaselineClampWords},     {kString,        kType,  kNoCheck,               Switch,                  kActionStatus,    kAction}, AnswerWord,              kListed},
    {"cooler",                                   {&I::cooler, kOnOffWords},                     {kString,        kType,  kNoCheck,               Switch,                  kActionStatus,    kAction}, AnswerWord,              kListed},
    {"do_abort_grab",                            {},                                            {kAnyType,       kType,  kNoCheck,               AbortGrab,               kActionStatus,    kKeeps},  kNotRead,                kListedWriteOnly},
    {"do_force_trigger",                         {},                                            {kInt,           kType,  kNoCheck,               ForceTrigger,            kActionStatus,    kKeeps},  kNotRead,                kListedWriteOnly},
    {"do_prepare_acquisition",                   {},                                            {kAnyType,       kType,  kNoCheck,               kNoAction,               kReapplyGeometry, kAction}, kNotRead,                kListedWriteOnly},
    {"em_advanced",                              {&I::em_advanced, kOnOffWords},                {kString,        kType,  kNoCheck,               Switch,                  kActionStatus,    kAction}, AnswerWord,              kListed},
    {"em_gain",                                  {&I::em_gain},                                 {kInt,           kType,  CheckEmGain,            SetEmGain,               kActionStatus,    kCheck},  AnswerInteger,           kListed},
    {"em_gain_mode",                             {&I::em_gain_mode, kEmGainModeWords},          {kString,        kType,  kNoCheck,               SetEmGainModeWord,       kActionStatus,    kAction}, AnswerWord,              kListed},
    {"exposure",                                 {},                                            {kReal | kInt,   kValue, kNoCheck,               SetExposure,             kActionStatus,    kAction}, AnswerExposure,          kListed},
    {"frame_transfer",                           {&I::frame_transfer, kOnOffWords},             {kString,        kType,  kNoCheck,               SetFrameTransfer,        kActionStatus,    kAction}, AnswerWord,              kListed},
    {"grab_timeout",                             {&I::grab_timeout},                            {kInt,           kType,  kNoCheck,               SetGrabTimeout,          kActionStatus,    kKeeps},  AnswerInteger,           kListed},
    {"horizontal_binning",                       {&I::horizontal_binning},                      {kInt,           kType,  CheckFactor,            SetHorizontalBinning,    kReapplyGeometry, kAction}, AnswerInteger,           kListed},
    {"num_ad_channels",                          {},                                            kNotSet,                                                                                              AnswerChannelCount,      kListedReadOnly},
    {"num_hs_speeds",                            {kHorizontalSpeeds},                           kNotSet,                                                                                              AnswerListCount,         kListedReadOnly},
    {"num_vs_speeds",                            {kVerticalSpeeds},                             kNotSet,                                                                                              AnswerListCount,         kListedReadOnly},
    {"preamp_gain",                              {},                                            {kReal,          kValue, CountGains,             SetPreAmpGainByValue,    kActionStatus,    kCheck},  AnswerPreAmpGain,        kListed},
    {"revision",                                 {FG_REVISION},                                 kNotSet,                                                                                              AnswerText,              kListedReadOnly},
    {"hs_speed",                                 {kHorizontalSpeeds, &I::hs_speed_index},       {kReal,          kType,  CheckSpeed,             SelectSpeed,             kActionStatus,    kCheck},  AnswerListElement,       kListed},
    {"vs_speed",                                 {kVerticalSpeeds, &I::vs_speed_index},         {kReal,          kType,  CheckSpeed,             SelectSpeed,             kActionStatus,    kCheck},  AnswerListElement,       kListed},
    {"shutter_closetime",                        {&I::shutter_closetime},                       {kInt,           kType,  CheckNotNegative,       SetShutterTime,          kActionStatus,    kAction}, AnswerInteger,           kListed},
    {"shutter_mode",                             {&I::shutter_mode, kShutterModeWords},         {kString | kInt, kType,  kNoCheck,               SetShutterWord,          kActionStatus,    kAction}, AnswerWord,              kListed},
    {"shutter_opentime",                         {&I::shutter_opentime},                        {kInt,           kType,  CheckNotNegative,       SetShutterTime,          kActionStatus,    kAction}, AnswerInteger,           kListed},
    {"shutter_ttl",                              {&I::shutter_ttl, kShutterTtlWords},           {kString | kInt, kType,  kNoCheck,               SetShutterWord,          kActionStatus,    kAction}, AnswerWord,              kListed},
    {"start_async_after_grab_async",             {kStartAsyncWords},                            {kString,        kType,  kNoCheck,               SetStartAsync,           kActionStatus,    kKeeps},  AnswerStartAsync,        kListed},
    {"target_temperature",                       {&I::target_temperature},                      {kInt | kReal,   kType,  CheckTargetTemperature, SetTargetTemperature,    kActionStatus,    kCheck},  AnswerInteger,           kListed},
    {"temperature",                              {},                                            kNotSet,                                                                                              AnswerTemperature,       kListedReadOnly},
    {"temperature_status",                       {},                                            kNotSet,                                                                                              AnswerTemperatureStatus, kListedReadOnly},
    {"trigger_source",                           {&I::trigger_source, kTriggerSourceWords},     {kString,        kType,  CheckTriggerSource,     SetTriggerSource,        kActionStatus,    kAction}, AnswerWord,              kListed},
    {"vertical_binning",                         {&I::vertical_binning},                        {kInt,           kType,  CheckFactor,            SetVerticalBinning,      kReapplyGeometry, kAction}, AnswerInteger,           kListed},
    {"acquisition_mode",                         {&I::acquisition_mode, kAcquisitionModeWords}, {kString,        kType,  kNoCheck,               SetAcquisitionModeParam, kReapplyGeometry, kAction}, AnswerWord,              kListed},
    {"frames_acquired",                          {},                                            kNotSet,                                                                                              AnswerFramesAcquired,    kListedReadOnly},
    {"frames_delivered",                         {&S::delivered},                               kNotSet,                                                                                              AnswerCount,             kListedReadOnly},
    {"frames_skipped",                           {&S::skipped},                                 kNotSet,                                                                                              AnswerCount,             kListedReadOnly},
    {"frames_lost",                              {&S::lost},                                    kNotSet,                                                                                              AnswerCount,             kListedReadOnly},
    {"frame_index",                              {&S::frame_index},                             kNotSet,                                                                                              AnswerCount,             kListedReadOnly},
    {"kinetic_cycle",                            {},                                            kNotSet,                                                                                              AnswerKineticCycle,      kListedReadOnly},
    {"frame_period",                             {},                                            {kInt | kReal,   kType,  CheckFramePeriod,       SetFramePeriod,          kActionStatus,    kAction}, AnswerKineticCycle,      kListed},
    {"camera_model",                             {kCameraModelFact},                            kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"camera_serial",                            {kCameraSerialFact},                           kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"camera_type",                              {kCameraTypeFact},                             kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"pixel_width",                              {kPixelWidthFact},                             kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"pixel_height",                             {kPixelHeightFact},                            kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"readout_time",                             {kReadoutTimeFact},                            kNotSet,                                                                                              AnswerCameraFact,        kListedReadOnly},
    {"camera_timestamps",                        {&I::camera_timestamps, kOnOffWords},          {kString,        kType,  CheckCameraTimestamps,  SetCameraTimestamps,     kActionStatus,    kAction}, AnswerWord,              kListed},
    {"frame_time",                               {},                                            kNotSet,                                                                                              AnswerFrameTime,         kListedReadOnly},
    {"acquisition_start",                        {},                                            kNotSet,                                                                                              AnswerAcquisitionStart,  kListedReadOnly},
    {"crop_mode",                                {&I::crop_mode, kOnOffWords},                  {kString,        kType,  kNoCheck,               SetCropMode,             kReapplyGeometry, kAction}, AnswerWord,              kListed},
    {"fast_external_trigger",                    {&I::fast_external_trigger, kOnOffWords},      {kString,        kType,  CheckFastTrigger,       SetFastExternalTrigger,  kActionStatus,    kAction}, AnswerWord,              kListed},
    {"number_kinetics",                          {&I::number_kinetics},                         {kInt,           kType,  CheckNumberKinetics,    SetNumberKineticsParam,  kReapplyGeometry, kAction}, AnswerInteger,           kListed},
    {"number_accumulations",                     {&I::number_accumulations},                    {kInt,           kType,  CheckAccumulations,     SetAccumulations,        kReapplyGeometry, kAction}, AnswerInteger,           kListed},
    {"accumulation_cycle",                       {},                                            {kInt | kReal,   kType,  CheckCycleSeconds,      SetAccumulationCycle,    kReapplyGeometry, kAction}, AnswerAccumulationCycle, kListed},
    {"binning",                                  {&I::binning},                                 {kInt,           kType,  CheckFactor,            SetJointBinning,         kReapplyGeometry, kAction}, AnswerInteger,           kUnlisted},
    {"image_width",                              {&P::image_width},                             {kInt,           kType,  CheckPart,              SetPart,                 kReapplyGeometry, kAction}, kNotRead,                kUnlisted},
    {"image_height",                             {&P::image_height},                            {kInt,           kType,  CheckPart,              SetPart,                 kReapplyGeometry, kAction}, kNotRead,                kUnlisted},
    {"start_column",                             {&P::start_column},                            {kInt,           kType,  CheckPart,              SetPart,                 kReapplyGeometry, kAction}, kNotRead,                kUnlisted},
    {"start_row",                                {&P::start_row},                               {kInt,           kType,  CheckPart,              SetPart,                 kReapplyGeometry, kAction}, kNotRead,                kUnlisted},
    {"set_baseline_clamp",                       {&I::baseline_clamp, kBaselineClampWords},     {kString,        kType,  kNoCheck,               Switch,                  kActionStatus,    kAction}, kNotRead,                kUnlisted},
    {"cooler_values",                            {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"em_advanced_values",                       {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"frame_transfer_values",                    {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"baseline_clamp_values",                    {kBaselineClampWords},                         kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"start_async_after_grab_async_values",      {kStartAsyncWords},                            kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"shutter_ttl_values",                       {kShutterTtlWords},                            kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"shutter_mode_values",                      {kShutterModeWords},                           kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"trigger_source_values",                    {kTriggerSourceWords},                         kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"em_gain_mode_values",                      {kEmGainModeWords},                            kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"crop_mode_values",                         {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"fast_external_trigger_values",             {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"acquisition_mode_values",                  {kAcquisitionModeWords},                       kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"camera_timestamps_values",                 {kOnOffWords},                                 kNotSet,                                                                                              AnswerWordList,          kUnlisted},
    {"do_abort_grab_values",                     {},                                            kNotSet,                                                                                              AnswerActionValues,      kUnlisted},
    {"do_force_trigger_values",                  {},                                            kNotSet,                                                                                              AnswerActionValues,      kUnlisted},
    {"do_prepare_acquisition_values",            {},                                            kNotSet,                                                                                              AnswerActionValues,      kUnlisted},
    {"ad_channel_values",                        {},                                            kNotSet,                                                                                              AnswerChannelList,       kUnlisted},
    {"available_ad_channels",                    {},                                            kNotSet,                                                                                              AnswerChannelList,       kUnlisted},
    {"hs_speed_values",                          {kHorizontalSpeeds},                           kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"available_hs_speeds",                      {kHorizontalSpeeds},                           kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"vs_speed_values",                          {kVerticalSpeeds},                             kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"available_vs_speeds",                      {kVerticalSpeeds},                             kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"preamp_gain_values",                       {kPreAmpGains},                                kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"available_preamp_gains",                   {kPreAmpGains},                                kNotSet,                                                                                              AnswerCameraList,        kUnlisted},
    {"do_abort_grab_description",                {kAbortGrabDescription},                       kNotSet,                                                                                              AnswerText,              kUnlisted},
    {"grab_timeout_description",                 {kGrabTimeoutDescription},                     kNotSet,                                                                                              AnswerText,              kUnlisted},
    {"start_async_after_grab_async_description", {kStartAsyncDescription},                      kNotSet,                                                                                              AnswerText,              kUnlisted},
};

}  // namespace

ParamRowsInfo ParamRows() { return {std::begin(kParams), std::end(kParams)}; }

const ParamInfo *FindParam(const char *name) { return FindByName(kParams, name); }
