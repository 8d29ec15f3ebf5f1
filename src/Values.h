// Numeric conversions without undefined behaviour, and the builders of host values.
#ifndef EMCCDGRAB_VALUES_H
#define EMCCDGRAB_VALUES_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora.h"

// Whole-number part of a real, truncated toward zero. NaN gives 0 and reals beyond the int32_t
// range saturate, so no conversion with undefined behaviour is ever made.
inline int32_t TruncateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// SDK bounds are ints; a value that cannot be expressed saturates, so the SDK rejects it instead
// of receiving a wrapped value.
inline int ClampToInt(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// The single-precision number nearest to v. Reals beyond the float range are rounded here, as
// IEEE rounding would, because converting them is undefined in C++.
inline float NearestFloat(double v) {
  constexpr double kMax = FLT_MAX;
  constexpr double kOverflow = kMax + 0x1p103;  // half a unit above FLT_MAX rounds away
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kOverflow) return kInfinity;
  if (v <= -kOverflow) return -kInfinity;
  if (v > kMax) return FLT_MAX;
  if (v < -kMax) return -FLT_MAX;
  return static_cast<float>(v);
}

// Host values; the bytes a value does not use are zero. Strings handed to the host are the
// plug-in's own texts: nothing is allocated for them.
inline Vcpar IntegerPar(int32_t i) {
  Vcpar v{};
  v.value.i = i;
  v.type = VPAR_INT;
  return v;
}
inline Vcpar RealPar(double d) {
  Vcpar v{};
  v.value.d = d;
  v.type = VPAR_REAL;
  return v;
}
inline Vcpar StringPar(const char *s) {
  Vcpar v{};
  v.value.s = s;
  v.type = VPAR_STRING;
  return v;
}

#endif  // EMCCDGRAB_VALUES_H
