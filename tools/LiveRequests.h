// The live view's commands as the page posts them: the fields each body takes, their checks,
// and the camera call each runs; and the JSON answers the server sends.
#ifndef EMCCD_ACQ_LIVE_REQUESTS_H
#define EMCCD_ACQ_LIVE_REQUESTS_H

#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "LiveCamera.h"

namespace acq {

void SendJson(httplib::Response &res, const nlohmann::json &body, int status = 200);
// {"ok": false, "error": error} with the HTTP status.
void Refuse(httplib::Response &res, int status, const std::string &error);

// A command's body that is well-formed but cannot be carried out as asked: answered 400.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a field of a command's body takes.
enum class FieldKind { kSwitch, kWhole, kText, kMode, kSettingValue };

struct FieldInfo {
  const char *name;
  FieldKind kind;
  bool required;
};

// A command: its path, the fields of its body and what it asks of the camera.
struct CommandInfo {
  const char *path;
  std::vector<FieldInfo> fields;
  nlohmann::json (*run)(LiveCamera &camera, const nlohmann::json &body);
};

extern const std::vector<CommandInfo> kLiveCommands;

// The JSON object of a command's body with every field of the kind it takes; false (the 400
// answer filled in) for anything else.
bool ReadBody(const httplib::Request &req, httplib::Response &res,
              const std::vector<FieldInfo> &fields, nlohmann::json *body);

}  // namespace acq

#endif  // EMCCD_ACQ_LIVE_REQUESTS_H
