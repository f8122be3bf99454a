/*
 * Builds small bitmaps from literal rows, reads them back as nested vectors and compares them, so
 * that a test can state a whole image in one expectation. Builders set size and format themselves;
 * readers leave the bitmap unchanged.
 */
#pragma once

// Small images written and read pixel by pixel, so expected values can be
// spelled out in the tests.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "imaging/core/bitmap.h"

namespace ardenvale::testing_proc {

using Rows = std::vector<std::vector<TRGB>>;

inline TRGB Rgb(int r, int g, int b) {
  return MakeRGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}
inline TRGB Grey(int v) {
  return Rgb(v, v, v);
}

// A px24RGB image whose rows are Rows.
inline void MakeColour(TPxBitmap& b, const Rows& rows) {
  // Rows must not be empty, and no row may be shorter than the first, which sets the width.
  const auto h = static_cast<int32_t>(rows.size());
  const auto w = static_cast<int32_t>(rows[0].size());
  ASSERT_TRUE(b.Allocate(w, h, px24RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, rows[y][x]);
}

// A px8g image of grey values.
inline void MakeGrey(TPxBitmap& b, const std::vector<std::vector<int>>& rows) {
  const auto h = static_cast<int32_t>(rows.size());
  const auto w = static_cast<int32_t>(rows[0].size());
  ASSERT_TRUE(b.Allocate(w, h, px8g));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(rows[y][x]);
}

inline Rows ColoursOf(const TPxBitmap& b) {
  Rows out(static_cast<size_t>(b.Height()));
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out[y].push_back(b.Pixel(x, y));
  return out;
}

// Takes the first Width bytes of each row, so the bitmap must hold one byte per pixel, such as
// px8g or an alpha channel; a px8p image would yield palette indexes.
inline std::vector<std::vector<int>> GreysOf(const TPxBitmap& b) {
  std::vector<std::vector<int>> out(static_cast<size_t>(b.Height()));
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out[y].push_back(b.Scanline(y)[x]);
  return out;
}

// Byte-for-byte equality of the visible part of every row.
inline bool SamePixels(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Rounds the bits up to whole bytes and leaves out row padding: 5 pixels of 24 bits give 15
  // bytes, 11 pixels of 1 bit give 2.
  const int64_t bytes = (static_cast<int64_t>(a.Width()) * a.BitCount() + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(bytes)) != 0) return false;
  return true;
}

// A deterministic busy px24RGB picture.
inline void MakePattern(TPxBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, px24RGB));
  uint32_t s = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < 3 * w; ++x) {
      // Unsigned arithmetic wraps by definition, so the fixed seed gives the same picture on every
      // run.
      s = s * 1103515245u + 12345u;
      row[x] = static_cast<uint8_t>(((x * 7 + y * 3) & 0xFF) ^ ((s >> 16) & 0x3F));
    }
  }
}

}  // namespace ardenvale::testing_proc

namespace ardenvale {
// GoogleTest finds this by argument-dependent lookup, so it sits in the namespace of TRGB and not
// in testing_proc. The casts print numbers instead of characters.
inline void PrintTo(const TRGB& c, std::ostream* os) {
  *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
}  // namespace ardenvale
