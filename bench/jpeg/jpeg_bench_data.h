#pragma once

// The JPEG file of the benchmarks: the 24-megapixel test picture of the
// processing benchmarks encoded by our writer at quality 90 (4:2:0).

#include <cstdint>
#include <vector>

#include "bench/common/bench_images.h"
#include "formats/jpeg/jpeg.h"

namespace ardenvale::bench {

inline constexpr int32_t kJpegQuality = 90;

inline std::vector<uint8_t> EncodeBenchJpeg(TPxBitmap& image) {
  TIOParams params;
  params.JpegQuality = kJpegQuality;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream stream;
  jpeg::WriteJpegStream(stream, image, params, progress);
  return aborting ? std::vector<uint8_t>{} : std::move(stream.Data());
}

}  // namespace ardenvale::bench
