#pragma once

// The rounding rules of the imaging code, each in one named helper so a
// formula can be checked against its rule.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ardenvale {

// An integral double as int64_t. Values beyond the range saturate and NaN
// gives 0: the value may come from a file, and a plain conversion of such a
// value is undefined.
inline int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 0x1p63) return INT64_MAX;
  if (v < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Nearest integer, halves to the even neighbour.
inline int64_t RoundHalfEven(double v) {
  return SaturateToInt64(std::nearbyint(v));
}
// Toward zero.
inline int64_t Trunc(double v) {
  return SaturateToInt64(std::trunc(v));
}
// Downward.
inline int64_t Floor(double v) {
  return SaturateToInt64(std::floor(v));
}
// Integer division toward zero (C++'s own rule, named for readability).
constexpr int64_t Div(int64_t a, int64_t b) {
  return a / b;
}
// Integer division rounding downward.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}
// NaN gives 0.
inline uint8_t ClampByte(double v) {
  return v > 0.0 ? static_cast<uint8_t>(std::min(v, 255.0)) : 0;
}

}  // namespace ardenvale
