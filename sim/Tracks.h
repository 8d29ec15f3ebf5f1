// Tracks of the read modes other than image: bands of whole sensor rows, each read out as a row.
#ifndef ATMCD_SIM_TRACKS_H
#define ATMCD_SIM_TRACKS_H

#include <cstdint>
#include <vector>

#include "FrameGenerator.h"

namespace atmcd_sim {

struct TrackInfo {
  int first_row;  // 0-based sensor row
  int rows;
};

// What SetSingleTrack, SetMultiTrack and SetRandomTracks set; each read mode keeps its own.
struct TrackSettingsInfo {
  int single_centre = 1;  // 1-based row
  int single_height = 1;
  std::vector<TrackInfo> multi;
  std::vector<TrackInfo> random;
};

// The defaults of a sensor of `rows` rows: a single track of the middle row, one multi track and
// one random track of the whole sensor.
TrackSettingsInfo DefaultTracks(int rows);

// Each answers ATM_SUCCESS, or the code of the first argument out of range.
uint32_t CheckSingleTrack(int sensor_rows, int centre, int height);
// Spreads the tracks with equal gaps, the block centred on the sensor and moved up by offset.
uint32_t LayMultiTrack(int sensor_rows, int number, int height, int offset,
                       std::vector<TrackInfo> *tracks, int *bottom, int *gap);
uint32_t ReadRandomTracks(int sensor_rows, int number, const int *areas,
                          std::vector<TrackInfo> *tracks);

// The tracks a read mode reads; empty for image (4).
void TracksOf(int read_mode, const TrackSettingsInfo &settings, int sensor_rows,
              std::vector<TrackInfo> *tracks);

// Writes one row of frame.width pixels per track: frame's pixels summed over the track's rows.
// frame describes the whole output (first column, horizontal binning 1, one row per track).
void GenerateTracks(const FrameInfo &frame, const std::vector<TrackInfo> &tracks,
                    FrameGenerator &generator, uint16_t *out);

}  // namespace atmcd_sim

#endif  // ATMCD_SIM_TRACKS_H
