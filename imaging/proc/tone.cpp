// Brightness and contrast: per-channel lookup tables applied to px24RGB and
// px32RGB images.

#include <array>
#include <cmath>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/proc/colour_reduce.h"
#include "imaging/proc/imageproc.h"

namespace ardenvale {

namespace {

using TTable = std::array<uint8_t, 256>;

constexpr TPxFormatSet kToneFormats = FormatSet({px24RGB, px32RGB});

TTable OffsetTable(int offset) {
  TTable t{};
  // The sum is formed in 64 bits, so even an extreme offset cannot overflow before it is clamped:
  // 200 + 100 gives 255.
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = ClampByte(int64_t{i} + offset);
  return t;
}

// Spreads or narrows the values around mean, which itself stays put. With factor 2 and mean 100,
// 130 becomes 160 and 40 becomes -20, clamped to 0.
TTable ContrastTable(double factor, int mean) {
  TTable t{};
  for (int i = 0; i < 256; ++i)
    t[static_cast<size_t>(i)] = ClampByte(RoundHalfEven((i - mean) * factor + mean));
  return t;
}

}  // namespace

namespace {

// Replaces blue, green and red of every pixel through the tables; the fourth
// byte of px32RGB and the alpha channel stay.
void ApplyTables(TPxBitmap& image, const TTable& red, const TTable& green, const TTable& blue,
                 TImageProc& proc) {
  const int step = image.PixelFormat() == px32RGB ? 4 : 3;
  const int32_t w = image.Width(), h = image.Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = image.Scanline(y);
    for (int32_t x = 0; x < w; ++x, p += step) {
      p[0] = blue[p[0]];
      p[1] = green[p[1]];
      p[2] = red[p[2]];
    }
    proc.DoProgress(static_cast<int>(Trunc((y + 1) * 100.0 / (h - 1 + 0.5))));
  }
}

}  // namespace

void TImageProc::IntensityRGB(int red, int green, int blue) {
  TPxBitmap* image = BeginOperation(kToneFormats);
  if (!image) return;
  ApplyTables(*image, OffsetTable(red), OffsetTable(green), OffsetTable(blue), *this);
  EndOperation();
}

void TImageProc::Contrast(double amount) {
  TPxBitmap* image = BeginOperation(kToneFormats);
  if (!image) return;
  // Must be taken before ApplyTables changes the pixels, because each channel's table is built
  // around its own mean.
  const TRGB mean = AverageColour(*image);
  // An amount of 10 doubles the contrast and -25 halves it. At -100 the factor is 0 and each
  // channel becomes flat; below that it turns negative and inverts the image around the mean.
  const double factor = amount >= 0.0 ? amount / 10.0 + 1.0 : 1.0 - std::sqrt(-amount) / 10.0;
  ApplyTables(*image, ContrastTable(factor, mean.r), ContrastTable(factor, mean.g),
              ContrastTable(factor, mean.b), *this);
  EndOperation();
}

}  // namespace ardenvale
