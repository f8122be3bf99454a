/*
 * Converts image pixels between bitmap formats, and between raw row layouts for codecs.
 * ConvertBitmapPixels is the whole-image entry: it settles copies, black-and-white, palette
 * targets and display-range stretching first, then runs ConvertRow on each remaining row.
 * ConvertRow looks up a converter by format pair, and pairs without one pass through a px24RGB
 * scratch row. A TConvContext built once per conversion carries the palette, grey weights and
 * optional CMYK transforms to the row functions. DefaultConvertPixelRow works separately on
 * layouts instead of bitmaps, trying ICC profiles before the plain formulas. Grey weights, the
 * quantizer hook and the profile switch come from PxGlobalSettings.
 */
#include "imaging/core/pixel_conv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/color_mgmt.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"

namespace ardenvale {

namespace {

// Reads the weights from the global settings on every call; the row converters use the copy in
// TConvContext instead.
int32_t Grey(int32_t r, int32_t g, int32_t b) {
  return PxGlobalSettings().Grey(r, g, b);
}

// Writes byte by byte, so the result is little-endian on every host and p needs no alignment.
// Readers here depend on that order when they take p[1] as the high byte.
void StoreU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Bit 7 is the leftmost pixel: x = 10 tests byte 1 with mask 0x20.
bool BitOf(const uint8_t* row, int32_t x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// round(v x 255) limited to 0..255; NaN reads as black.
uint8_t FloatToByte(float v) {
  // The negated test is deliberate in form: every comparison with NaN is false, so NaN leaves
  // here, whereas v <= 0 would let it reach the integer conversion. Positive infinity is caught by
  // the next line.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(RoundHalfEven(static_cast<double>(v) * 255.0));
}

// memcpy avoids a misaligned or aliasing read through a float pointer; the bytes are taken in host
// order, as StoreFloat writes them.
float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void StoreFloat(uint8_t* p, float f) {
  std::memcpy(p, &f, 4);
}

}  // namespace

// The stored values are inverted, with 255 meaning no ink. K is the largest channel and the others
// are scaled up relative to it: (200, 100, 50) gives 255, 127, 63 and K 200. CMYKToRGBFormula
// multiplies back, and because both divisions truncate it returns (200, 99, 49), so a round trip
// can lose a level.
void RGBToCMYKFormula(uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]) {
  const int k = std::max({r, g, b});
  if (k > 0) {
    out[0] = static_cast<uint8_t>(r * 255 / k);
    out[1] = static_cast<uint8_t>(g * 255 / k);
    out[2] = static_cast<uint8_t>(b * 255 / k);
    out[3] = static_cast<uint8_t>(k);
  } else {
    // Pure black has no largest channel to divide by, so the colour inks are set to none and K
    // alone carries the black.
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
  }
}

TRGB CMYKToRGBFormula(const uint8_t cmyk[4]) {
  const int k = cmyk[3];
  return MakeRGB(static_cast<uint8_t>(cmyk[0] * k / 255), static_cast<uint8_t>(cmyk[1] * k / 255),
                 static_cast<uint8_t>(cmyk[2] * k / 255));
}

// Goes from sRGB to linear light, to XYZ relative to the white point, then to Lab. L is stretched
// from 0..100 to 0..255, while a and b are rounded, limited to -128..127 and stored as two's
// complement bytes, so an a of -5 is stored as 251. LabToRGB expects exactly this packing.
void RGBToLab(uint8_t r8, uint8_t g8, uint8_t b8, uint8_t out[3]) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const double r = lin(r8 / 255.0), g = lin(g8 / 255.0), b = lin(b8 / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  // Near black the cube root gives way to a straight line; the two branches meet at about L = 8
  // when y = 0.008856.
  const double l = y > 0.008856 ? 116.0 * f(y) - 16.0 : 903.3 * y;
  out[0] = ClampByte(RoundHalfEven(l * 2.55));
  out[1] = static_cast<uint8_t>(
      static_cast<int8_t>(std::clamp<int64_t>(RoundHalfEven(500.0 * (f(x) - f(y))), -128, 127)));
  out[2] = static_cast<uint8_t>(
      static_cast<int8_t>(std::clamp<int64_t>(RoundHalfEven(200.0 * (f(y) - f(z))), -128, 127)));
}

TRGB LabToRGB(const uint8_t lab[3]) {
  // The byte must pass through int8_t before widening; taken directly, 251 would be read as 251
  // instead of -5.
  const double a = static_cast<int8_t>(lab[1]);
  const double bb = static_cast<int8_t>(lab[2]);
  const double fy = (lab[0] * 100.0 / 255.0 + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - bb / 200.0;
  auto inv = [](double f) {
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
  };
  const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
  const double rl = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  const double gl = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  const double bl = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  // Lab can describe colours outside sRGB, which makes linear channels negative or larger than 1.
  // Negative values take the linear branch, so std::pow never gets a negative base, which would
  // yield NaN; ClampByte then limits the result.
  auto gam = [](double v) {
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return ClampByte(RoundHalfEven(s * 255.0));
  };
  return MakeRGB(gam(rl), gam(gl), gam(bl));
}

// Single-pixel read that reduces any handled format to 8 bits per channel. The CMYK case uses the
// plain formula and never the profile transforms, so it can differ from what ConvertBitmapPixels
// produces for the same pixel. Formats without a case give a default TRGB.
TRGB PixelOfRow(TPxPixelFormat format, const uint8_t* row, int32_t x,
                const std::vector<TRGB>& palette) {
  switch (format) {
    case px1g: {
      const uint8_t v = BitOf(row, x) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case px8p: {
      const uint8_t i = row[x];
      // An index past the end of a short palette gives a default TRGB instead of reading outside
      // the vector.
      return i < palette.size() ? palette[i] : TRGB{};
    }
    case px8g:
      return TRGB{row[x], row[x], row[x]};
    case px16g: {
      const uint8_t v = row[2 * x + 1];
      return TRGB{v, v, v};
    }
    case px24RGB:
      // TRGB keeps its bytes in row order, blue first, so the braces take them as they lie.
      // MakeRGB takes red first, which is why the word-based case below uses it.
      return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case px32f: {
      const uint8_t v = FloatToByte(LoadFloat(row + 4 * x));
      return TRGB{v, v, v};
    }
    case pxCMYK:
      return CMYKToRGBFormula(row + 4 * x);
    case pxRGB48:
      return MakeRGB(row[6 * x + 1], row[6 * x + 3], row[6 * x + 5]);
    case pxCIELab:
      return LabToRGB(row + 3 * x);
    case px32RGB:
      return TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    default:
      return TRGB{};
  }
}

// Counterpart of PixelOfRow for one pixel. px8p has no case, since a colour cannot be stored
// without searching a palette, and such a call leaves the row unchanged.
void WritePixelOfRow(TPxPixelFormat format, uint8_t* row, int32_t x, uint32_t rgb24) {
  const TRGB c = RGB24ToRGB(rgb24);
  switch (format) {
    case px1g:
      // Any non-zero channel makes the pixel white; there is no brightness threshold here. Only
      // the one bit changes, so the seven neighbouring pixels keep their values.
      if (c.r || c.g || c.b)
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      break;
    case px8g:
      row[x] = static_cast<uint8_t>(Grey(c.r, c.g, c.b));
      break;
    case px16g:
      // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 0x80 becomes
      // 0x8080. Taking the high byte later returns the original grey.
      StoreU16LE(row + 2 * x, static_cast<uint16_t>(Grey(c.r, c.g, c.b) * 257));
      break;
    case px24RGB:
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
      break;
    case px32f:
      StoreFloat(row + 4 * x, static_cast<float>(Grey(c.r, c.g, c.b) / 255.0));
      break;
    case pxCMYK:
      RGBToCMYKFormula(c.r, c.g, c.b, row + 4 * x);
      break;
    case pxRGB48:
      StoreU16LE(row + 6 * x, static_cast<uint16_t>(c.r * 257));
      StoreU16LE(row + 6 * x + 2, static_cast<uint16_t>(c.g * 257));
      StoreU16LE(row + 6 * x + 4, static_cast<uint16_t>(c.b * 257));
      break;
    case pxCIELab:
      RGBToLab(c.r, c.g, c.b, row + 3 * x);
      break;
    case px32RGB:
      row[4 * x] = c.b;
      row[4 * x + 1] = c.g;
      row[4 * x + 2] = c.r;
      row[4 * x + 3] = 255;
      break;
    default:
      break;
  }
}

// Fills a row with one value and returns whether that value is the format's full white. The
// meaning of value depends on the format: a level for the grey formats, an index for px8p, zero or
// non-zero for px1g, and a TColor for the rest.
bool FillRowPattern(TPxPixelFormat format, uint8_t* row, int32_t width, int64_t rowLen,
                    double value) {
  // Clears the whole row length, so the padding after the last pixel is defined even where the
  // cases below write only width pixels.
  std::memset(row, 0, static_cast<size_t>(rowLen));
  switch (format) {
    case px1g:
      std::memset(row, value != 0.0 ? 0xFF : 0x00, static_cast<size_t>(rowLen));
      return value != 0.0;
    case px8p:
    case px8g: {
      // The fraction is dropped and the result then wraps to a byte, so 300 is stored as 44;
      // callers must pass values already in range.
      const auto v = static_cast<uint8_t>(Trunc(value));
      std::memset(row, v, static_cast<size_t>(width));
      return v == 255;
    }
    case px16g: {
      const auto v = static_cast<uint16_t>(Trunc(value));
      for (int32_t x = 0; x < width; ++x) StoreU16LE(row + 2 * x, v);
      return v == 65535;
    }
    case px32f: {
      const auto f = static_cast<float>(value);
      for (int32_t x = 0; x < width; ++x) StoreFloat(row + 4 * x, f);
      return f == 1.0f;
    }
    default: {
      const TRGB c = ColorToRGB(static_cast<TColor>(Trunc(value)));
      // Encodes the colour once in pixel 0 and copies those bytes to the others, which avoids
      // repeating costly conversions such as Lab. Pixel 0 is written unconditionally, so width
      // must be at least 1.
      WritePixelOfRow(format, row, 0, RGBToRGB24(c));
      const int bytes = PixelFormatBits(format) / 8;
      for (int32_t x = 1; x < width; ++x) std::memcpy(row + x * bytes, row, bytes);
      return c.r == 255 && c.g == 255 && c.b == 255;
    }
  }
}

// ---------------------------------------------------------------------------
// Row converters. Each converts Width pixels of one row of its source format
// into its target format; the pair table below picks one per conversion, so
// the per-pixel work is a plain loop without dispatch.

namespace {

// Read-only data for one conversion, passed to each row function. The palette has a fixed 256
// entries so that any index byte is valid without a check. The cmyk pointer does not own its
// object; null selects the plain formula.
struct TConvContext {
  std::array<TRGB, 256> palette{};
  int32_t wr = 21, wg = 71, wb = 8;
  const TPxCmykTransforms* cmyk = nullptr;

  // The weights are percentages and the division truncates: with the defaults, (200, 100, 50)
  // gives 11700 / 100 = 117. They must add up to 100 for white to stay 255.
  int32_t GreyOf(int32_t r, int32_t g, int32_t b) const { return (r * wr + g * wg + b * wb) / 100; }
};

using TRowConv = void (*)(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c);

// 8 pixels of a px1g byte as 24 bytes of px24RGB.
struct TExpand1To24 {
  // One 24-byte block for each possible source byte, so Row1gTo24 can copy eight pixels at a time
  // instead of testing bits.
  uint8_t bytes[256][24];
  TExpand1To24() {
    for (int v = 0; v < 256; ++v)
      for (int i = 0; i < 8; ++i) std::memset(bytes[v] + 3 * i, (v & (0x80 >> i)) ? 0xFF : 0x00, 3);
  }
};
const TExpand1To24 kExpand1To24;

// --- from px1g
void Row1gTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  const int32_t whole = w / 8;
  for (int32_t i = 0; i < whole; ++i) std::memcpy(d + 24 * i, kExpand1To24.bytes[s[i]], 24);
  const int32_t rest = w - whole * 8;
  // The last partial byte copies only the pixels that exist: for w = 10, one whole byte is
  // expanded and then 6 bytes for the 2 left over. With no remainder s[whole] is not read, as it
  // may lie beyond the row.
  if (rest)
    std::memcpy(d + 24 * whole, kExpand1To24.bytes[s[whole]], static_cast<size_t>(3 * rest));
}
void Row1gTo8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) d[x] = BitOf(s, x) ? 255 : 0;
}
void Row1gTo8p(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  // Writes the indices 0 and 1, which rely on ConvertBitmapPixels having put black and white in
  // those two palette entries.
  for (int32_t x = 0; x < w; ++x) d[x] = BitOf(s, x) ? 1 : 0;
}
void Row1gTo16g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) StoreU16LE(d + 2 * x, BitOf(s, x) ? 65535 : 0);
}
void Row1gTo32f(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) StoreFloat(d + 4 * x, BitOf(s, x) ? 1.0f : 0.0f);
}
void Row1gToRGB48(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) std::memset(d + 6 * x, BitOf(s, x) ? 0xFF : 0x00, 6);
}
void Row1gTo32RGB(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) {
    std::memset(d + 4 * x, BitOf(s, x) ? 0xFF : 0x00, 3);
    d[4 * x + 3] = 255;
  }
}

// --- from px8p
void Row8pTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  // Copies a TRGB straight into the row, which works because its first three bytes are blue,
  // green, red, the order of px24RGB.
  for (int32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, &c.palette[s[x]], 3);
}
void Row8pTo8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  // The grey of each palette entry is worked out once per row, leaving a single lookup per pixel.
  uint8_t grey[256];
  for (int i = 0; i < 256; ++i)
    grey[i] = static_cast<uint8_t>(c.GreyOf(c.palette[i].r, c.palette[i].g, c.palette[i].b));
  for (int32_t x = 0; x < w; ++x) d[x] = grey[s[x]];
}

// --- from px8g
void Row8gTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}
// Serves px8g to px8p: the grey level becomes the index unchanged, correct only with the grey ramp
// that SetGreyRamp installs beforehand.
void RowCopy8(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  std::memcpy(d, s, static_cast<size_t>(w));
}

// --- from px16g
void Row16gTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  // Keeps the high byte of the little-endian word and drops the low one without rounding, so
  // 0x80FF becomes 0x80.
  for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[2 * x + 1];
}
void Row16gTo8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) d[x] = s[2 * x + 1];
}

// --- from px24RGB
void Row24To8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  // Local copies matter in this loop: writes through a uint8_t pointer may alias the context,
  // which would otherwise force the weights to be reloaded for each pixel.
  const int32_t wr = c.wr, wg = c.wg, wb = c.wb;
  for (int32_t x = 0; x < w; ++x)
    d[x] = static_cast<uint8_t>((s[3 * x + 2] * wr + s[3 * x + 1] * wg + s[3 * x] * wb) / 100);
}
// Uses fixed weights and ignores those in the context, so its result need not match the px8g
// conversion. The weights add up to 257000, so white gives 255 * 257000 / 1000 = 65535, and the
// largest intermediate, 65535000, still fits in 32 bits.
void Row24To16g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x)
    StoreU16LE(d + 2 * x,
               static_cast<uint16_t>(
                   (s[3 * x + 2] * 54484 + s[3 * x + 1] * 183241 + s[3 * x] * 19275) / 1000));
}
// Fixed weights that add up to 1 again replace the context's, and the sum is kept as a fraction,
// so white becomes 1.0 and no grey level is rounded to a byte.
void Row24To32f(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x)
    StoreFloat(d + 4 * x,
               static_cast<float>(
                   (0.2126 * s[3 * x + 2] + 0.7152 * s[3 * x + 1] + 0.0722 * s[3 * x]) / 255.0));
}
void Row24To32RGB(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) {
    std::memcpy(d + 4 * x, s + 3 * x, 3);
    d[4 * x + 3] = 255;
  }
}
// With transforms present the whole row goes through them in one call; otherwise each pixel uses
// the formula.
void Row24ToCMYK(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  if (c.cmyk) {
    c.cmyk->BGRToCMYK(s, d, w);
    return;
  }
  for (int32_t x = 0; x < w; ++x) RGBToCMYKFormula(s[3 * x + 2], s[3 * x + 1], s[3 * x], d + 4 * x);
}
void Row24ToLab(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) RGBToLab(s[3 * x + 2], s[3 * x + 1], s[3 * x], d + 3 * x);
}
void Row24ToRGB48(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) {
    StoreU16LE(d + 6 * x, static_cast<uint16_t>(s[3 * x + 2] * 257));
    StoreU16LE(d + 6 * x + 2, static_cast<uint16_t>(s[3 * x + 1] * 257));
    StoreU16LE(d + 6 * x + 4, static_cast<uint16_t>(s[3 * x] * 257));
  }
}

// --- from px32f
void Row32fTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = FloatToByte(LoadFloat(s + 4 * x));
}
void Row32fTo8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) d[x] = FloatToByte(LoadFloat(s + 4 * x));
}

// --- from pxCMYK
void RowCMYKTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  if (c.cmyk) {
    c.cmyk->CMYKToBGR(s, d, w, 3);
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t* p = s + 4 * x;
    const int k = p[3];
    d[3 * x] = static_cast<uint8_t>(p[2] * k / 255);
    d[3 * x + 1] = static_cast<uint8_t>(p[1] * k / 255);
    d[3 * x + 2] = static_cast<uint8_t>(p[0] * k / 255);
  }
}

void RowCMYKTo32RGB(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  if (c.cmyk) {
    c.cmyk->CMYKToBGR(s, d, w, 4);
  } else {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = s + 4 * x;
      const int k = p[3];
      d[4 * x] = static_cast<uint8_t>(p[2] * k / 255);
      d[4 * x + 1] = static_cast<uint8_t>(p[1] * k / 255);
      d[4 * x + 2] = static_cast<uint8_t>(p[0] * k / 255);
    }
  }
  // Runs after both branches, so the fourth byte is 255 whether the transforms or the formula
  // filled the colours.
  for (int32_t x = 0; x < w; ++x) d[4 * x + 3] = 255;
}

// --- from pxRGB48 (little-endian words red, green, blue)
void RowRGB48To24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) {
    // Takes the high byte of each word and reverses the order, since the words run red, green,
    // blue and px24RGB starts with blue.
    d[3 * x] = s[6 * x + 5];
    d[3 * x + 1] = s[6 * x + 3];
    d[3 * x + 2] = s[6 * x + 1];
  }
}
void RowRGB48To8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  for (int32_t x = 0; x < w; ++x)
    d[x] = static_cast<uint8_t>(c.GreyOf(s[6 * x + 1], s[6 * x + 3], s[6 * x + 5]));
}

// --- from pxCIELab
void RowLabTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) {
    const TRGB rgb = LabToRGB(s + 3 * x);
    std::memcpy(d + 3 * x, &rgb, 3);
  }
}

// --- from px32RGB
void Row32RGBTo24(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext&) {
  for (int32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
}
void Row32RGBTo8g(const uint8_t* s, uint8_t* d, int32_t w, const TConvContext& c) {
  for (int32_t x = 0; x < w; ++x)
    d[x] = static_cast<uint8_t>(c.GreyOf(s[4 * x + 2], s[4 * x + 1], s[4 * x]));
}

// The direct rules; a missing pair goes through px24RGB.
struct TRowConvTable {
  // Indexed by source, then target format. Entries not assigned below stay null, which is how
  // ConvertRow recognises a missing direct rule. A new format needs at least its px24RGB row in
  // each direction it is to support, or the two-step route has nothing to call.
  TRowConv conv[kPixelFormatCount][kPixelFormatCount] = {};
  constexpr TRowConvTable() {
    conv[px1g][px24RGB] = Row1gTo24;
    conv[px1g][px8g] = Row1gTo8g;
    conv[px1g][px8p] = Row1gTo8p;
    conv[px1g][px16g] = Row1gTo16g;
    conv[px1g][px32f] = Row1gTo32f;
    conv[px1g][pxRGB48] = Row1gToRGB48;
    conv[px1g][px32RGB] = Row1gTo32RGB;
    conv[px8p][px24RGB] = Row8pTo24;
    conv[px8p][px8g] = Row8pTo8g;
    conv[px8g][px24RGB] = Row8gTo24;
    conv[px8g][px8p] = RowCopy8;
    conv[px16g][px24RGB] = Row16gTo24;
    conv[px16g][px8g] = Row16gTo8g;
    conv[px24RGB][px8g] = Row24To8g;
    conv[px24RGB][px16g] = Row24To16g;
    conv[px24RGB][px32f] = Row24To32f;
    conv[px24RGB][px32RGB] = Row24To32RGB;
    conv[px24RGB][pxCMYK] = Row24ToCMYK;
    conv[px24RGB][pxCIELab] = Row24ToLab;
    conv[px24RGB][pxRGB48] = Row24ToRGB48;
    conv[px32f][px24RGB] = Row32fTo24;
    conv[px32f][px8g] = Row32fTo8g;
    conv[pxCMYK][px24RGB] = RowCMYKTo24;
    conv[pxCMYK][px32RGB] = RowCMYKTo32RGB;  // the px24RGB rule, written straight
    conv[pxRGB48][px24RGB] = RowRGB48To24;
    conv[pxRGB48][px8g] = RowRGB48To8g;
    conv[pxCIELab][px24RGB] = RowLabTo24;
    conv[px32RGB][px24RGB] = Row32RGBTo24;
    conv[px32RGB][px8g] = Row32RGBTo8g;
  }
};
constexpr TRowConvTable kRowConv;

bool UsesCmyk(TPxPixelFormat a, TPxPixelFormat b) {
  return a == pxCMYK || b == pxCMYK;
}

// Context of one conversion; the CMYK transforms are fetched only when a
// CMYK image is involved, so other conversions never load a profile.
std::unique_ptr<TConvContext> MakeContext(const TPxBitmap& source, TPxPixelFormat target,
                                          std::shared_ptr<const TPxCmykTransforms>& keep) {
  // Entries beyond the source palette keep their default value, and a longer palette is cut at
  // 256.
  auto c = std::make_unique<TConvContext>();
  const auto& pal = source.Palette();
  std::copy_n(pal.begin(), std::min<size_t>(pal.size(), 256), c->palette.begin());
  const auto& g = PxGlobalSettings();
  c->wr = g.RedToGrayCoef;
  c->wg = g.GreenToGrayCoef;
  c->wb = g.BlueToGrayCoef;
  if (UsesCmyk(source.PixelFormat(), target)) {
    // The caller's keep owns the transforms while the context holds only a raw pointer, so keep
    // must live as long as the context. If no transforms are returned, the pointer is null and the
    // row functions fall back to the formula.
    keep = CmykColorTransforms();
    c->cmyk = keep.get();
  }
  return c;
}

// Converts one row of Source into Target, through px24RGB when the pair has
// no rule of its own. Scratch holds one px24RGB row.
void ConvertRow(TPxPixelFormat sf, TPxPixelFormat df, const uint8_t* s, uint8_t* d, int32_t w,
                const TConvContext& c, std::vector<uint8_t>& scratch) {
  if (TRowConv direct = kRowConv.conv[sf][df]) {
    direct(s, d, w, c);
    return;
  }
  // Both halves must exist in the table, because neither pointer is checked. There is no px24RGB
  // to px24RGB rule and none from px24RGB to px1g or px8p, so callers settle those cases before
  // coming here. The scratch vector is reused between rows and so allocates at most when it grows.
  scratch.resize(static_cast<size_t>(w) * 3);
  kRowConv.conv[sf][px24RGB](s, scratch.data(), w, c);
  kRowConv.conv[px24RGB][df](scratch.data(), d, w, c);
}

// The grey (0..255) of every pixel of a row, as the px8g conversion gives it.
void GreyRow(TPxPixelFormat sf, const uint8_t* s, uint8_t* grey, int32_t w, const TConvContext& c,
             std::vector<uint8_t>& scratch) {
  // px8g has no rule to itself in the table; without this copy the row would take a needless
  // detour through px24RGB.
  if (sf == px8g) {
    std::memcpy(grey, s, static_cast<size_t>(w));
    return;
  }
  ConvertRow(sf, px8g, s, grey, w, c, scratch);
}

void CopyRows(const TPxBitmap& source, TPxBitmap& destination) {
  // Row lengths may differ between the two bitmaps, so only the bytes both rows have are copied.
  const int64_t bytes = std::min(source.RowLen(), destination.RowLen());
  for (int32_t y = 0; y < source.Height(); ++y)
    std::memcpy(destination.Scanline(y), source.Scanline(y), static_cast<size_t>(bytes));
}

bool SameSize(const TPxBitmap& a, const TPxBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// DisplayRange stretch of px8g / px16g into px24RGB: each value clamped to
// [L, H] becomes round((v - L) / (H - L) x 255). A range that rounds to
// nothing (H <= L) leaves the plain conversion.
bool StretchDisplayRange(const TPxBitmap& source, TPxBitmap& destination) {
  const int64_t low = RoundHalfEven(source.DisplayRangeLow);
  const int64_t high = RoundHalfEven(source.DisplayRangeHigh);
  // Limits that differ by a fraction can round to the same integer, such as 10.2 and 10.4;
  // returning here also avoids a division by zero below. The destination has not been touched yet.
  if (high <= low) return false;
  const bool words = source.PixelFormat() == px16g;
  // Every possible source value is computed once, so the pixel loop is a plain lookup. With the
  // range 0..100, value 20 maps to 51 and everything from 100 upwards to 255.
  std::vector<uint8_t> table(words ? 65536 : 256);
  for (size_t v = 0; v < table.size(); ++v) {
    const int64_t clamped = std::clamp<int64_t>(static_cast<int64_t>(v), low, high);
    table[v] = ClampByte(RoundHalfEven(static_cast<double>(clamped - low) /
                                       static_cast<double>(high - low) * 255.0));
  }
  const int32_t w = source.Width();
  for (int32_t y = 0; y < source.Height(); ++y) {
    const uint8_t* s = source.Scanline(y);
    uint8_t* d = destination.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const size_t v = words ? static_cast<size_t>(s[2 * x] | (s[2 * x + 1] << 8)) : s[x];
      d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = table[v];
    }
  }
  return true;
}

void SetGreyRamp(TPxBitmap& b) {
  b.Palette().resize(256);
  for (int i = 0; i < 256; ++i)
    b.Palette()[static_cast<size_t>(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

// A px24RGB copy of Source with the same storage rules, for the rules that
// need the whole image in px24RGB first.
std::unique_ptr<TPxBitmap> ToRGB24(const TPxBitmap& source) {
  auto tmp = std::make_unique<TPxBitmap>();
  tmp->SetMinFileSize(source.MinFileSize());
  if (!tmp->Allocate(source.Width(), source.Height(), px24RGB)) return nullptr;
  ConvertBitmapPixels(source, *tmp);
  return tmp;
}

// An installed hook takes over completely; the built-in uniform palette is only the fallback. The
// colour count is limited first, so the hook receives 1..256.
void Quantize(const TPxBitmap& source, TPxBitmap& destination, int colours) {
  colours = std::clamp(colours, 1, 256);
  const auto& hook = PxGlobalSettings().QuantizeToPalette;
  if (hook)
    hook(source, destination, colours);
  else
    QuantizeUniformPalette(source, destination, colours);
}

void PutBit(uint8_t* row, int32_t x, bool white) {
  if (white)
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  else
    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

}  // namespace

// Averages each channel over the image and takes the grey of that average colour, for use as the
// black-and-white threshold. An empty bitmap gives 0, which also keeps the pixel count from being
// a zero divisor.
int AverageColourThreshold(const TPxBitmap& source) {
  if (source.IsEmpty()) return 0;
  std::shared_ptr<const TPxCmykTransforms> keep;
  const auto c = MakeContext(source, px24RGB, keep);
  const TPxPixelFormat sf = source.PixelFormat();
  const int32_t w = source.Width(), h = source.Height();
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3), scratch;
  // 64-bit sums are needed: 255 times the pixel count passes the 32-bit limit at about 8.4 million
  // pixels.
  int64_t sum[3] = {0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source.Scanline(y);
    const uint8_t* bgr = s;
    // A px24RGB source is read in place, since ConvertRow has no rule from that format to itself.
    if (sf != px24RGB) {
      ConvertRow(sf, px24RGB, s, rgb.data(), w, *c, scratch);
      bgr = rgb.data();
    }
    for (int32_t x = 0; x < w; ++x) {
      sum[0] += bgr[3 * x];
      sum[1] += bgr[3 * x + 1];
      sum[2] += bgr[3 * x + 2];
    }
  }
  const int64_t n = static_cast<int64_t>(w) * h;
  return c->GreyOf(static_cast<int32_t>(sum[2] / n), static_cast<int32_t>(sum[1] / n),
                   static_cast<int32_t>(sum[0] / n));
}

namespace {

// Source into the px1g Destination through the grey of each pixel: a pixel
// is white where White(grey, x, y) holds. A px1g source is copied.
template <typename White>
void ConvertToBlackWhite(const TPxBitmap& source, TPxBitmap& destination, White white) {
  // Mismatched sizes or a destination that is not px1g make the call do nothing, with no report to
  // the caller.
  if (source.IsEmpty() || !SameSize(source, destination) || destination.PixelFormat() != px1g)
    return;
  if (source.PixelFormat() == px1g) {
    CopyRows(source, destination);
    return;
  }
  std::shared_ptr<const TPxCmykTransforms> keep;
  // Asking for px8g means the CMYK transforms are fetched only when the source itself is CMYK.
  const auto c = MakeContext(source, px8g, keep);
  const int32_t w = source.Width();
  std::vector<uint8_t> grey(static_cast<size_t>(w)), scratch;
  for (int32_t y = 0; y < source.Height(); ++y) {
    GreyRow(source.PixelFormat(), source.Scanline(y), grey.data(), w, *c, scratch);
    uint8_t* d = destination.Scanline(y);
    // Starts every row black, padding included, so the loop needs to set only the white bits.
    std::memset(d, 0, static_cast<size_t>(destination.RowLen()));
    for (int32_t x = 0; x < w; ++x)
      if (white(grey[static_cast<size_t>(x)], x, y)) PutBit(d, x, true);
  }
}

}  // namespace

// A grey equal to the threshold turns white, so 0 makes the whole image white and 256 makes it
// black. A px1g source is copied and the threshold has no effect.
void ConvertToBlackWhiteThreshold(const TPxBitmap& source, TPxBitmap& destination, int threshold) {
  ConvertToBlackWhite(source, destination,
                      [threshold](uint8_t grey, int32_t, int32_t) { return grey >= threshold; });
}

void ConvertToBlackWhiteOrdered(const TPxBitmap& source, TPxBitmap& destination) {
  // For px16g the grey is the high byte, so grey div 4 = word div 1024;
  // for pxRGB48 it is the grey of the high bytes (word div 256).
  ConvertToBlackWhite(source, destination, [](uint8_t grey, int32_t x, int32_t y) {
    return kOrderedDither8x8[(x % 8) * 8 + y % 8] < grey / 4;
  });
}

// Maps each pixel to a fixed palette that does not depend on the image content, so no colour
// statistics are gathered. From 8 colours up it is a cube with n levels per channel; below that, a
// grey ramp. The palette always gets 256 entries, with the unused ones left at their default.
void QuantizeUniformPalette(const TPxBitmap& source, TPxBitmap& destination, int colours) {
  if (source.IsEmpty() || !SameSize(source, destination) || destination.PixelFormat() != px8p)
    return;
  std::unique_ptr<TPxBitmap> rgb;
  const TPxBitmap* src = &source;
  if (source.PixelFormat() != px24RGB) {
    rgb = ToRGB24(source);
    if (!rgb) return;
    src = rgb.get();
  }
  colours = std::clamp(colours, 1, 256);
  auto& pal = destination.Palette();
  pal.assign(256, TRGB{});
  const int32_t w = source.Width();
  if (colours < 8) {
    // Too few entries for a colour cube: a grey ramp.
    const int n = colours;
    for (int i = 0; i < n; ++i) {
      // Spreads the levels evenly with rounding: n = 4 gives 0, 85, 170 and 255. A single entry is
      // handled apart because n - 1 would be a zero divisor.
      const auto v = static_cast<uint8_t>(n == 1 ? 0 : (i * 255 + (n - 1) / 2) / (n - 1));
      pal[static_cast<size_t>(i)] = TRGB{v, v, v};
    }
    for (int32_t y = 0; y < source.Height(); ++y) {
      const uint8_t* s = src->Scanline(y);
      uint8_t* d = destination.Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        const int grey = Grey(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        // Picks the nearest ramp entry; with n = 4, grey 100 gives (300 + 127) / 255 = 1, the
        // entry for 85.
        d[x] = static_cast<uint8_t>((grey * (n - 1) + 127) / 255);
      }
    }
    return;
  }
  // Finds the largest cube that fits the requested count: 100 colours give n = 4, since 64 fits
  // and 125 does not, and 256 give n = 6 with 216 entries.
  int n = 2;
  while ((n + 1) * (n + 1) * (n + 1) <= colours && n < 6) ++n;
  auto level = [n](int i) { return static_cast<uint8_t>((i * 255 + (n - 1) / 2) / (n - 1)); };
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b)
        pal[static_cast<size_t>((r * n + g) * n + b)] = MakeRGB(level(r), level(g), level(b));
  // Nearest level for each channel value, so pixels need no division. With n = 6, value 100 gives
  // (500 + 127) / 255 = 2, the level 102. The index formula below must keep the order used to
  // build the palette, with red slowest and blue fastest; its maximum is 5 * 36 + 5 * 6 + 5 = 215.
  uint8_t index[256];
  for (int v = 0; v < 256; ++v) index[v] = static_cast<uint8_t>((v * (n - 1) + 127) / 255);
  for (int32_t y = 0; y < source.Height(); ++y) {
    const uint8_t* s = src->Scanline(y);
    uint8_t* d = destination.Scanline(y);
    for (int32_t x = 0; x < w; ++x)
      d[x] = static_cast<uint8_t>((index[s[3 * x + 2]] * n + index[s[3 * x + 1]]) * n +
                                  index[s[3 * x]]);
  }
}

// Both bitmaps must already be allocated at the same size; otherwise nothing happens. The
// destination's format decides the conversion. The special cases come before the row loop because
// they need the whole image, a palette or the display range, none of which a row converter can
// provide.
void ConvertBitmapPixels(const TPxBitmap& source, TPxBitmap& destination) {
  if (source.IsEmpty() || destination.IsEmpty() || !SameSize(source, destination)) return;
  const TPxPixelFormat sf = source.PixelFormat();
  const TPxPixelFormat df = destination.PixelFormat();
  if (sf == df) {
    CopyRows(source, destination);
    if (sf == px8p) source.CopyPaletteTo(destination);
    return;
  }
  if (df == px1g) {
    // Ordered dithering is used for method 0 unless the source is px32f; all other combinations
    // use the threshold from the image's average colour.
    if (source.BlackWhiteMethod == 0 && sf != px32f)
      ConvertToBlackWhiteOrdered(source, destination);
    else
      ConvertToBlackWhiteThreshold(source, destination, AverageColourThreshold(source));
    return;
  }
  if (df == px8p) {
    if (sf == px1g) {
      // Sets the two palette entries and then falls through to the row loop, where Row1gTo8p
      // writes the matching indices. The px8g branch below falls through in the same way, while
      // the quantizing branches fill pixels themselves and return.
      destination.Palette().assign(256, TRGB{});
      destination.Palette()[1] = TRGB{255, 255, 255};
    } else if (sf == px8g) {
      SetGreyRamp(destination);
    } else if (sf == px24RGB) {
      Quantize(source, destination, source.PaletteUsed());
      return;
    } else {
      if (auto rgb = ToRGB24(source)) Quantize(*rgb, destination, source.PaletteUsed());
      return;
    }
  }
  // Equal limits mean no stretch is requested. When the stretch declines because the rounded range
  // is empty, control continues to the plain conversion.
  if (df == px24RGB && (sf == px8g || sf == px16g) &&
      source.DisplayRangeLow != source.DisplayRangeHigh && StretchDisplayRange(source, destination))
    return;

  std::shared_ptr<const TPxCmykTransforms> keep;
  const auto c = MakeContext(source, df, keep);
  const int32_t w = source.Width();
  std::vector<uint8_t> scratch;
  for (int32_t y = 0; y < source.Height(); ++y)
    ConvertRow(sf, df, source.Scanline(y), destination.Scanline(y), w, *c, scratch);
}

// ---------------------------------------------------------------------------
// Shared colour-conversion routine.

int PixelLayoutBytes(int layout) {
  switch (layout) {
    case kLayoutRGB:
    case kLayoutBGR:
    case kLayoutLab:
    case kLayoutYCbCr:
      return 3;
    case kLayoutCMYK:
      return 4;
    case kLayoutGrey:
      return 1;
    case kLayoutGrey16:
      return 2;
    case kLayoutRGB48LE:
    case kLayoutRGB48BE:
      return 6;
    default:
      return 0;
  }
}

namespace {

// The profile step: the input profile (or the default input profile in place
// of a missing or broken one) to the output profile. False when it does not
// apply, and Destination is then untouched.
bool ApplyFileProfile(const uint8_t* source, int sourceLayout, uint8_t* destination,
                      const TIOParams& params, int32_t count, int destinationLayout) {
  // The default profile replaces the input profile only when that is empty or fails validation.
  // Without a default, an invalid but non-empty input profile is still passed on, and the result
  // of TransformWithProfiles decides.
  const std::vector<uint8_t>* input = &params.InputProfile;
  if (!params.DefaultInputProfile.empty() && (input->empty() || !IsValidIccProfile(*input)))
    input = &params.DefaultInputProfile;
  // InputProfileApplied stops a second transform of pixels that have already been converted.
  if (input->empty() || params.InputProfileApplied) return false;
  return TransformWithProfiles(*input, params.OutputProfile, source, sourceLayout, destination,
                               destinationLayout, count);
}

// Full-range YCbCr with the chroma centred on 128. Saturated input can leave the byte range: (128,
// 128, 228) gives a red of 268.2, which is limited to 255, with green 57 and blue 128.
void YCbCrToBGR(const uint8_t* s, uint8_t* d, int32_t count) {
  for (int32_t i = 0; i < count; ++i, s += 3, d += 3) {
    const double y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
    d[2] = ClampByte(RoundHalfEven(y + 1.402 * cr));
    d[1] = ClampByte(RoundHalfEven(y - 0.34414 * cb - 0.71414 * cr));
    d[0] = ClampByte(RoundHalfEven(y + 1.772 * cb));
  }
}

}  // namespace

// Converts count pixels of one row between layouts. A successful profile transform finishes the
// job; otherwise the formulas cover only pairs with BGR on one side, and any other pair leaves the
// destination untouched. Null buffers and a count of zero or less are ignored, and params may be
// null, which skips the profile step.
void DefaultConvertPixelRow(const uint8_t* source, int sourceLayout, uint8_t* destination,
                            TIOParams* params, int32_t count, int destinationLayout) {
  if (!source || !destination || count <= 0) return;
  if (params && PxGlobalSettings().ApplyFileProfiles &&
      ApplyFileProfile(source, sourceLayout, destination, *params, count, destinationLayout))
    return;
  const TPxGlobalSettings& g = PxGlobalSettings();
  const uint8_t* s = source;
  uint8_t* d = destination;
  if (destinationLayout == kLayoutBGR) {
    switch (sourceLayout) {
      case kLayoutRGB:
        for (int32_t i = 0; i < count; ++i, s += 3, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        return;
      case kLayoutBGR:
        // memmove allows the source and destination to overlap, so converting a row in place works
        // here.
        std::memmove(d, s, static_cast<size_t>(count) * 3);
        return;
      case kLayoutCMYK:
        // When no transforms are available, control drops to the formula loop below, which treats
        // the inks as inverted, as CMYKToRGBFormula does.
        if (auto t = CmykColorTransforms()) {
          t->CMYKToBGR(s, d, count, 3);
          return;
        }
        for (int32_t i = 0; i < count; ++i, s += 4, d += 3) {
          const int k = s[3];
          d[2] = static_cast<uint8_t>(s[0] * k / 255);
          d[1] = static_cast<uint8_t>(s[1] * k / 255);
          d[0] = static_cast<uint8_t>(s[2] * k / 255);
        }
        return;
      case kLayoutLab:
        for (int32_t i = 0; i < count; ++i, s += 3, d += 3) {
          const TRGB rgb = LabToRGB(s);
          std::memcpy(d, &rgb, 3);
        }
        return;
      case kLayoutGrey:
        for (int32_t i = 0; i < count; ++i, s += 1, d += 3) d[0] = d[1] = d[2] = s[0];
        return;
      case kLayoutGrey16:
        // The word is little-endian, so its second byte is the significant one. The two RGB48
        // cases differ in just this: LE reads the odd bytes and BE the even ones.
        for (int32_t i = 0; i < count; ++i, s += 2, d += 3) d[0] = d[1] = d[2] = s[1];
        return;
      case kLayoutRGB48LE:
        for (int32_t i = 0; i < count; ++i, s += 6, d += 3) {
          d[2] = s[1];
          d[1] = s[3];
          d[0] = s[5];
        }
        return;
      case kLayoutRGB48BE:
        for (int32_t i = 0; i < count; ++i, s += 6, d += 3) {
          d[2] = s[0];
          d[1] = s[2];
          d[0] = s[4];
        }
        return;
      case kLayoutYCbCr:
        YCbCrToBGR(s, d, count);
        return;
      default:
        return;
    }
  }
  // Every BGR destination has returned by now, so what remains is BGR going out to another layout.
  if (sourceLayout != kLayoutBGR) return;
  switch (destinationLayout) {
    case kLayoutCMYK:
      if (auto t = CmykColorTransforms()) {
        t->BGRToCMYK(s, d, count);
        return;
      }
      for (int32_t i = 0; i < count; ++i, s += 3, d += 4) RGBToCMYKFormula(s[2], s[1], s[0], d);
      return;
    case kLayoutLab:
      for (int32_t i = 0; i < count; ++i, s += 3, d += 3) RGBToLab(s[2], s[1], s[0], d);
      return;
    case kLayoutGrey:
      for (int32_t i = 0; i < count; ++i, s += 3, d += 1)
        d[0] = static_cast<uint8_t>(g.Grey(s[2], s[1], s[0]));
      return;
    case kLayoutGrey16:
      for (int32_t i = 0; i < count; ++i, s += 3, d += 2)
        StoreU16LE(d, static_cast<uint16_t>(g.Grey(s[2], s[1], s[0]) << 8));
      return;
    default:
      return;
  }
}

}  // namespace ardenvale
