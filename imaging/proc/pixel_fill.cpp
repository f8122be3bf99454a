/*
 * Turns a colour into one ready-made pixel of an image's format and writes that pixel over part of
 * a row or a whole image. The conversion happens once, so the filling itself only copies bytes or
 * sets bits. A value therefore fits only images of the format it was made for and, for px8p, of
 * the same palette.
 */
#include "imaging/proc/pixel_fill.h"

#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {

namespace {

uint8_t NearestPaletteIndex(const std::vector<TRGB>& palette, int used, TRGB c) {
  int best = 0;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  // A used count of 0 or less means up to 256 entries. Equal distances keep the lowest index, and
  // an empty palette gives 0.
  const int n = std::min<int>(used > 0 ? used : 256, static_cast<int>(palette.size()));
  for (int i = 0; i < n; ++i) {
    const TRGB& p = palette[static_cast<size_t>(i)];
    const int64_t dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

TPixelValue BackgroundValue(const TPxBitmap& image, TColor colour) {
  TPixelValue v;
  const TRGB c = ColorToRGB(colour);
  const TPxPixelFormat format = image.PixelFormat();
  v.Count = PixelFormatBits(format) / 8;
  switch (format) {
    case px1g:
      v.Bit = c.r != 0 && c.g != 0 && c.b != 0;
      break;
    case px8p:
      v.Bytes[0] = NearestPaletteIndex(image.Palette(), image.PaletteUsed(), c);
      break;
    default:
      WritePixelOfRow(format, v.Bytes, 0, RGBToRGB24(c));
      break;
  }
  return v;
}

void FillRowPixels(TPxPixelFormat format, uint8_t* row, int32_t x, int32_t count,
                   const TPixelValue& value) {
  // Must come before the byte paths: px1g has a Count of 1 / 8 = 0.
  if (format == px1g) {
    for (int32_t i = x; i < x + count; ++i) {
      const auto mask = static_cast<uint8_t>(0x80 >> (i & 7));
      if (value.Bit)
        row[i >> 3] |= mask;
      else
        row[i >> 3] &= static_cast<uint8_t>(~mask);
    }
    return;
  }
  const int n = value.Count;
  if (n == 1) {
    std::memset(row + x, value.Bytes[0], static_cast<size_t>(count));
    return;
  }
  for (int32_t i = x; i < x + count; ++i)
    std::memcpy(row + static_cast<int64_t>(i) * n, value.Bytes, static_cast<size_t>(n));
}

void FillPixels(TPxBitmap& image, const TPixelValue& value) {
  if (image.IsEmpty()) return;
  // One row is prepared and copied to each line; bytes after the last pixel become zero.
  std::vector<uint8_t> pattern(static_cast<size_t>(image.RowLen()), 0);
  FillRowPixels(image.PixelFormat(), pattern.data(), 0, image.Width(), value);
  for (int32_t y = 0; y < image.Height(); ++y)
    std::memcpy(image.Scanline(y), pattern.data(), pattern.size());
}

}  // namespace ardenvale
