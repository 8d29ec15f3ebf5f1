// SDK functions newer than the set every SDK library has, bound weakly: a library without one
// still loads the plug-in, and the function's address is then null.
#ifndef EMCCDGRAB_SDK_BINDING_H
#define EMCCDGRAB_SDK_BINDING_H

#include "ATMCD32D.h"

// Every unit that calls one of these includes this header, so that no reference to them binds
// strongly; each declaration repeats the SDK header's, which the compiler checks it against.
extern "C" {
__attribute__((weak)) uint32_t GetHeadModel(char *name);
__attribute__((weak)) uint32_t GetCameraSerialNumber(int *serial);
__attribute__((weak)) uint32_t GetPixelSize(float *x_um, float *y_um);
__attribute__((weak)) uint32_t GetCapabilities(AndorCapabilities *caps);
__attribute__((weak)) uint32_t SetMetaData(int on);
__attribute__((weak)) uint32_t GetMetaDataInfo(SYSTEMTIME *start, float *ms_from_start,
                                               uint32_t index);
__attribute__((weak)) uint32_t GetReadOutTime(float *seconds);
}

// The loaded SDK library has the function.
template <typename F>
inline bool IsBound(F *function) {
  return function != nullptr;
}

#endif  // EMCCDGRAB_SDK_BINDING_H
