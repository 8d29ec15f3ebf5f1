// One setting applied to the camera, the one way for every command: typed by the plug-in's
// value list, checked against what the camera allows, sent, read back. The result record is
// what the command line prints and what the live view answers as JSON.
#ifndef EMCCD_ACQ_APPLY_SETTING_H
#define EMCCD_ACQ_APPLY_SETTING_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FgOperator.h"
#include "ParamLimits.h"
#include "ParamValues.h"
#include "Session.h"

namespace acq {

// Where the command line and the live view differ. The command line stops at a value the
// camera does not list and, after a refusal, says what the camera allows; the live view sends
// such a value as typed (the plug-in's answer shows) and shows what the parameter reads after
// any answer.
struct SettingPolicy {
  bool refuse_unlisted;        // a value the camera does not list is not sent
  bool allowed_after_refusal;  // what the camera allows is asked again after a refusal
  bool read_any_answer;        // read back after a refusal and for actions too
};
constexpr SettingPolicy kCommandLinePolicy{true, true, false};
constexpr SettingPolicy kLiveViewPolicy{false, false, true};

// How far a setting got.
enum class SettingStep {
  kReady,       // checked, not yet sent
  kUnlisted,    // none of the values the camera lists; not sent
  kOutOfRange,  // outside the range the tool keeps to where the plug-in takes any value
  kRefused,     // sent, and the plug-in refused it
  kApplied,     // sent and taken
};

struct SettingResult {
  std::string asked;   // NAME=VALUE as asked
  Setting sent;        // as sent: typed by the value list, a listed value as the plug-in lists it
  bool checked = false;  // typed and checked against allowed (else sent as given)
  AllowedInfo allowed;   // what the camera allowed before the setting
  SettingStep step = SettingStep::kReady;
  int32_t status = FG_OK;             // the plug-in's answer, once sent
  std::vector<std::string> messages;  // its low-level messages for the call
  std::string allowed_after;          // what it allows after a refusal, where asked again
  bool read = false;                  // read back after the answer
  int32_t read_status = FG_OK;
  std::vector<Vcpar> read_back;  // the value then, when read_status is FG_OK
  bool mismatch = false;         // taken, but reads back otherwise than asked

  bool Sent() const { return step == SettingStep::kRefused || step == SettingStep::kApplied; }
  bool Applied() const { return step == SettingStep::kApplied; }
};

// Types the setting by the plug-in's value list and checks it against what the camera allows;
// nothing is sent. The step is kReady when it may be sent.
SettingResult CheckSetting(velmora::FgHandle &handle, const Setting &setting,
                           const SettingPolicy &policy);
// The same, with what the camera allows read already (by a step that came before the check).
SettingResult CheckSetting(const Setting &setting, AllowedInfo allowed,
                           const SettingPolicy &policy);
// Sends a checked setting (or one made by the tool, unchecked) and reads it back.
void SendSetting(Session &session, velmora::FgHandle &handle, const SettingPolicy &policy,
                 SettingResult *result);
// Both, for one setting: checked, and sent when the checks allow it.
SettingResult ApplySetting(Session &session, velmora::FgHandle &handle, const Setting &setting,
                           const SettingPolicy &policy);
// A value the tool sends of its own (a geometry step, a restore), unchecked.
SettingResult SendValue(Session &session, velmora::FgHandle &handle, const Setting &setting,
                        const SettingPolicy &policy);

// A setting of a whole number, or of a word, as the tool makes them.
Setting IntegerSetting(const std::string &name, int32_t value);
Setting WordSetting(const std::string &name, const std::string &word);

// The command line's lines for the result on stderr: the refusal or the read-back warning.
void PrintSettingResult(const SettingResult &result);

// The status of a plug-in call as the live view answers it: ok, status, meaning and the
// plug-in's messages.
nlohmann::json StatusJson(int32_t status, const std::vector<std::string> &messages);
// A refusal of the tool's own, before any call: {ok: false, error}.
nlohmann::json FailureJson(const std::string &error);
// The result as the live view answers it: a refusal before sending as {ok: false, error}, else
// the call's status with the name, the text sent, its type, the value read back (null when
// unread) and a warning when it reads back otherwise.
nlohmann::json SettingJson(const SettingResult &result);

}  // namespace acq

#endif  // EMCCD_ACQ_APPLY_SETTING_H
