// Applying one setting: the checks before it is sent, the call, the read-back, and the two
// forms a result is reported in.
#include "ApplySetting.h"

#include <cstdio>
#include <utility>

#include "ParamNames.h"
#include "StatusText.h"

namespace acq {

using nlohmann::json;

// Asks the plug-in what the parameter allows at this moment and leaves the decision to the
// overload below, which needs no camera handle and so also serves a caller that already holds the
// limits.
SettingResult CheckSetting(velmora::FgHandle &handle, const Setting &setting,
                           const SettingPolicy &policy) {
  return CheckSetting(setting, AllowedFor(handle, setting.name), policy);
}

// Judges a setting without sending it. An objection is left in `step`; otherwise `step` keeps its
// initial value, and ApplySetting sends just what is still kReady.
SettingResult CheckSetting(const Setting &setting, AllowedInfo allowed,
                           const SettingPolicy &policy) {
  SettingResult r;
  // `asked` keeps the user's wording for the reports, since `sent` may be retyped or replaced by a
  // listed value below.
  r.asked = setting.name + "=" + setting.text;
  r.sent = setting;
  r.checked = true;
  r.allowed = std::move(allowed);
  Setting &s = r.sent;
  // Reads the list from `r.allowed`, as the parameter was moved from above. Retyping comes before
  // the range test, which picks the integer or the real by type.
  TypeSetting(r.allowed.values, &s);
  // A listed value is sent as the plug-in lists it, so that no rounding picks another one.
  if (MatchListed(r.allowed.values, &s) == ListMatch::kNoMatch && policy.refuse_unlisted) {
    // Without refuse_unlisted an unlisted value goes on to the range test, and if it passes, the
    // plug-in decides.
    r.step = SettingStep::kUnlisted;
    return r;
  }
  // Where the plug-in takes any number, the tool keeps to the range.
  const double number = s.type == VPAR_INT ? s.integer : s.real;
  // A string has no number to compare, so it skips the range test whatever tool_checks says.
  if (r.allowed.tool_checks && (s.type == VPAR_INT || s.type == VPAR_REAL) &&
      !InRange(r.allowed, number)) {
    r.step = SettingStep::kOutOfRange;
  }
  return r;
}

// Needs `r->sent` filled in, by CheckSetting or directly by SendValue, and adds the status, the
// messages and the read-back to the same result.
void SendSetting(Session &session, velmora::FgHandle &handle, const SettingPolicy &policy,
                 SettingResult *r) {
  const std::string &name = r->sent.name;
  r->status = session.Set(&handle, r->sent);
  // Copied before the queries below, so that messages printed by those are not taken for the
  // setting's own.
  r->messages = session.MessagesSinceMark();
  r->step = r->status == FG_OK ? SettingStep::kApplied : SettingStep::kRefused;
  // The limits are asked for again, because a result from SendValue has none from a check.
  if (!r->Applied() && policy.allowed_after_refusal) {
    r->allowed_after = FormatAllowed(AllowedFor(handle, name));
  }
  // A write-only name has no value to confirm. It is read just when the policy wants any answer,
  // and even then it cannot count as a mismatch.
  const bool action = IsWriteOnly(handle, name);
  if (policy.read_any_answer || (r->Applied() && !action)) {
    r->read = true;
    r->read_status = ReadParam(handle, name, &r->read_back);
  }
  // Compared with the value sent, not the text asked, and just for checked settings that were
  // applied and read successfully. A failed read is therefore no mismatch.
  r->mismatch = r->checked && r->Applied() && !action && r->read &&
                r->read_status == FG_OK && !ReadsBackAsAsked(r->sent, r->read_back,
                                                             r->allowed.values);
}

SettingResult ApplySetting(Session &session, velmora::FgHandle &handle, const Setting &setting,
                           const SettingPolicy &policy) {
  SettingResult r = CheckSetting(handle, setting, policy);
  if (r.step == SettingStep::kReady) SendSetting(session, handle, policy, &r);
  return r;
}

// Skips the list and range checks: the value goes out with the type the caller gave it, and the
// plug-in's answer is the result.
SettingResult SendValue(Session &session, velmora::FgHandle &handle, const Setting &setting,
                        const SettingPolicy &policy) {
  SettingResult r;
  r.asked = setting.name + "=" + setting.text;
  r.sent = setting;
  SendSetting(session, handle, policy, &r);
  return r;
}

// The text is filled in beside the number because the reports and the JSON show the text.
Setting IntegerSetting(const std::string &name, int32_t value) {
  Setting s;
  s.name = name;
  s.text = std::to_string(value);
  s.type = VPAR_INT;
  s.integer = value;
  return s;
}

// The word is not parsed, so even "1" is sent as a string.
Setting WordSetting(const std::string &name, const std::string &word) {
  Setting s;
  s.name = name;
  s.text = word;
  s.type = VPAR_STRING;
  return s;
}

// Everything goes to stderr, and a setting applied as asked prints nothing.
void PrintSettingResult(const SettingResult &r) {
  const Setting &s = r.sent;
  const char *unit = UnitOf(s.name);
  // The space belongs to the unit, so a parameter without one leaves no trailing blank.
  const std::string unit_text = *unit ? std::string(" ") + unit : std::string();
  switch (r.step) {
    case SettingStep::kUnlisted:
      std::fprintf(stderr,
                   "error: setting %s refused: %s is not one of the values the camera lists: "
                   "%s%s\n",
                   r.asked.c_str(), s.text.c_str(), FormatAllowed(r.allowed).c_str(),
                   unit_text.c_str());
      return;
    case SettingStep::kOutOfRange:
      std::fprintf(stderr, "error: setting %s refused: %s is outside the range %s%s\n",
                   r.asked.c_str(), s.text.c_str(), FormatAllowed(r.allowed).c_str(),
                   unit_text.c_str());
      return;
    case SettingStep::kRefused:
      PrintFailure("setting " + r.asked + " (sent as " + ValueTypeName(s.type) + ") was refused",
                   r.status, r.messages);
      if (!r.allowed_after.empty()) {
        std::fprintf(stderr, "  allowed: %s%s\n", r.allowed_after.c_str(), unit_text.c_str());
      }
      return;
    // A result that was checked but not sent prints nothing, as the mismatch is worked out in
    // SendSetting.
    case SettingStep::kReady:
    case SettingStep::kApplied:
      if (r.mismatch) {
        std::fprintf(stderr, "warning: %s reads back as %s%s, not %s as asked\n", s.name.c_str(),
                     FormatValues(r.read_back).c_str(), unit_text.c_str(), s.text.c_str());
      }
      return;
  }
}

json StatusJson(int32_t status, const std::vector<std::string> &messages) {
  const char *meaning = StatusMeaning(status);
  json annotated = json::array();
  for (const std::string &m : messages) annotated.push_back(AnnotateMessage(m));
  // The meaning is null for an unknown status and becomes an empty string, so the key keeps its
  // type for readers.
  return {{"ok", status == FG_OK},
          {"status", status},
          {"meaning", meaning ? meaning : ""},
          {"messages", annotated}};
}

json FailureJson(const std::string &error) { return {{"ok", false}, {"error", error}}; }

// Gives two shapes: a setting held back by the checks has just `ok` and `error`, while a sent one
// carries the plug-in's status with the name, type and value.
json SettingJson(const SettingResult &r) {
  const Setting &s = r.sent;
  switch (r.step) {
    case SettingStep::kUnlisted:
      return FailureJson(s.text + " is not one of the values the camera lists: " +
                         FormatAllowed(r.allowed));
    case SettingStep::kOutOfRange:
      return FailureJson(s.text + " is outside the range " + FormatAllowed(r.allowed));
    default:
      break;
  }
  json result = StatusJson(r.status, r.messages);
  result["name"] = s.name;
  result["sent"] = s.text;
  result["type"] = ValueTypeName(s.type);
  // `value` is present either way and null without a successful read, while `text` is left out
  // then. A failed read does not change `ok`, which reports the setting itself.
  if (r.read && r.read_status == FG_OK) {
    result["value"] = ValuesToJson(r.read_back);
    result["text"] = FormatValues(r.read_back);
  } else {
    result["value"] = nullptr;
  }
  if (r.mismatch) {
    result["warning"] =
        "reads back as " + FormatValues(r.read_back) + ", not " + s.text + " as asked";
  }
  return result;
}

}  // namespace acq
