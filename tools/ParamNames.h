// The plug-in's parameters as a host learns them: the names its information queries list, the
// ones FGGetParam answers, and their readings as JSON.
#ifndef EMCCD_ACQ_PARAM_NAMES_H
#define EMCCD_ACQ_PARAM_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FgOperator.h"
#include "Session.h"

namespace acq {

// The information queries the tool asks the plug-in (FGInfo's query numbers).
enum InfoQuery : int32_t {
  kQueryGeneral = 2,
  kQueryDefaults = 3,
  kQueryParameters = 4,
  kQueryCameras = 5,
  kQueryRevision = 6,
  kQueryExternalTriggers = 11,
  kQueryDevices = 12,
  kQueryReadOnly = 13,
  kQueryWriteOnly = 14,
  kQueryHorizontalResolutions = 19,
  kQueryVerticalResolutions = 20,
};

// The names in a list the plug-in answered; elements that are no text are passed over.
std::vector<std::string> NamesOf(const std::vector<Vcpar> &list);
// The names a query lists (the parameters, the read-only or the write-only ones); none when it
// fails.
std::vector<std::string> QueryNames(velmora::FgPlugin &plugin, int32_t query);
// Whether names holds name, compared without regard to case.
bool ContainsName(const std::vector<std::string> &names, const std::string &name);

// Whether the plug-in's write-only query lists name: an action, which has no value to read
// back and whose value list is a placeholder.
bool IsWriteOnly(velmora::FgHandle &handle, const std::string &name);

// Names FGGetParam answers: the parameter list less the write-only names, plus the unlisted
// settings it answers (the joint binning factor; the instance record holds the region); names
// it refuses (5321) are left out.
std::vector<std::string> ReadableParams(Session &session, velmora::FgHandle &handle);

// The open parameters as the plug-in left them in the host's instance record after opening.
nlohmann::json OpenRecordJson(const FGInstance &record);
// Every named parameter read back; a failed read is null.
nlohmann::json ReadParamsJson(velmora::FgHandle &handle, const std::vector<std::string> &names);

}  // namespace acq

#endif  // EMCCD_ACQ_PARAM_NAMES_H
