#pragma once

// The DICOM benchmark's picture: 6000 x 4000 samples of 12 bits in 16 (a
// smooth field with noise, like a large radiograph), as a native file, RLE
// and lossless JPEG (our test coders: we have no DICOM writer).

#include <cstdint>
#include <vector>

#include "tests/formats/dicom/dicom_builder.h"

namespace ardenvale::bench {

inline constexpr int32_t kWidth = 6000;
inline constexpr int32_t kHeight = 4000;
inline constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

inline std::vector<uint16_t> Samples() {
  std::vector<uint16_t> s(static_cast<size_t>(kPixels));
  uint32_t noise = 7;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int32_t base = (x * 3 + y * 2) % 3000 + 500;
      s[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(base + ((noise >> 16) & 31));
    }
  return s;
}

enum class TBenchCoding { Native, Rle, Lossless };

inline std::vector<uint8_t> BenchFile(TBenchCoding coding) {
  const std::vector<uint16_t> s = Samples();
  test::TDataSet d;
  d.Image(kHeight, kWidth, 16, 12);
  if (coding == TBenchCoding::Native) {
    std::vector<uint8_t> raw(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
      raw[2 * i] = static_cast<uint8_t>(s[i]);
      raw[2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
    d.Pixels(raw);
    return test::FileOf(d);
  }
  if (coding == TBenchCoding::Rle) {
    std::vector<uint8_t> high(s.size()), low(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      high[i] = static_cast<uint8_t>(s[i] >> 8);
      low[i] = static_cast<uint8_t>(s[i]);
    }
    d.Fragments({test::RleFrame({high, low})}, {0});
    return test::FileOf(d.Bytes(), test::kRle);
  }
  d.Fragments({test::EncodeLossless(s, kWidth, kHeight, 1, 12, 1)}, {0});
  return test::FileOf(d.Bytes(), "1.2.840.10008.1.2.4.70");
}

}  // namespace ardenvale::bench
