// The settings the live view's page makes: one parameter, the sensor region, binning, crop mode
// and streaming, each applied on the camera thread and followed by a full read of the panel.
#ifndef EMCCD_ACQ_LIVE_SETTINGS_H
#define EMCCD_ACQ_LIVE_SETTINGS_H

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "FrameRecorder.h"
#include "LivePanel.h"
#include "Session.h"

namespace acq {

// A region of the sensor in sensor pixels (start counted from 0).
struct SensorRegion {
  int32_t start_column = 0;
  int32_t start_row = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Crop mode as the page asks for it: on or off, and for on the image it reads out (binned
// pixels, from the sensor's corner) and its binning; 0 keeps what is set.
struct CropRequest {
  bool on = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t binning = 0;
};

// Every call runs on the camera thread, with the camera idle and the mutex not held. A refused
// change of the geometry sets the old geometry again and says so in the answer.
class LiveSettings {
 public:
  LiveSettings(Session &session, velmora::FgHandle &handle, FrameRecorder &recorder,
               LivePanel &panel, std::mutex &mutex);

  nlohmann::json SetParam(const std::string &name, const std::string &text);
  nlohmann::json SetRegion(const SensorRegion &region);
  nlohmann::json FullSensor();
  nlohmann::json SetBinning(int32_t factor);
  // Crop mode on (with its image and binning) or off; the camera switches frame transfer on
  // with it. A camera without crop mode refuses before anything changes.
  nlohmann::json SetCrop(const CropRequest &crop);
  nlohmann::json SetStreaming(bool stream);
  // Switches to streaming where the camera offers it and does not stream already.
  void ChooseStreaming();

 private:
  struct Geometry;

  nlohmann::json SetOne(const Setting &setting);  // a value of the tool's, unchecked
  nlohmann::json ApplyRegion(const SensorRegion &region);
  nlohmann::json SetArea(const SensorRegion &region);
  Geometry ReadGeometry();
  void RestoreGeometry(const Geometry &before, nlohmann::json *result);

  Session &session_;
  velmora::FgHandle &handle_;
  FrameRecorder &recorder_;  // its target flag follows a cooling setting
  LivePanel &panel_;
  std::mutex &mutex_;  // the live view's: held to read what the panel published
};

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_SETTINGS_H
