#pragma once

// One pixel value of a given format, for filling new areas with a colour.

#include <cstdint>

#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;

struct TPixelValue {
  // The bytes of one pixel (byte formats).
  uint8_t Bytes[8] = {};
  int Count = 0;
  // The bit of a px1g pixel (1 = white).
  bool Bit = false;
};

// Colour as a pixel of Image's format: grey formats take its grey, palette
// images the nearest palette entry, 1-bit images white unless the colour is
// black in some channel.
TPixelValue BackgroundValue(const TPxBitmap& image, TColor colour);

// Fills every pixel of Image with Value.
void FillPixels(TPxBitmap& image, const TPixelValue& value);
// Fills pixels X .. X + Count - 1 of Row.
void FillRowPixels(TPxPixelFormat format, uint8_t* row, int32_t x, int32_t count,
                   const TPixelValue& value);

}  // namespace ardenvale
