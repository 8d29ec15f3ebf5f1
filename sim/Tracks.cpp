// Track geometry of the simulated camera's read modes other than image, and their frames.
#include "Tracks.h"

#include <algorithm>

#include "ATMCD32D.h"

namespace atmcd_sim {

// Turns read-mode settings into bands of sensor rows and renders each band as one output row. The
// checking functions take 1-based rows from the caller, while the track lists hold 0-based first
// rows. A list is replaced only after every argument has passed, so a refused call leaves the
// previous tracks in place. TracksOf then picks the list for a read mode, and GenerateTracks draws
// it.
TrackSettingsInfo DefaultTracks(int rows) {
  TrackSettingsInfo tracks;
  const int all = std::max(rows, 1);
  tracks.single_centre = (all + 1) / 2;
  tracks.single_height = 1;
  tracks.multi = {{0, all}};
  tracks.random = {{0, all}};
  return tracks;
}

namespace {

// Rows first..first + height - 1 (0-based) of a single track: the centre row and height / 2
// rows below it, the rest above.
int SingleTrackFirstRow(int centre, int height) { return centre - 1 - height / 2; }

}  // namespace

uint32_t CheckSingleTrack(int sensor_rows, int centre, int height) {
  if (centre < 1 || centre > sensor_rows) return ATM_INVALID_FIRST_ARGUMENT;
  const int first = SingleTrackFirstRow(centre, height);
  // Centre 10 with height 4 gives first row 7, that is 1-based rows 8 to 11. The sum is widened so
  // that a huge height cannot overflow it.
  if (height < 1 || first < 0 || int64_t{first} + height > sensor_rows) {
    return ATM_INVALID_SECOND_ARGUMENT;
  }
  return ATM_SUCCESS;
}

uint32_t LayMultiTrack(int sensor_rows, int number, int height, int offset,
                       std::vector<TrackInfo> *tracks, int *bottom, int *gap) {
  if (number < 1 || number > sensor_rows) return ATM_INVALID_FIRST_ARGUMENT;
  if (height < 1 || int64_t{number} * height > sensor_rows) return ATM_INVALID_SECOND_ARGUMENT;
  // Spare rows are shared among number + 1 gaps, counting both edges. With 100 rows and 3 tracks
  // of 10, 70 are free, the spacing is 17 and the block takes 64, so with offset 0 the tracks
  // start at rows 18, 45 and 72.
  const int free_rows = sensor_rows - number * height;
  const int spacing = free_rows / (number + 1);
  const int used = number * height + (number - 1) * spacing;
  const int64_t first = (sensor_rows - used) / 2 + int64_t{offset};
  if (first < 0 || first + used > sensor_rows) return ATM_INVALID_THIRD_ARGUMENT;
  if (bottom == nullptr) return ATM_INVALID_FOURTH_ARGUMENT;
  if (gap == nullptr) return ATM_INVALID_FIFTH_ARGUMENT;
  tracks->clear();
  for (int track = 0; track < number; ++track) {
    tracks->push_back({static_cast<int>(first) + track * (height + spacing), height});
  }
  *bottom = static_cast<int>(first) + 1;
  *gap = spacing;
  return ATM_SUCCESS;
}

uint32_t ReadRandomTracks(int sensor_rows, int number, const int *areas,
                          std::vector<TrackInfo> *tracks) {
  if (number < 1 || number > sensor_rows) return ATM_INVALID_FIRST_ARGUMENT;
  if (areas == nullptr) return ATM_INVALID_SECOND_ARGUMENT;
  int last_row = 0;  // 1-based last row of the track before
  for (int track = 0; track < number; ++track) {
    const int first = areas[2 * track], last = areas[2 * track + 1];
    // Tracks must ascend without overlapping, though they may touch: 1-5 then 6-10 passes, 1-5
    // then 5-8 does not. Starting last_row at 0 also refuses a first row below 1.
    if (first <= last_row || last < first || last > sensor_rows) {
      return ATM_INVALID_SECOND_ARGUMENT;
    }
    last_row = last;
  }
  tracks->clear();
  for (int track = 0; track < number; ++track) {
    // The inclusive 1-based pair 6, 10 becomes first row 5 with 5 rows.
    tracks->push_back({areas[2 * track] - 1, areas[2 * track + 1] - areas[2 * track] + 1});
  }
  return ATM_SUCCESS;
}

void TracksOf(int read_mode, const TrackSettingsInfo &settings, int sensor_rows,
              std::vector<TrackInfo> *tracks) {
  switch (read_mode) {
    case ATM_READ_MODE_FVB:
      tracks->assign(1, TrackInfo{0, std::max(sensor_rows, 1)});
      break;
    case ATM_READ_MODE_SINGLE_TRACK:
      // The settings are not checked against sensor_rows here, so they must already fit the
      // sensor.
      tracks->assign(1, TrackInfo{SingleTrackFirstRow(settings.single_centre,
                                                      settings.single_height),
                                  settings.single_height});
      break;
    case ATM_READ_MODE_MULTI_TRACK:
      *tracks = settings.multi;
      break;
    case ATM_READ_MODE_RANDOM_TRACK:
      *tracks = settings.random;
      break;
    default:
      tracks->clear();
      break;
  }
}

// The buffer out needs room for tracks.size() * frame.width pixels; an empty list writes nothing.
void GenerateTracks(const FrameInfo &frame, const std::vector<TrackInfo> &tracks,
                    FrameGenerator &generator, uint16_t *out) {
  FrameInfo band = frame;
  band.height = 1;
  for (size_t track = 0; track < tracks.size(); ++track) {
    band.first_row = tracks[track].first_row;
    band.vbin = tracks[track].rows;
    // A scene's tracks take the same noise draws, column by column: the frame's seed and
    // index decide them, as they decide the pattern.
    generator.Generate(band, out + track * static_cast<size_t>(frame.width));
  }
}

}  // namespace atmcd_sim
