#pragma once

// Hand-made icon and cursor files, built byte by byte without our writer,
// and access to the directory of an icon file. Free of the test framework:
// the seed file of the robustness sweep and the fuzz harness use it too.

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale::icotest {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& d, uint16_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(TBytes& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t Get16(const TBytes& d, size_t at) {
  return static_cast<uint16_t>(d.at(at) | (d.at(at + 1) << 8));
}
inline uint32_t Get32(const TBytes& d, size_t at) {
  return static_cast<uint32_t>(Get16(d, at)) | (static_cast<uint32_t>(Get16(d, at + 2)) << 16);
}

// A bitmap entry: the info header at twice the height, the palette, the
// colour rows and the AND mask, both bottom row first. Pixel(x, y) gives a
// palette index (1 to 8 bits), 0xRRGGBB (24 bits) or 0xAARRGGBB (32 bits)
// for the top-down coordinates; Transparent(x, y) the AND bit.
struct TDibLayout {
  int32_t width = 4;
  int32_t height = 4;
  uint16_t bits = 24;
  std::vector<TRGB> palette;  // written as given (padded to 2^bits unless short)
  bool shortPalette = false;  // write only the given entries and say so
  std::function<uint32_t(int32_t, int32_t)> pixel = [](int32_t, int32_t) { return 0u; };
  std::function<bool(int32_t, int32_t)> transparent = [](int32_t, int32_t) { return false; };
  bool withMask = true;
  // Header fields that differ from the image (0: from width and height).
  int32_t headerWidth = 0;
  int32_t headerHeight = 0;
  uint32_t headerSize = 40;
  int32_t ppm = 2835;  // 72 dpi
};

inline TBytes BuildDib(const TDibLayout& s) {
  TBytes d;
  Put32(d, s.headerSize);
  Put32(d, static_cast<uint32_t>(s.headerWidth ? s.headerWidth : s.width));
  Put32(d, static_cast<uint32_t>(s.headerHeight ? s.headerHeight : 2 * s.height));
  Put16(d, 1);
  Put16(d, s.bits);
  Put32(d, 0);
  Put32(d, 0);
  Put32(d, static_cast<uint32_t>(s.ppm));
  Put32(d, static_cast<uint32_t>(s.ppm));
  Put32(d, s.shortPalette ? static_cast<uint32_t>(s.palette.size()) : 0);
  Put32(d, 0);
  d.resize(d.size() + (s.headerSize > 40 ? s.headerSize - 40 : 0), 0);
  if (s.bits <= 8) {
    const size_t n = s.shortPalette ? s.palette.size() : size_t{1} << s.bits;
    for (size_t i = 0; i < n; ++i) {
      const TRGB c = i < s.palette.size() ? s.palette[i] : TRGB{};
      d.insert(d.end(), {c.b, c.g, c.r, 0});
    }
  }
  const size_t colourRow = ((static_cast<size_t>(s.width) * s.bits + 31) / 32) * 4;
  const size_t maskRow = ((static_cast<size_t>(s.width) + 31) / 32) * 4;
  for (int32_t y = s.height - 1; y >= 0; --y) {
    TBytes row(colourRow, 0);
    for (int32_t x = 0; x < s.width; ++x) {
      const uint32_t v = s.pixel(x, y);
      switch (s.bits) {
        case 1:
          if (v) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
        case 4:
          row[x / 2] |= static_cast<uint8_t>((x % 2) ? v : v << 4);
          break;
        case 8:
          row[x] = static_cast<uint8_t>(v);
          break;
        default:
          for (int c = 0; c < s.bits / 8; ++c)
            row[x * (s.bits / 8) + c] = static_cast<uint8_t>(v >> (8 * c));
      }
    }
    d.insert(d.end(), row.begin(), row.end());
  }
  if (s.withMask)
    for (int32_t y = s.height - 1; y >= 0; --y) {
      TBytes row(maskRow, 0);
      for (int32_t x = 0; x < s.width; ++x)
        if (s.transparent(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      d.insert(d.end(), row.begin(), row.end());
    }
  return d;
}

struct TEntryLayout {
  uint8_t width = 0;
  uint8_t height = 0;
  uint8_t colours = 0;
  uint16_t planes = 1;    // cursor: hotspot x
  uint16_t bitCount = 0;  // cursor: hotspot y
  TBytes data;
};

// The directory and the entries' data in order.
inline TBytes BuildIconFile(uint16_t type, const std::vector<TEntryLayout>& entries) {
  TBytes d;
  Put16(d, 0);
  Put16(d, type);
  Put16(d, static_cast<uint16_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const TEntryLayout& e : entries) {
    d.insert(d.end(), {e.width, e.height, e.colours, 0});
    Put16(d, e.planes);
    Put16(d, e.bitCount);
    Put32(d, static_cast<uint32_t>(e.data.size()));
    Put32(d, offset);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const TEntryLayout& e : entries) d.insert(d.end(), e.data.begin(), e.data.end());
  return d;
}

// An entry whose directory bytes match the bitmap.
inline TEntryLayout EntryOf(const TDibLayout& s) {
  TEntryLayout e;
  e.width = static_cast<uint8_t>(s.width);
  e.height = static_cast<uint8_t>(s.height);
  e.colours = s.bits < 8 ? static_cast<uint8_t>(1 << s.bits) : 0;
  e.bitCount = s.bits;
  e.data = BuildDib(s);
  return e;
}

inline uint32_t RowBytesOf(uint32_t width, uint32_t bits) {
  return ((width * bits + 31) / 32) * 4;
}

// The directory record I of an icon file.
struct TDirRecord {
  uint8_t width, height, colours;
  uint16_t planes, bitCount;
  uint32_t bytes, offset;
};
inline TDirRecord DirRecord(const TBytes& d, size_t i) {
  const size_t at = 6 + 16 * i;
  return {d.at(at),         d.at(at + 1),     d.at(at + 2),     Get16(d, at + 4),
          Get16(d, at + 6), Get32(d, at + 8), Get32(d, at + 12)};
}

}  // namespace ardenvale::icotest
