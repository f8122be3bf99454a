#pragma once

// The benchmark's pictures and files: the 24-megapixel gradient photograph,
// with a varying alpha channel for the 32-bit cases.

#include <memory>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/tga/tga.h"

namespace ardenvale::bench {

// The photograph's alpha as a mask: a ramp across, so no run is long.
inline const TPxMask& BenchAlpha() {
  static const std::unique_ptr<TPxMask> mask = [] {
    auto m = std::make_unique<TPxMask>(kWidth, kHeight, 8);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = m->Row(y);
      for (int32_t x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(x * 255 / kWidth + y % 3);
    }
    return m;
  }();
  return *mask;
}

// The photograph as a TGA file: 24 bits, run-length coded or not, or 32
// bits with the alpha above.
inline std::vector<uint8_t> EncodeBenchTga(bool runLength, bool alpha) {
  TIOParams params;
  params.TgaCompressed = runLength;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  stream.Data().reserve(static_cast<size_t>(kPixels * 4 + 4096));
  WriteTga(stream, GradientPhoto(), params, alpha ? &BenchAlpha() : nullptr, progress);
  if (aborting) return {};
  return std::move(stream.Data());
}

}  // namespace ardenvale::bench
