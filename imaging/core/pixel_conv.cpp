#include "imaging/core/pixel_conv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

int32_t Grey(int32_t r, int32_t g, int32_t b) { return PxGlobalSettings().Grey(r, g, b); }

void StoreU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void RGBToCMYKFormula(uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]) {
  const int k = std::max({r, g, b});
  if (k > 0) {
    out[0] = static_cast<uint8_t>(r * 255 / k);
    out[1] = static_cast<uint8_t>(g * 255 / k);
    out[2] = static_cast<uint8_t>(b * 255 / k);
    out[3] = static_cast<uint8_t>(k);
  } else {
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
  }
}

TRGB CMYKToRGBFormula(const uint8_t cmyk[4]) {
  const int k = cmyk[3];
  return MakeRGB(static_cast<uint8_t>(cmyk[0] * k / 255), static_cast<uint8_t>(cmyk[1] * k / 255),
                 static_cast<uint8_t>(cmyk[2] * k / 255));
}

void RGBToLab(uint8_t r8, uint8_t g8, uint8_t b8, uint8_t out[3]) {
  auto lin = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double r = lin(r8 / 255.0), g = lin(g8 / 255.0), b = lin(b8 / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  const double l = y > 0.008856 ? 116.0 * f(y) - 16.0 : 903.3 * y;
  out[0] = ClampByte(RoundHalfEven(l * 2.55));
  out[1] = static_cast<uint8_t>(static_cast<int8_t>(
      std::clamp<int64_t>(RoundHalfEven(500.0 * (f(x) - f(y))), -128, 127)));
  out[2] = static_cast<uint8_t>(static_cast<int8_t>(
      std::clamp<int64_t>(RoundHalfEven(200.0 * (f(y) - f(z))), -128, 127)));
}

TRGB LabToRGB(const uint8_t lab[3]) {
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
  auto gam = [](double v) {
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return ClampByte(RoundHalfEven(s * 255.0));
  };
  return MakeRGB(gam(rl), gam(gl), gam(bl));
}

TRGB PixelOfRow(TPxPixelFormat format, const uint8_t* row, int32_t x,
                const std::vector<TRGB>& palette) {
  switch (format) {
    case px1g: {
      const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case px8p: {
      const uint8_t i = row[x];
      return i < palette.size() ? palette[i] : TRGB{};
    }
    case px8g:
      return TRGB{row[x], row[x], row[x]};
    case px16g: {
      const uint8_t v = row[2 * x + 1];
      return TRGB{v, v, v};
    }
    case px24RGB:
      return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case px32f: {
      float f;
      std::memcpy(&f, row + 4 * x, 4);
      const uint8_t v = ClampByte(RoundHalfEven(static_cast<double>(f) * 255.0));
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

void WritePixelOfRow(TPxPixelFormat format, uint8_t* row, int32_t x, uint32_t rgb24) {
  const TRGB c = RGB24ToRGB(rgb24);
  switch (format) {
    case px1g:
      if (c.r || c.g || c.b)
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      break;
    case px8g:
      row[x] = static_cast<uint8_t>(Grey(c.r, c.g, c.b));
      break;
    case px16g:
      StoreU16LE(row + 2 * x, static_cast<uint16_t>(Grey(c.r, c.g, c.b) * 257));
      break;
    case px24RGB:
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
      break;
    case px32f: {
      const float f = static_cast<float>(Grey(c.r, c.g, c.b) / 255.0);
      std::memcpy(row + 4 * x, &f, 4);
      break;
    }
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

bool FillRowPattern(TPxPixelFormat format, uint8_t* row, int32_t width, int64_t rowLen,
                    double value) {
  std::memset(row, 0, static_cast<size_t>(rowLen));
  switch (format) {
    case px1g:
      std::memset(row, value != 0.0 ? 0xFF : 0x00, static_cast<size_t>(rowLen));
      return value != 0.0;
    case px8p:
    case px8g: {
      const auto v = static_cast<uint8_t>(static_cast<int64_t>(value));
      std::memset(row, v, static_cast<size_t>(width));
      return v == 255;
    }
    case px16g: {
      const auto v = static_cast<uint16_t>(static_cast<int64_t>(value));
      for (int32_t x = 0; x < width; ++x) StoreU16LE(row + 2 * x, v);
      return v == 65535;
    }
    case px32f: {
      const auto f = static_cast<float>(value);
      for (int32_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, &f, 4);
      return f == 1.0f;
    }
    default: {
      const TRGB c = ColorToRGB(static_cast<TColor>(static_cast<int64_t>(value)));
      for (int32_t x = 0; x < width; ++x) WritePixelOfRow(format, row, x, RGBToRGB24(c));
      return c.r == 255 && c.g == 255 && c.b == 255;
    }
  }
}

void ConvertBitmapPixels(TPxBitmap& source, TPxBitmap& destination) {
  // General path through the colour of each pixel; the exact per-pair rules
  // are applied row by row.
  const int32_t w = source.Width(), h = source.Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = source.Scanline(y);
    uint8_t* d = destination.Scanline(y);
    for (int32_t x = 0; x < w; ++x)
      WritePixelOfRow(destination.PixelFormat(), d, x,
                      RGBToRGB24(PixelOfRow(source.PixelFormat(), s, x, source.Palette())));
  }
}

}  // namespace ardenvale
