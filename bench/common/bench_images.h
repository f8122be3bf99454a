#pragma once

// The synthetic pictures of the benchmarks. Every module makes its large
// test image here, so that figures of different codecs and filters speak of
// the same data and no benchmark carries its own copy of a generator.

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"

namespace ardenvale::bench {

// 24 megapixels: a large camera's photograph, the size batch runs meet.
inline constexpr int32_t kWidth = 6000;
inline constexpr int32_t kHeight = 4000;
inline constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// One step of the linear congruential generator the pictures draw their
// noise from; fixed so every run sees the same pixels.
inline uint32_t NextRandom(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed;
}

inline uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Smooth gradients with fine stripes and noise, so the filters and the DCT
// see photo-like data: the picture of the processing and JPEG benchmarks.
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
      for (int c = 0; c < 3; ++c) row[3 * x + c] = Clamp8(v[c]);
    }
  }
  return true;
}

// Smooth gradients with a little noise: compresses like a photograph rather
// than like a flat test card. The picture of the lossless codecs.
inline bool MakeGradientPhoto(TPxBitmap& b, int32_t w = kWidth, int32_t h = kHeight) {
  if (!b.Allocate(w, h, px24RGB)) return false;
  uint32_t seed = 1;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const int noise = static_cast<int>(NextRandom(seed) >> 29) - 4;
      row[3 * x] = Clamp8(x * 255 / w + noise);
      row[3 * x + 1] = Clamp8(y * 255 / h + noise);
      row[3 * x + 2] = Clamp8(((x / 7) ^ (y / 5)) % 256 / 2 + 64 + noise);
    }
  }
  return true;
}

// A picture made on first use by Make(TPxBitmap&) and kept for the whole
// run, in memory whatever the machine, so no iteration pays for making it.
// Each call site keeps its own: static const auto image = MadeOnce(...).
template <typename Make>
std::unique_ptr<TPxBitmap> MadeOnce(Make make) {
  auto b = std::make_unique<TPxBitmap>();
  b->SetMinFileSize(int64_t{1} << 40);
  make(*b);
  return b;
}

// The full-size pictures above, each made once.
inline TPxBitmap& BenchPicture() {
  static const auto image = MadeOnce([](TPxBitmap& b) { MakeBenchImage(b); });
  return *image;
}
inline TPxBitmap& GradientPhoto() {
  static const auto image = MadeOnce([](TPxBitmap& b) { MakeGradientPhoto(b); });
  return *image;
}

}  // namespace ardenvale::bench
