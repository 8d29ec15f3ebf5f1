// FGInfo: information queries of the interface class; they need no open camera.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Callbacks.h"
#include "ParameterTable.h"
#include "Values.h"
#include "WrappedCalls.h"

namespace {

constexpr const char *kRevision[] = {FG_REVISION};
constexpr const char *kExternalTriggerValues[] = {"true", "false"};
constexpr const char *kDeviceValues[] = {"0", "1", "2", "3"};
constexpr int32_t kResolutionValues[] = {1, 2, 4};

// A value list of the class: constant strings or integers, or the names of the rows with a flag.
struct ValueListInfo {
  const char *const *strings = nullptr;
  const int32_t *integers = nullptr;
  int32_t count = 0;
  uint8_t names = kUnlisted;

  template <size_t N>
  constexpr ValueListInfo(const char *const (&list)[N])
      : strings(list), count(static_cast<int32_t>(N)) {}
  template <size_t N>
  constexpr ValueListInfo(const int32_t (&list)[N])
      : integers(list), count(static_cast<int32_t>(N)) {}
  constexpr explicit ValueListInfo(ParamFlags flag) : names(flag) {}
};

constexpr ValueListInfo kParamList{kListed};
constexpr ValueListInfo kReadOnlyList{kReadOnly};
constexpr ValueListInfo kWriteOnlyList{kWriteOnly};
constexpr ValueListInfo kRevisionList{kRevision};
constexpr ValueListInfo kExternalTriggerList{kExternalTriggerValues};
constexpr ValueListInfo kDeviceList{kDeviceValues};
constexpr ValueListInfo kResolutionList{kResolutionValues};

struct InfoQueryInfo {
  int32_t query;
  const char *info;
  int32_t (*answer)(Vproc proc_id, const InfoQueryInfo &row, Vcpar **values, int32_t *numValues);
  const ValueListInfo *list = nullptr;
};

// A list of exactly num elements from the host allocator; the host frees it. On failure the
// wrapped-call rule gives the status and the host's list pointer stays as it was.
int32_t AllocateList(Vproc proc_id, int32_t num, Vcpar **out) {
  Vcpar *list = nullptr;
  FG_WRAPPED(VAlloc (proc_id,(size_t)(num*sizeof(Vcpar)),&list));
  *out = list;
  return FG_OK;
}

int32_t CountNames(uint8_t flag) {
  int32_t count = 0;
  for (const ParamInfo &param : ParamRows()) {
    if ((param.flags & flag) != 0) ++count;
  }
  return count;
}

int32_t AnswerNoList(Vproc, const InfoQueryInfo &, Vcpar **values, int32_t *) {
  *values = nullptr;
  return FG_OK;
}

int32_t AnswerList(Vproc proc_id, const InfoQueryInfo &row, Vcpar **values,
                   int32_t *numValues) {
  const ValueListInfo &list = *row.list;
  const int32_t count = list.names != kUnlisted ? CountNames(list.names) : list.count;
  Vcpar *elements = nullptr;
  const int32_t status = AllocateList(proc_id, count, &elements);
  if (status != FG_OK) return status;
  if (list.names != kUnlisted) {
    int32_t i = 0;
    for (const ParamInfo &param : ParamRows()) {
      if ((param.flags & list.names) != 0) elements[i++] = StringPar(param.name);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      elements[i] = list.strings != nullptr ? StringPar(list.strings[i])
                                            : IntegerPar(list.integers[i]);
    }
  }
  *values = elements;
  *numValues = count;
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
    {0, "Value list for port parameter.", AnswerNoList},
    {1, "Name of the camera description file or 'default'.", AnswerNoList},
    {2, "Velmora Andor image acquisition interface.", AnswerNoList},
    {3, "Default values (as used for open_framegrabber).", AnswerDefaults},
    {4, "Additional parameters for this image acquisition interface.", AnswerList, &kParamList},
    {5, "Info about installed Andor USB cameras.", AnswerCameras},
    {6, "Current interface revision.", AnswerList, &kRevisionList},
    {8, "Value list for field parameter.", AnswerNoList},
    {9, "Value list for bits per channel parameter.", AnswerNoList},
    {10, "Value list for color space parameter.", AnswerNoList},
    {11, "Value list for external trigger parameter.", AnswerList, &kExternalTriggerList},
    {12, "Value list for device parameter.", AnswerList, &kDeviceList},
    {13, "Additional read-only parameters for this interface.", AnswerList, &kReadOnlyList},
    {14, "Additional write-only parameters for this interface.", AnswerList, &kWriteOnlyList},
    {19, "Value list for horizontal resolution.", AnswerList, &kResolutionList},
    {20, "Value list for vertical resolution.", AnswerList, &kResolutionList},
    {23, "Unused.", AnswerNoList},
};

constexpr InfoQueryInfo kUnsupportedQuery{-1, "Unsupported query!", AnswerNoList};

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
