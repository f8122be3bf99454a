#pragma once

// The 24-megapixel test picture of the processing benchmarks: smooth
// gradients with fine detail and noise, so the filters see photo-like data.

#include <cstdint>

#include "imaging/core/bitmap.h"

namespace ardenvale::bench {

inline constexpr int32_t kWidth = 6000;
inline constexpr int32_t kHeight = 4000;

inline bool MakeBenchImage(TPxBitmap& b, int32_t w = kWidth, int32_t h = kHeight) {
  if (!b.Allocate(w, h, px24RGB)) return false;
  uint32_t seed = 2463534242u;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const int noise = static_cast<int>(seed & 15) - 8;
      const int stripes = ((x / 3 + y / 5) & 1) ? 24 : 0;
      const int v[3] = {x * 255 / w + noise, y * 255 / h + stripes,
                        ((x + y) * 255 / (w + h)) ^ (noise & 7)};
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<uint8_t>(v[c] < 0 ? 0 : (v[c] > 255 ? 255 : v[c]));
    }
  }
  return true;
}

}  // namespace ardenvale::bench
