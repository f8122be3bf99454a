#pragma once

// Small images for the quantiser and colour-reduction tests.

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"

namespace ardenvale::testing {

// A px24RGB image of Width x Height from colours listed row by row.
inline void MakeRGB24(TPxBitmap& b, int32_t width, int32_t height,
                      const std::vector<TRGB>& colours) {
  b.Allocate(width, height, px24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      b.SetPixel(x, y, colours[static_cast<size_t>(y * width + x)]);
}

// Colours of every pixel, row by row.
inline std::vector<TRGB> PixelsOf(const TPxBitmap& b) {
  std::vector<TRGB> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.Pixel(x, y));
  return out;
}

// 8 x 8, 64 distinct colours: red by column, green by row, blue mixed.
inline void MakeCheckerboardGradient(TPxBitmap& b) {
  std::vector<TRGB> c;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      c.push_back(MakeRGB(static_cast<uint8_t>(x * 36 % 256), static_cast<uint8_t>(y * 36 % 256),
                          static_cast<uint8_t>(x * y * 17 % 256)));
  MakeRGB24(b, 8, 8, c);
}

// Width x Height smooth gradients with a deterministic wobble in blue.
inline void MakeWobbleGradient(TPxBitmap& b, int w, int h) {
  std::vector<TRGB> c;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      c.push_back(MakeRGB(static_cast<uint8_t>(x * 255 / (w - 1)),
                          static_cast<uint8_t>(y * 255 / (h - 1)),
                          static_cast<uint8_t>(((x + y) * 97 + (x * x * 7 + y * 3) % 23) % 256)));
  MakeRGB24(b, w, h, c);
}

// Restores the process-wide quantiser settings when a test ends.
struct TQuantizerSettingsGuard {
  int32_t method = PxGlobalSettings().QuantizerMethod;
  int32_t sampling = PxGlobalSettings().QuantizerSampling;
  ~TQuantizerSettingsGuard() {
    PxGlobalSettings().QuantizerMethod = method;
    PxGlobalSettings().QuantizerSampling = sampling;
  }
};

}  // namespace ardenvale::testing
