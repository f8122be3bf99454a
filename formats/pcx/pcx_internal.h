#pragma once

// What the PCX reader, writer and the DCX container share: the 128-byte
// header and the constants of the layout.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/byte_reader.h"
#include "imaging/core/progress.h"
#include "imaging/core/types.h"

namespace ardenvale::pcx_detail {

inline constexpr uint8_t kManufacturer = 10;
inline constexpr int64_t kHeaderSize = 128;
inline constexpr int kHeaderPaletteEntries = 16;
inline constexpr int kVgaPaletteEntries = 256;
inline constexpr int64_t kVgaPaletteSize = 3 * kVgaPaletteEntries;
inline constexpr uint8_t kVgaPaletteMarker = 0x0C;
inline constexpr uint8_t kEncodingRaw = 0;
inline constexpr uint8_t kEncodingRle = 1;
// A byte with both top bits set starts a run; its low six bits count it.
inline constexpr uint8_t kRunFlag = 0xC0;
inline constexpr uint8_t kRunCountMask = 0x3F;

inline constexpr uint32_t kDcxSignature = 0x3ADE68B1;
inline constexpr int kDcxMaxPages = 1024;

struct TPcxHeader {
  uint8_t manufacturer = kManufacturer;
  uint8_t version = 5;
  uint8_t encoding = kEncodingRle;
  uint8_t bitsPerPixel = 8;
  uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint16_t dpiX = 0, dpiY = 0;
  uint8_t palette[3 * kHeaderPaletteEntries] = {};  // red, green, blue
  uint8_t planes = 1;
  uint16_t bytesPerLine = 0;
  uint16_t paletteInfo = 1;

  static TPcxHeader Parse(const uint8_t* h) {
    auto u16 = [h](int at) { return static_cast<uint16_t>(h[at] | (h[at + 1] << 8)); };
    TPcxHeader r;
    r.manufacturer = h[0];
    r.version = h[1];
    r.encoding = h[2];
    r.bitsPerPixel = h[3];
    r.xMin = u16(4), r.yMin = u16(6), r.xMax = u16(8), r.yMax = u16(10);
    r.dpiX = u16(12), r.dpiY = u16(14);
    std::memcpy(r.palette, h + 16, sizeof r.palette);
    r.planes = h[65];
    r.bytesPerLine = u16(66);
    r.paletteInfo = u16(68);
    return r;
  }

  void Store(uint8_t* h) const {
    std::memset(h, 0, kHeaderSize);
    auto put16 = [h](int at, uint16_t v) {
      h[at] = static_cast<uint8_t>(v);
      h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    h[0] = manufacturer;
    h[1] = version;
    h[2] = encoding;
    h[3] = bitsPerPixel;
    put16(4, xMin), put16(6, yMin), put16(8, xMax), put16(10, yMax);
    put16(12, dpiX), put16(14, dpiY);
    std::memcpy(h + 16, palette, sizeof palette);
    h[65] = planes;
    put16(66, bytesPerLine);
    put16(68, paletteInfo);
  }
};

// Red, green, blue triples as palette entries.
inline std::vector<TRGB> PaletteFromRgb(const uint8_t* rgb, int entries) {
  std::vector<TRGB> palette(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i)
    palette[i] = MakeRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return palette;
}

inline void PaletteToRgb(const std::vector<TRGB>& palette, uint8_t* rgb, int entries) {
  for (int i = 0; i < entries; ++i) {
    const TRGB c = i < static_cast<int>(palette.size()) ? palette[i] : TRGB{};
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
}

// The pages of DCX data: offsets from the start of the data, in table order,
// and the bytes each page spans (to the next larger offset, or to the end).
struct TDcxPages {
  std::vector<int64_t> offsets;
  std::vector<int64_t> sizes;
  int32_t Count() const { return static_cast<int32_t>(offsets.size()); }
};

// Reads the signature and page table of the data from the reader's start.
// False when the data is not DCX: the signature differs, the table is cut
// short or an offset lies outside the data; Category and Reason say which.
bool ReadDcxTable(TByteReader& in, TDcxPages& pages, TIOFailure& category, std::string& reason);

}  // namespace ardenvale::pcx_detail
