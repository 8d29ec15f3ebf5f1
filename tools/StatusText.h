// Meanings of the plug-in's statuses and of the camera SDK codes quoted in its messages.
#ifndef EMCCD_ACQ_STATUS_TEXT_H
#define EMCCD_ACQ_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace acq {

// The meaning of a status a callback or the operator layer returned; null when not tabled.
const char *StatusMeaning(int32_t status);
// "5322 (waiting for a frame failed or timed out)".
std::string DescribeStatus(int32_t status);
// The message with the meaning of the SDK code it ends in ("Error code: N", "Err: N") appended.
std::string AnnotateMessage(const std::string &message);

bool EqualsIgnoringCase(const std::string &a, const std::string &b);

}  // namespace acq

#endif  // EMCCD_ACQ_STATUS_TEXT_H
