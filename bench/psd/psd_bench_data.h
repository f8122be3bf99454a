#pragma once

// The benchmark's document: the common 24-megapixel photograph as an RGB
// PSD, every channel PackBits-packed, as our writer makes it.

#include <vector>

#include "bench/common/bench_images.h"
#include "formats/psd/psd.h"

namespace ardenvale::bench {

inline std::vector<uint8_t> EncodeBenchPsd(const TPxBitmap& image, TIOParams& params) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  stream.Data().reserve(static_cast<size_t>(int64_t{image.Width()} * image.Height() * 3 + 4096));
  psd::WritePsd(stream, params, progress, {}, image);
  if (aborting) return {};
  return std::move(stream.Data());
}

}  // namespace ardenvale::bench
