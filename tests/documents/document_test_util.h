#pragma once

// Test images and small readers of our own output for the document writer
// tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {

inline std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Black-and-white test image: diagonal bands and a checker block, so every
// row differs from the one above and runs of both colours cross byte
// boundaries. Padding bits of each row are set as well.
inline void FillBilevel(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px1g);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    std::fill(row, row + b.RowLen(), uint8_t{0xFF});
    for (int32_t x = 0; x < w; ++x) {
      const bool black = ((x + y) / 5) % 3 == 0 || (x < w / 3 && ((x / 2 + y / 2) % 2 == 0));
      if (black) row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
  }
}

// Smooth colour image, for lossy coding.
inline void FillSmooth(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(40 + x * 160 / std::max(1, w - 1)),
                         static_cast<uint8_t>(200 - y * 150 / std::max(1, h - 1)),
                         static_cast<uint8_t>(90 + (x + y) * 100 / std::max(1, w + h - 2))));
}

inline void FillGrey(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px8g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.Scanline(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
}

// Decodes PDF RunLengthDecode / PackBits data (until the end-of-data byte).
inline std::vector<uint8_t> DecodeRunLength(const std::vector<uint8_t>& in, bool* sawEnd) {
  std::vector<uint8_t> out;
  size_t i = 0;
  *sawEnd = false;
  while (i < in.size()) {
    const uint8_t n = in[i++];
    if (n == 128) {
      *sawEnd = true;
      break;
    }
    if (n < 128) {
      for (int k = 0; k <= n && i < in.size(); ++k) out.push_back(in[i++]);
    } else if (i < in.size()) {
      out.insert(out.end(), static_cast<size_t>(257 - n), in[i++]);
    }
  }
  return out;
}

// A stream that takes only Limit bytes, then refuses every write.
class TShortStream final : public TPxStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - inner_.Position());
    return inner_.Write(buffer, std::min(count, room));
  }
  int64_t Seek(int64_t position) override { return inner_.Seek(position); }
  int64_t Position() const override { return inner_.Position(); }
  int64_t Size() const override { return inner_.Size(); }

 private:
  int64_t limit_;
  TPxMemoryStream inner_;
};

}  // namespace ardenvale::test
