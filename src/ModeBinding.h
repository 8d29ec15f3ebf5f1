// SDK functions of the acquisition modes that are newer than the set every SDK library has,
// bound weakly: a library without one still loads the plug-in, and the function's address is
// then null.
#ifndef EMCCDGRAB_MODE_BINDING_H
#define EMCCDGRAB_MODE_BINDING_H

#include "ATMCD32D.h"

// Every unit that calls one of these includes this header, so that no reference to them binds
// strongly; each declaration repeats the SDK header's, which the compiler checks it against.
extern "C" {
__attribute__((weak)) uint32_t SetIsolatedCropMode(int active, int height, int width, int vbin,
                                                   int hbin);
__attribute__((weak)) uint32_t SetFastExtTrigger(int mode);
}

// The loaded SDK library has the mode function.
template <typename F>
inline bool HasModeFunction(F *function) {
  return function != nullptr;
}

#endif  // EMCCDGRAB_MODE_BINDING_H
