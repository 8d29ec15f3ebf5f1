// Fuzz driver: turns an input into a sequence of host calls on the plug-in, shared by the
// libFuzzer target and the corpus replay test.
#ifndef EMCCD_TESTS_FUZZ_SESSION_H
#define EMCCD_TESTS_FUZZ_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Runs one input against the plug-in (loaded at the first call) and returns what broke: a
// status no callback may return, an instance that cannot be closed once the faults are off,
// blocks left allocated or released twice, a slot refused with nothing open. Empty when all
// held. Crashes and sanitizer reports end the process as usual.
std::string RunInput(const uint8_t *data, size_t size);

}  // namespace fuzz

#endif  // EMCCD_TESTS_FUZZ_SESSION_H
