// The grey mapping of DICOM images: the VOI window, the black-and-white
// range, and the MONOCHROME1 inversion.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "formats/dicom/dicom.h"
#include "formats/dicom/dicom_internal.h"
#include "imaging/core/arith.h"

namespace ardenvale::dicom {

namespace {

bool IsUnset(double v) {
  return v == kUnsetWindow;
}

uint32_t MaskOf(int32_t bits) {
  return bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
}

// Replaces every sample of a px8g or px16g image by Table[sample & Mask];
// the table has Mask + 1 entries.
void ApplyTable(TPxBitmap& image, const std::vector<uint16_t>& table, uint32_t mask) {
  const bool wide = image.PixelFormat() == px16g;
  const int32_t w = image.Width();
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Scanline(y);
    if (wide) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = row + 2 * static_cast<int64_t>(x);
        const uint16_t v = table[(p[0] | (p[1] << 8)) & mask];
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(table[row[x] & mask]);
    }
  }
}

// Which of the Mask + 1 stored bit patterns occur in the image.
std::vector<bool> UsedValues(const TPxBitmap& image, uint32_t mask) {
  std::vector<bool> used(mask + 1, false);
  const bool wide = image.PixelFormat() == px16g;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    for (int32_t x = 0; x < image.Width(); ++x)
      used[(wide ? (row[2 * x] | (row[2 * x + 1] << 8)) : row[x]) & mask] = true;
  }
  return used;
}

}  // namespace

int32_t StoredValue(uint32_t raw, int32_t bitsStored, bool isSigned) {
  const int32_t bits = std::clamp(bitsStored, 1, 31);
  const uint32_t v = raw & MaskOf(bits);
  if (isSigned && (v >> (bits - 1)) & 1) return static_cast<int32_t>(v) - (int32_t{1} << bits);
  return static_cast<int32_t>(v);
}

TWindow SettleWindow(const TGreySettings& s, int32_t minStored, int32_t maxStored) {
  TWindow w{s.Center, s.Width};
  if (w.Width == 0.0) w = {};
  const bool missing = IsUnset(w.Center) || IsUnset(w.Width);
  if (missing && s.AutoWindow == 0 && s.Smallest != kUnsetValue && s.Largest != kUnsetValue) {
    w.Center = (static_cast<double>(s.Smallest) + static_cast<double>(s.Largest)) / 2.0;
    w.Width = static_cast<double>(s.Largest) - static_cast<double>(s.Smallest);
  }
  if ((IsUnset(w.Center) || IsUnset(w.Width)) && s.AutoWindow == 1) {
    const double full = std::ldexp(1.0, std::clamp(s.BitsStored, 1, 31)) - 1.0;
    w.Center = full / 2.0;
    w.Width = full;
  }
  // A window needs a width; one without gives way to the image's range.
  if (!IsUnset(w.Center) && !IsUnset(w.Width) && w.Width > 0.0) return w;
  // The modality values of the smallest and largest stored values (a
  // negative slope swaps them).
  const double a = s.Intercept + s.Slope * minStored;
  const double b = s.Intercept + s.Slope * maxStored;
  const double low = std::min(a, b);
  w.Width = std::max(a, b) - low + 1.0;
  w.Center = low + w.Width / 2.0;
  return w;
}

void WindowBounds(const TWindow& w, int64_t& low, int64_t& high) {
  low = RoundHalfEven(w.Center - 0.5 - (w.Width - 1.0) / 2.0);
  high = RoundHalfEven(w.Center - 0.5 + (w.Width - 1.0) / 2.0);
  if (high < low) high = low;
}

uint32_t WindowSample(double x, int64_t low, int64_t high, uint32_t outMax) {
  const double lo = static_cast<double>(low), hi = static_cast<double>(high);
  x = std::isnan(x) ? lo : std::clamp(x, lo, hi);
  const double divisor = high == low ? 2.0 : hi - lo;
  return static_cast<uint32_t>(
      std::clamp<int64_t>(RoundHalfEven((x - lo) / divisor * outMax), 0, outMax));
}

void MapGrey(TPxBitmap& image, const TGreySettings& s, TIOParams& params) {
  params.DICOM_WindowCenterOffset = 0.0;
  if (image.IsEmpty() || (image.PixelFormat() != px8g && image.PixelFormat() != px16g)) return;
  const bool wide = image.PixelFormat() == px16g;
  const uint32_t outMax = wide ? 0xFFFF : 0xFF;
  const int32_t bits = std::clamp(s.BitsStored, 1, wide ? 16 : 8);
  const uint32_t mask = MaskOf(bits);

  if (s.Range != pxdrApplyWindow && s.Range != pxdrSetBlackWhite) {
    // Stored values as they are; a narrow 8-bit value is spread over the byte.
    std::vector<uint16_t> table(mask + 1);
    for (uint32_t v = 0; v <= mask; ++v)
      table[v] = static_cast<uint16_t>(wide ? v : v << (8 - bits));
    ApplyTable(image, table, mask);
    return;
  }

  // Every sample goes through a table of all the stored values, worked
  // out with the formulas below.
  int32_t minStored = std::numeric_limits<int32_t>::max();
  int32_t maxStored = std::numeric_limits<int32_t>::min();
  const std::vector<bool> used = UsedValues(image, mask);
  for (uint32_t v = 0; v <= mask; ++v)
    if (used[v]) {
      const int32_t stored = StoredValue(v, bits, s.Signed);
      minStored = std::min(minStored, stored);
      maxStored = std::max(maxStored, stored);
    }
  TGreySettings settled = s;
  settled.BitsStored = bits;
  const TWindow window = SettleWindow(settled, minStored, maxStored);
  std::vector<uint16_t> table(mask + 1);

  if (s.Range == pxdrApplyWindow) {
    int64_t low = 0, high = 0;
    WindowBounds(window, low, high);
    for (uint32_t v = 0; v <= mask; ++v) {
      const double x = StoredValue(v, bits, s.Signed) * s.Slope + s.Intercept;
      const uint32_t out = WindowSample(x, low, high, outMax);
      table[v] = static_cast<uint16_t>(s.Monochrome1 ? outMax - out : out);
    }
    ApplyTable(image, table, mask);
    return;
  }

  // The black-and-white range: stored values, offset to unsigned for signed
  // data and scaled by the slope; the window is moved along and handed back
  // as the image's display range.
  const double half = std::ldexp(1.0, bits - 1);
  for (uint32_t raw = 0; raw <= mask; ++raw) {
    const uint32_t v = s.Monochrome1 ? mask - raw : raw;
    if (!s.Signed && s.Slope == 1.0) {
      table[raw] = static_cast<uint16_t>(v);
      continue;
    }
    const double value = s.Signed ? StoredValue(v, bits, true) + half : v;
    // The rounded result keeps the sample's width: its low bits.
    table[raw] =
        static_cast<uint16_t>(static_cast<uint64_t>(RoundHalfEven(value * s.Slope)) & outMax);
  }
  ApplyTable(image, table, mask);
  const double offset = s.Signed ? half - s.Intercept : -s.Intercept;
  params.DICOM_WindowCenterOffset = offset;
  const double center = window.Center + offset;
  const double reach = static_cast<double>(RoundHalfEven(window.Width / 2.0));
  image.DisplayRangeLow = center - reach;
  image.DisplayRangeHigh = center + reach;
}

}  // namespace ardenvale::dicom
