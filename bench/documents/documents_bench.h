#pragma once

// The pictures of the document benchmarks: the 24-megapixel photograph of
// the lossless codecs in colour, and a 24-megapixel black-and-white page of
// typed lines.

#include "bench/common/bench_images.h"

namespace ardenvale::bench {

inline const TPxBitmap& TypedPage() {
  static const auto image = MadeOnce([](TPxBitmap& b) {
    b.Allocate(kWidth, kHeight, px1g);
    b.Fill(1);
    uint32_t seed = 7;
    for (int32_t line = 300; line + 40 < kHeight - 300; line += 50)
      for (int32_t x = 250; x < kWidth - 250;) {
        const int32_t word = 40 + static_cast<int32_t>(NextRandom(seed) >> 26);
        for (int32_t y = line; y < line + 30; ++y) {
          uint8_t* row = b.Scanline(y);
          for (int32_t i = x; i < x + word && i < kWidth - 250; ++i)
            if (((i * 13 + y * 7) >> 2) % 3 != 0)
              row[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        }
        x += word + 25;
      }
  });
  return *image;
}

}  // namespace ardenvale::bench
