#pragma once

// The pictures and files of the PCX benchmark, shared by the benchmark and
// the tool that writes the files for the comparison with netpbm.

#include <vector>

#include "bench/common/bench_images.h"
#include "formats/pcx/pcx.h"
#include "imaging/proc/colour_reduce.h"

namespace ardenvale::bench {

// Flat areas of a few colours with text-like strokes, as screenshots and
// scanned forms give: the picture of the 8-bit run-length benchmark.
inline TPxBitmap& FewColourDocument() {
  static const auto image = MadeOnce([](TPxBitmap& b) {
    b.Allocate(kWidth, kHeight, px24RGB);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool stroke = (y / 40) % 3 == 0 && (x / 9) % 5 != 0 && (y % 40) < 12;
        const int band = (x / 600 + y / 500) % 6;
        row[3 * x] = stroke ? 20 : static_cast<uint8_t>(200 + band * 9);
        row[3 * x + 1] = stroke ? 20 : static_cast<uint8_t>(230 - band * 11);
        row[3 * x + 2] = stroke ? 40 : 250;
      }
    }
  });
  return *image;
}

// True colour (8 x 3) or 256 colours (8 x 1), run-length coded.
inline TIOParams PcxParams(int32_t samples) {
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = samples;
  p.PcxCompressed = true;
  return p;
}

inline std::vector<uint8_t> EncodePcx(TPxBitmap& image, TIOParams params) {
  EnsureQuantizerInstalled();
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  stream.Data().reserve(static_cast<size_t>(kPixels * 3 + 4096));
  WritePcx(stream, image, params, progress);
  if (aborting) return {};
  return std::move(stream.Data());
}

}  // namespace ardenvale::bench
