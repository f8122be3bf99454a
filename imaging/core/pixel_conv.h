#pragma once

// Per-pixel and per-row helpers of the pixel formats, shared by TPxBitmap and
// the codecs.

#include <cstdint>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;

// Colour of pixel X of a row of Format.
TRGB PixelOfRow(TPxPixelFormat format, const uint8_t* row, int32_t x,
                const std::vector<TRGB>& palette);
// Writes a 24-bit RGB value (red in bits 16..23) as pixel X; px8p is left alone.
void WritePixelOfRow(TPxPixelFormat format, uint8_t* row, int32_t x, uint32_t rgb24);
// Builds one row of Width pixels all holding Value (see TPxBitmap::Fill);
// returns whether the value is the format's maximum.
bool FillRowPattern(TPxPixelFormat format, uint8_t* row, int32_t width, int64_t rowLen,
                    double value);
// Converts every pixel of Source into Destination, already allocated at the
// same size in the target format.
void ConvertBitmapPixels(TPxBitmap& source, TPxBitmap& destination);

// Colour formulas.
void RGBToLab(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);
TRGB LabToRGB(const uint8_t lab[3]);
// Inverted CMYK storage from RGB, and back.
void RGBToCMYKFormula(uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]);
TRGB CMYKToRGBFormula(const uint8_t cmyk[4]);

}  // namespace ardenvale
