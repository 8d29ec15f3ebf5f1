// Acquisition and read modes of the simulated camera: the modes it has, the settings of the modes
// it keeps without simulating, and the tracks of the read modes other than image.
#include <algorithm>
#include <cmath>

#include "ATMCD32D.h"
#include "SimCamera.h"

namespace atmcd_sim {

bool SimCamera::HasReadMode(int mode) const {
  const std::vector<int> &modes = model_.read_modes;
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// Fast kinetics is not simulated, so the camera does not have it (GetCapabilities says so) and
// SetAcquisitionMode refuses it; accumulate and the kinetic series are keys.
bool SimCamera::HasAcquisitionMode(int mode) const {
  if (mode == ATM_ACQ_MODE_ACCUMULATE) return model_.has_accumulate;
  if (mode == ATM_ACQ_MODE_KINETICS) return model_.has_kinetic_series;
  return mode == ATM_ACQ_MODE_SINGLE_SCAN || mode == ATM_ACQ_MODE_RUN_TILL_ABORT;
}

uint32_t SimCamera::SetNumberAccumulations(int number) {
  if (number < 1) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.accumulations = number;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetAccumulationCycleTime(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.accumulation_cycle = seconds;
  return ATM_SUCCESS;
}

// The time between exposure starts outside the stream modes: frame transfer reads one frame out
// while the next exposes (a single scan has no next); otherwise each exposure follows a clean of
// the sensor.
double SimCamera::ScanCycle() const {
  const double used = UsedExposure();
  const double readout = ReadoutSeconds();
  const bool overlapped =
      settings_.frame_transfer && settings_.acquisition_mode != ATM_ACQ_MODE_SINGLE_SCAN;
  return overlapped ? std::max(used, readout) : CleanBeforeExposure() + used + readout;
}

// A longer accumulation cycle asked for is kept; a shorter one, 0 among them, gives the fastest.
double SimCamera::AccumulateCycle() const {
  return std::max(ScanCycle(), settings_.accumulation_cycle);
}

int SimCamera::ScanExposures() const {
  return settings_.acquisition_mode == ATM_ACQ_MODE_ACCUMULATE ? settings_.accumulations : 1;
}

// From the first exposure's start: the others one accumulation cycle apart, and the last one's
// readout ends the scan.
double SimCamera::ScanSeconds() const {
  return (ScanExposures() - 1) * AccumulateCycle() + UsedExposure() + ReadoutSeconds();
}

uint32_t SimCamera::SetNumberKinetics(int number) {
  if (number < 1) return ATM_INVALID_FIRST_ARGUMENT;
  settings_.kinetics = number;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetSingleTrack(int centre, int height) {
  const uint32_t code = CheckSingleTrack(model_.height, centre, height);
  if (code != ATM_SUCCESS) return code;
  settings_.tracks.single_centre = centre;
  settings_.tracks.single_height = height;
  return ATM_SUCCESS;
}

uint32_t SimCamera::SetMultiTrack(int number, int height, int offset, int *bottom, int *gap) {
  return LayMultiTrack(model_.height, number, height, offset, &settings_.tracks.multi, bottom,
                       gap);
}

uint32_t SimCamera::SetRandomTracks(int number, int *areas) {
  return ReadRandomTracks(model_.height, number, areas, &settings_.tracks.random);
}

void SimCamera::OutputSize(int *width, int *height) const {
  if (!Tracked()) {
    *width = (settings_.hend - settings_.hstart + 1) / settings_.hbin;
    *height = (settings_.vend - settings_.vstart + 1) / settings_.vbin;
    return;
  }
  *width = model_.width;
  switch (settings_.read_mode) {
    case ATM_READ_MODE_MULTI_TRACK:
      *height = static_cast<int>(settings_.tracks.multi.size());
      break;
    case ATM_READ_MODE_RANDOM_TRACK:
      *height = static_cast<int>(settings_.tracks.random.size());
      break;
    default:
      *height = 1;
      break;
  }
}

void SimCamera::GenerateFrame(const FrameInfo &frame, FrameGenerator &generator, uint16_t *out) {
  if (frame_tracks_.empty()) {
    generator.Generate(frame, out);
  } else {
    GenerateTracks(frame, frame_tracks_, generator, out);
  }
}

}  // namespace atmcd_sim
