#pragma once

// The rounding rules of the imaging code, each in one named helper so a
// formula can be checked against its rule.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ardenvale {

// Nearest integer, halves to the even neighbour.
inline int64_t RoundHalfEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }
// Toward zero.
inline int64_t Trunc(double v) { return static_cast<int64_t>(std::trunc(v)); }
// Downward.
inline int64_t Floor(double v) { return static_cast<int64_t>(std::floor(v)); }
// Integer division toward zero (C++'s own rule, named for readability).
constexpr int64_t Div(int64_t a, int64_t b) { return a / b; }
// Integer division rounding downward.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}
inline uint8_t ClampByte(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace ardenvale
