#pragma once

// The JPEG 2000 benchmark's data: the shared 24-megapixel picture coded
// lossless (rate 1, the quality list's "100") and at rate 0.07 (its default
// "7"), both as code streams.

#include <vector>

#include "bench/common/bench_images.h"
#include "formats/jpeg2000/jpeg2000.h"

namespace ardenvale::bench {

inline constexpr double kLossyRate = 0.07;

inline std::vector<uint8_t> EncodeBenchJ2k(TPxBitmap& image, double rate) {
  TIOParams params;
  params.J2000Rate = rate;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  WriteJ2kStream(stream, image, params, j2kCodeStream, progress);
  if (aborting) return {};
  return std::move(stream.Data());
}

}  // namespace ardenvale::bench
