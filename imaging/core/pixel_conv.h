#pragma once

// Per-pixel and per-row helpers of the pixel formats, shared by TPxBitmap and
// the codecs: the pixel-format conversions, the black-and-white conversions
// and the shared colour-conversion routine.

#include <cstdint>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale {

class TIOParams;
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
// same size in the target format, by the rule of the format pair. Source's
// BlackWhiteMethod chooses the px1g method, its PaletteUsed the palette size
// of a quantised px8p target, and its DisplayRange (when low and high differ)
// stretches px8g / px16g into px24RGB. Source is not changed.
void ConvertBitmapPixels(const TPxBitmap& source, TPxBitmap& destination);

// --- black and white
// The 8 x 8 ordered-dither matrix, row-major; pixel (x, y) is white when
// kOrderedDither8x8[(x mod 8) x 8 + (y mod 8)] < grey div 4.
inline constexpr uint8_t kOrderedDither8x8[64] = {
    0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46,
    6,  38, 60, 28, 52, 20, 62, 30, 54, 22, 3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27,
    49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};
// Grey of the image's average colour (each channel averaged over all pixels
// with integer division): the default black-and-white threshold.
int AverageColourThreshold(const TPxBitmap& source);
// Into px1g Destination (allocated at the same size): black where the grey of
// a pixel is below Threshold, white elsewhere.
void ConvertToBlackWhiteThreshold(const TPxBitmap& source, TPxBitmap& destination, int threshold);
// Into px1g Destination by the ordered-dither matrix.
void ConvertToBlackWhiteOrdered(const TPxBitmap& source, TPxBitmap& destination);

// The px8p conversion used while no quantiser is installed in the global
// settings: a uniform colour cube of n x n x n entries (n = 6 for 216 or more
// colours, else the largest n with n^3 <= Colours; a grey ramp of Colours
// entries below 8), each pixel mapped to its nearest cube entry. The rest of
// the 256 entries are black.
void QuantizeUniformPalette(const TPxBitmap& source, TPxBitmap& destination, int colours);

// --- colour formulas
void RGBToLab(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);
TRGB LabToRGB(const uint8_t lab[3]);
// Inverted CMYK storage from RGB, and back.
void RGBToCMYKFormula(uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]);
TRGB CMYKToRGBFormula(const uint8_t cmyk[4]);

// --- shared colour-conversion routine
// Pixel layouts of ConvertPixelRow.
enum : int {
  kLayoutRGB = 0,      // R, G, B bytes
  kLayoutBGR = 1,      // B, G, R bytes
  kLayoutCMYK = 2,     // inverted C, M, Y, K bytes
  kLayoutLab = 4,      // Lab bytes as stored by pxCIELab
  kLayoutGrey = 5,     // grey byte
  kLayoutGrey16 = 6,   // 16-bit grey word, host order
  kLayoutRGB48LE = 7,  // R, G, B 16-bit words, little-endian
  kLayoutRGB48BE = 8,  // R, G, B 16-bit words, big-endian
  kLayoutYCbCr = 9,    // Y, Cb, Cr bytes
};
// Bytes of one pixel of Layout; 0 for an unknown code.
int PixelLayoutBytes(int layout);
// The built-in routine installed as PxGlobalSettings().ConvertPixelRow. With
// ApplyFileProfiles on and Params holding a usable input profile (the default
// input profile stands in for a missing or broken one) that is not yet
// applied, the pixels go through the profiles (to Params' output profile,
// the built-in sRGB one when empty); otherwise the layout pair decides, and
// pairs it does not know leave Destination unchanged.
void DefaultConvertPixelRow(const uint8_t* source, int sourceLayout, uint8_t* destination,
                            TIOParams* params, int32_t count, int destinationLayout);

}  // namespace ardenvale
