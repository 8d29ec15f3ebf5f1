// Geometry: the image part and binning rules, from the open's request to the camera's region.
#include "Geometry.h"

#include <cstdint>

#include "Acquisition.h"
#include "ParameterTable.h"
#include "SlotRecords.h"
#include "Values.h"
#include "WrappedCalls.h"

namespace {

// Bounds of the image part are compared with differences in 64 bits, so no sum can overflow.
int64_t Room(int32_t sensor, int32_t taken) {
  return static_cast<int64_t>(sensor) - static_cast<int64_t>(taken);
}

// One bound of the image part, by its field: a size counts from 1, a start from 0, and either
// ends where the sensor, less the other bound on its axis, has no room left.
struct PartInfo {
  int32_t FGOpenParams::*field;
  int32_t lowest;
  int32_t FGInstance::*sensor;
  int32_t FGOpenParams::*taken;
};

using P = FGOpenParams;

constexpr PartInfo kParts[] = {
    {&P::image_width, 1, &FGInstance::width_max, &P::start_column},
    {&P::image_height, 1, &FGInstance::height_max, &P::start_row},
    {&P::start_column, 0, &FGInstance::width_max, &P::image_width},
    {&P::start_row, 0, &FGInstance::height_max, &P::image_height},
};

// Every row that names the part handlers has one of these fields.
const PartInfo &PartOf(const SetContext &c) {
  for (const PartInfo &part : kParts) {
    if (part.field == c.row.value.part) return part;
  }
  return kParts[0];
}

// Image size under a new binning factor v. A start offset enters the size as room already
// taken: `binning` bins the sensor from the start to its far edge ((max - start) / v, the whole
// sensor at start 0), and the single-axis factors divide the current size whatever the start.
// Either way start + size * v stays within the sensor, so the programmed region fits and
// start + size <= max holds even when the camera refuses the factor.
int32_t BinnedRest(int32_t sensor, int32_t start, int32_t v) {
  return static_cast<int32_t>(Room(sensor, start) / v);
}

// Full, half or quarter of the sensor size becomes the factor 1, 2 or 4; the tests run in this
// order, each on what the earlier ones left, so a factor given directly passes unchanged.
void FactorsFromResolution(int32_t width, int32_t height, int32_t *h, int32_t *v) {
  if (*h == width) *h = 1;
  if (*v == height) *v = 1;
  if (*h == width / 2) *h = 2;
  if (*v == height / 2) *v = 2;
  if (*h == width / 4) *h = 4;
  if (*v == height / 4) *v = 4;
}

bool IsFactor(int32_t factor) { return factor >= 1 && factor <= 4; }

// A requested size of 0 is the binned resolution less the start offset on both sides, a centred
// part; any other request is taken as binned pixels, the unit in which the image is delivered
// and in which the grab copies it, so the host gets exactly the size it asked for.
int64_t ImageSizeFromRequest(int32_t requested, int32_t resolution, int32_t start) {
  if (requested == 0) return static_cast<int64_t>(resolution) - 2 * static_cast<int64_t>(start);
  return requested;
}

// Derives image_width and image_height and checks that the part lies on the binned sensor.
bool SetImagePart(FGOpenParams *params) {
  if (params->start_column < 0 || params->start_row < 0) return false;
  const int64_t width = ImageSizeFromRequest(params->image_width, params->horizontal_resolution,
                                             params->start_column);
  const int64_t height = ImageSizeFromRequest(params->image_height, params->vertical_resolution,
                                              params->start_row);
  if (width < 1 || height < 1) return false;
  params->image_width = static_cast<int32_t>(width);
  params->image_height = static_cast<int32_t>(height);
  return params->start_column + width <= params->horizontal_resolution &&
         params->start_row + height <= params->vertical_resolution;
}

struct ModeTextInfo {
  int32_t mode;
  const char *refused;
};

constexpr ModeTextInfo kModeTexts[] = {
    {ATM_ACQ_MODE_SINGLE_SCAN, "Set the acquisition mode to single scan failed."},
    {ATM_ACQ_MODE_RUN_TILL_ABORT, "Set the acquisition mode to run till abort failed."},
    {ATM_ACQ_MODE_KINETICS, "Set the acquisition mode to kinetic series failed."},
    {ATM_ACQ_MODE_ACCUMULATE, "Set the acquisition mode to accumulate failed."},
};

// The exposures an accumulated frame sums and their cycle, 0 as fast as the camera can.
uint32_t SendAccumulation(InstanceInfo *currInst) {
  const int number = currInst->number_accumulations;
  uint32_t code = WhenCameraIdle(currInst, [&] { return SetNumberAccumulations(number); });
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the number of accumulations failed.");
    return code;
  }
  const float cycle = currInst->accumulation_cycle;
  code = WhenCameraIdle(currInst, [&] { return SetAccumulationCycleTime(cycle); });
  if (code != ATM_SUCCESS) PrintLowLevelMessage("Set the accumulation cycle time failed.");
  return code;
}

const char *ModeRefusedText(int32_t mode) {
  for (const ModeTextInfo &row : kModeTexts) {
    if (row.mode == mode) return row.refused;
  }
  return kModeTexts[0].refused;
}

}  // namespace

int32_t handlers::CheckFactor(SetContext &c) {
  return Integer(c) >= 1 ? FG_OK : FG_ERR_PARAM_VALUE;
}

int32_t handlers::CheckPart(SetContext &c) {
  const PartInfo &part = PartOf(c);
  const int32_t v = Integer(c);
  const int64_t room = Room(c.fginst->*part.sensor, c.fginst->params.*part.taken);
  return v >= part.lowest && v <= room ? FG_OK : FG_ERR_PARAM_VALUE;
}

int32_t handlers::SetBinning(SetContext &c) {
  FGOpenParams &p = c.fginst->params;
  const int32_t v = Integer(c);
  c.inst->binning = v;
  c.inst->horizontal_binning = v;
  c.inst->vertical_binning = v;
  p.image_width = BinnedRest(c.fginst->width_max, p.start_column, v);
  p.image_height = BinnedRest(c.fginst->height_max, p.start_row, v);
  return FG_OK;
}

int32_t handlers::SetHorizontalBinning(SetContext &c) {
  c.inst->horizontal_binning = Integer(c);
  c.fginst->params.image_width /= Integer(c);
  return FG_OK;
}

int32_t handlers::SetVerticalBinning(SetContext &c) {
  c.inst->vertical_binning = Integer(c);
  c.fginst->params.image_height /= Integer(c);
  return FG_OK;
}

int32_t handlers::SetPart(SetContext &c) {
  c.fginst->params.*c.row.value.part = Integer(c);
  return FG_OK;
}

int32_t OpenGeometry(FGInstance *fginst, InstanceInfo *currInst) {
  FGOpenParams &params = fginst->params;
  int sensor_width = 0;
  int sensor_height = 0;
  if (GetDetector(&sensor_width, &sensor_height) != ATM_SUCCESS) return FG_ERR_GET_PARAM;
  fginst->width_max = sensor_width;
  fginst->height_max = sensor_height;
  if (sensor_width < 1 || sensor_height < 1) return FG_ERR_GET_PARAM;

  int32_t h = params.horizontal_resolution;
  int32_t v = params.vertical_resolution;
  FactorsFromResolution(sensor_width, sensor_height, &h, &v);
  if (!IsFactor(h) || !IsFactor(v)) return FG_ERR_RESOLUTION;
  params.horizontal_resolution = sensor_width / h;
  params.vertical_resolution = sensor_height / v;
  currInst->horizontal_binning = h;
  currInst->vertical_binning = v;
  return SetImagePart(&params) ? FG_OK : FG_ERR_IMAGE_PART;
}

bool FrameBufferBytes(const FGInstance *fginst, size_t *bytes) {
  const uint64_t per_pixel = static_cast<uint64_t>(fginst->params.bits_per_channel + 7) / 8;
  const uint64_t total = per_pixel * static_cast<uint64_t>(fginst->width_max) *
                         static_cast<uint64_t>(fginst->num_channels) *
                         static_cast<uint64_t>(fginst->height_max);
  if (total > SIZE_MAX) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

uint64_t ImagePixels(const FGOpenParams &params) {
  return static_cast<uint64_t>(params.image_width) * static_cast<uint64_t>(params.image_height);
}

uint32_t PrepareAcqParam(FGInstance *fginst) {
  InstanceInfo *currInst = SlotOf(fginst);
  const FGOpenParams &params = fginst->params;
  if (currInst->binning < 1) currInst->binning = 1;
  const int64_t hbin = currInst->horizontal_binning;
  const int64_t vbin = currInst->vertical_binning;
  int32_t first_column = params.start_column;
  int32_t first_row = params.start_row;
  uint32_t code = PrepareCrop(fginst, currInst, &first_column, &first_row);
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the isolated crop failed.");
    return code;
  }
  code = WhenCameraIdle(currInst, [&] {
    return SetImage(currInst->horizontal_binning, currInst->vertical_binning,
                    ClampToInt(int64_t{first_column} + 1),
                    ClampToInt(first_column + params.image_width * hbin),
                    ClampToInt(int64_t{first_row} + 1),
                    ClampToInt(first_row + params.image_height * vbin));
  });
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the image dimension and/or binning parameters failed.");
    return code;
  }
  code = WhenCameraIdle(currInst, [] { return SetReadMode(ATM_READ_MODE_IMAGE); });
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage("Set the read mode to image failed.");
    return code;
  }
  const int32_t mode = currInst->acquisition_mode;
  const bool streaming = IsStreamMode(mode);
  code = WhenCameraIdle(currInst, [&] { return SetAcquisitionMode(mode); });
  if (code != ATM_SUCCESS) {
    PrintLowLevelMessage(ModeRefusedText(mode));
    return code;
  }
  currInst->sdk_acquisition_mode = mode;
  // Some cameras reset the exposure when the mode changes; it is sent again after every change,
  // and again at the next preparation until the camera has taken it.
  if (mode != currInst->camera_mode) {
    const float exposure = currInst->exposure;
    code = WhenCameraIdle(currInst, [&] { return SetExposureTime(exposure); });
    if (code != ATM_SUCCESS) {
      PrintLowLevelMessage("Set the exposure time failed.");
      return code;
    }
    currInst->camera_mode = mode;
  }
  if (mode == ATM_ACQ_MODE_KINETICS) {
    const int number = currInst->number_kinetics;
    code = WhenCameraIdle(currInst, [&] { return SetNumberKinetics(number); });
    if (code != ATM_SUCCESS) {
      PrintLowLevelMessage("Set the number of kinetic series images failed.");
      return code;
    }
  }
  if (mode == ATM_ACQ_MODE_ACCUMULATE) {
    code = SendAccumulation(currInst);
    if (code != ATM_SUCCESS) return code;
  }
  // Run till abort and the kinetic series cycle at the period asked for, 0 as fast as the
  // camera can.
  if (streaming) {
    const float period = currInst->frame_period;
    code = WhenCameraIdle(currInst, [&] { return SetKineticCycleTime(period); });
    if (code != ATM_SUCCESS) {
      PrintLowLevelMessage("Set the kinetic cycle time failed.");
      return code;
    }
  }
  return WhenCameraIdle(currInst, PrepareAcquisition);
}
