#pragma once

// The files of the library-backed formats' benchmarks, made from the shared
// 24-megapixel picture: a DNG mosaic, lossy and lossless WebP, HEIF (coded
// with libheif's HEVC encoder, since the module only reads) and AVIF.

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"

namespace ardenvale::bench {

// Quality and speed of the lossy files and of the encode benchmarks.
inline constexpr int kWebpQuality = 75;
inline constexpr int kHeifQuality = 75;
inline constexpr int kAvifQuality = 60;
inline constexpr int kAvifSpeed = 8;

TPxBitmap& Picture();
// Each is made once.
const std::vector<uint8_t>& DngFile();
const std::vector<uint8_t>& WebpFile(bool lossless);
const std::vector<uint8_t>& HeifFile();
const std::vector<uint8_t>& AvifFile();

std::vector<uint8_t> EncodeWebp(bool lossless);
std::vector<uint8_t> EncodeAvif();

}  // namespace ardenvale::bench
