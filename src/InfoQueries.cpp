// FGInfo: information queries of the interface class; they need no open camera.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "HostBinding.h"

namespace {

constexpr int32_t FG_PARAM_NUM = 38;
constexpr int32_t FG_PARAM_RO_NUM = 12;
constexpr int32_t FG_PARAM_WO_NUM = 3;

// The additional parameters; FGGetParam also answers binning, which is not listed. Names added
// later come after the first 31, whose order hosts rely on.
constexpr const char *kParamNames[FG_PARAM_NUM] = {
    "ad_channel", "bits_per_channel", "baseline_clamp", "cooler", "do_abort_grab",
    "do_force_trigger", "do_prepare_acquisition", "em_advanced", "em_gain", "em_gain_mode",
    "exposure", "frame_transfer", "grab_timeout", "horizontal_binning", "num_ad_channels",
    "num_hs_speeds", "num_vs_speeds", "preamp_gain", "revision", "hs_speed",
    "vs_speed", "shutter_closetime", "shutter_mode", "shutter_opentime", "shutter_ttl",
    "start_async_after_grab_async", "target_temperature", "temperature", "temperature_status",
    "trigger_source", "vertical_binning", "acquisition_mode", "frames_acquired",
    "frames_delivered", "frames_skipped", "frames_lost", "frame_index", "kinetic_cycle"};
constexpr const char *kReadOnlyNames[FG_PARAM_RO_NUM] = {
    "num_ad_channels", "num_hs_speeds", "num_vs_speeds", "revision", "temperature",
    "temperature_status", "frames_acquired", "frames_delivered", "frames_skipped", "frames_lost",
    "frame_index", "kinetic_cycle"};
constexpr const char *kWriteOnlyNames[FG_PARAM_WO_NUM] = {"do_abort_grab", "do_force_trigger",
                                                          "do_prepare_acquisition"};
constexpr const char *kRevision[] = {FG_REVISION};
constexpr const char *kExternalTriggerValues[] = {"true", "false"};
constexpr const char *kDeviceValues[] = {"0", "1", "2", "3"};
constexpr int32_t kResolutionValues[] = {1, 2, 4};

// A constant value list: strings, or integers where strings is null.
struct ValueListInfo {
  const char *const *strings;
  const int32_t *integers;
  int32_t count;
};

constexpr ValueListInfo kParamList{kParamNames, nullptr, FG_PARAM_NUM};
constexpr ValueListInfo kReadOnlyList{kReadOnlyNames, nullptr, FG_PARAM_RO_NUM};
constexpr ValueListInfo kWriteOnlyList{kWriteOnlyNames, nullptr, FG_PARAM_WO_NUM};
constexpr ValueListInfo kRevisionList{kRevision, nullptr, 1};
constexpr ValueListInfo kExternalTriggerList{kExternalTriggerValues, nullptr, 2};
constexpr ValueListInfo kDeviceList{kDeviceValues, nullptr, 4};
constexpr ValueListInfo kResolutionList{nullptr, kResolutionValues, 3};

struct InfoQueryInfo {
  int32_t query;
  const char *info;
  int32_t (*answer)(Vproc proc_id, const InfoQueryInfo &row, Vcpar **values, int32_t *numValues);
  const ValueListInfo *list;
};

// A list of exactly num elements from the host allocator; the host frees it. On failure the
// wrapped-call rule gives the status and the host's list pointer stays as it was.
int32_t AllocateList(Vproc proc_id, int32_t num, Vcpar **out) {
  Vcpar *list = nullptr;
  FG_WRAPPED(VAlloc (proc_id,(size_t)(num*sizeof(Vcpar)),&list));
  *out = list;
  return FG_OK;
}

Vcpar StringPar(const char *s) {
  Vcpar v{};
  v.value.s = s;
  v.type = VPAR_STRING;
  return v;
}

Vcpar IntegerPar(int32_t i) {
  Vcpar v{};
  v.value.i = i;
  v.type = VPAR_INT;
  return v;
}

int32_t AnswerNoList(Vproc, const InfoQueryInfo &, Vcpar **values, int32_t *) {
  *values = nullptr;
  return FG_OK;
}

int32_t AnswerList(Vproc proc_id, const InfoQueryInfo &row, Vcpar **values,
                   int32_t *numValues) {
  const ValueListInfo &list = *row.list;
  Vcpar *elements = nullptr;
  const int32_t status = AllocateList(proc_id, list.count, &elements);
  if (status != FG_OK) return status;
  for (int32_t i = 0; i < list.count; ++i) {
    elements[i] = list.strings != nullptr ? StringPar(list.strings[i])
                                          : IntegerPar(list.integers[i]);
  }
  *values = elements;
  *numValues = list.count;
  return FG_OK;
}

// The host builds the defaults from the class record FGInit filled.
int32_t AnswerDefaults(Vproc proc_id, const InfoQueryInfo &, Vcpar **values,
                       int32_t *numValues) {
  FGClass *fgClass = fg_class;
  FG_WRAPPED(VFgGetDefaults(proc_id,fgClass,values,numValues));
  return FG_OK;
}

// The count is used as the SDK reports it, without looking at the call's code; a call that
// fails without reporting a count leaves it 0, so no list is given. board_names has room for
// the first FG_MAX_INSTANCES cameras.
int32_t AnswerCameras(Vproc proc_id, const InfoQueryInfo &, Vcpar **values,
                      int32_t *numValues) {
  int32_t num_cameras = 0;
  GetAvailableCameras(&num_cameras);
  if (num_cameras <= 0) {
    *values = nullptr;
    return FG_OK;
  }
  if (num_cameras > FG_MAX_INSTANCES) num_cameras = FG_MAX_INSTANCES;
  Vcpar *elements = nullptr;
  const int32_t status = AllocateList(proc_id, num_cameras, &elements);
  if (status != FG_OK) return status;
  for (int32_t i = 0; i < num_cameras; ++i) {
    snprintf(board_names[i], FG_TEXT_LEN, "device:%d", static_cast<int>(i));
    elements[i] = StringPar(board_names[i]);
  }
  *values = elements;
  *numValues = num_cameras;
  return FG_OK;
}

constexpr InfoQueryInfo kQueries[] = {
    {0, "Value list for port parameter.", AnswerNoList, nullptr},
    {1, "Name of the camera description file or 'default'.", AnswerNoList, nullptr},
    {2, "Velmora Andor image acquisition interface.", AnswerNoList, nullptr},
    {3, "Default values (as used for open_framegrabber).", AnswerDefaults, nullptr},
    {4, "Additional parameters for this image acquisition interface.", AnswerList, &kParamList},
    {5, "Info about installed Andor USB cameras.", AnswerCameras, nullptr},
    {6, "Current interface revision.", AnswerList, &kRevisionList},
    {8, "Value list for field parameter.", AnswerNoList, nullptr},
    {9, "Value list for bits per channel parameter.", AnswerNoList, nullptr},
    {10, "Value list for color space parameter.", AnswerNoList, nullptr},
    {11, "Value list for external trigger parameter.", AnswerList, &kExternalTriggerList},
    {12, "Value list for device parameter.", AnswerList, &kDeviceList},
    {13, "Additional read-only parameters for this interface.", AnswerList, &kReadOnlyList},
    {14, "Additional write-only parameters for this interface.", AnswerList, &kWriteOnlyList},
    {19, "Value list for horizontal resolution.", AnswerList, &kResolutionList},
    {20, "Value list for vertical resolution.", AnswerList, &kResolutionList},
    {23, "Unused.", AnswerNoList, nullptr},
};

constexpr InfoQueryInfo kUnsupportedQuery{-1, "Unsupported query!", AnswerNoList, nullptr};

const InfoQueryInfo &FindQuery(int32_t query) {
  for (const InfoQueryInfo &row : kQueries) {
    if (row.query == query) return row;
  }
  return kUnsupportedQuery;
}

}  // namespace

// Slot 9. The info text is set for every code; values and numValues receive the list, which the
// host owns, or null and 0.
int32_t FGInfo(Vproc proc_id, int32_t query, const char **info, Vcpar **values,
               int32_t *numValues) {
  *numValues = 0;
  const InfoQueryInfo &row = FindQuery(query);
  *info = row.info;
  return row.answer(proc_id, row, values, numValues);
}
