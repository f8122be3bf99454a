#pragma once

// Builds PCX and DCX files byte by byte (independently of our writer) and runs
// our reader and writer on memory streams.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "formats/pcx/pcx.h"
#include "imaging/core/stream.h"

namespace ardenvale::test {

struct TPcxFile {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint8_t planes = 1;
  uint16_t xMin = 0, yMin = 0;
  int32_t width = 1, height = 1;
  uint16_t dpiX = 72, dpiY = 72;
  // 0: the smallest even length that holds a row of one plane.
  int32_t bytesPerLine = 0;
  std::vector<TRGB> headerPalette;
  // Written after the data, behind the 0x0C marker unless VgaMarker is off.
  std::vector<TRGB> vgaPalette;
  bool vgaMarker = true;
  // The decoded bytes, row after row and plane line after plane line; coded
  // here with runs only for bytes of 192 and above.
  std::vector<uint8_t> lines;
  // When set, written as the data instead of Lines.
  std::vector<uint8_t> encoded;
  bool useEncoded = false;
};

inline int32_t PlaneLineOf(const TPcxFile& s) {
  if (s.bytesPerLine > 0) return s.bytesPerLine;
  const int32_t bytes = (s.width * s.bits + 7) / 8;
  return bytes + (bytes & 1);
}

inline std::vector<uint8_t> BuildPcx(const TPcxFile& s) {
  std::vector<uint8_t> d(128, 0);
  auto put16 = [&d](size_t at, uint32_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  d[0] = s.manufacturer;
  d[1] = s.version;
  d[2] = s.encoding;
  d[3] = s.bits;
  put16(4, s.xMin);
  put16(6, s.yMin);
  put16(8, static_cast<uint32_t>(s.xMin + s.width - 1));
  put16(10, static_cast<uint32_t>(s.yMin + s.height - 1));
  put16(12, s.dpiX);
  put16(14, s.dpiY);
  for (size_t i = 0; i < s.headerPalette.size() && i < 16; ++i) {
    d[16 + 3 * i] = s.headerPalette[i].r;
    d[17 + 3 * i] = s.headerPalette[i].g;
    d[18 + 3 * i] = s.headerPalette[i].b;
  }
  d[65] = s.planes;
  put16(66, static_cast<uint32_t>(PlaneLineOf(s)));
  put16(68, 1);
  if (s.useEncoded) {
    d.insert(d.end(), s.encoded.begin(), s.encoded.end());
  } else {
    for (uint8_t v : s.lines) {
      if (s.encoding == 1 && v >= 0xC0) d.push_back(0xC1);
      d.push_back(v);
    }
  }
  if (!s.vgaPalette.empty()) {
    if (s.vgaMarker) d.push_back(0x0C);
    for (size_t i = 0; i < 256; ++i) {
      const TRGB c = i < s.vgaPalette.size() ? s.vgaPalette[i] : TRGB{};
      d.push_back(c.r);
      d.push_back(c.g);
      d.push_back(c.b);
    }
  }
  return d;
}

// A DCX of the given pages: signature, the offsets ending with 0, the pages.
inline std::vector<uint8_t> BuildDcx(const std::vector<std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> d;
  auto put32 = [&d](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(0x3ADE68B1);
  uint32_t at = static_cast<uint32_t>(4 + 4 * (pages.size() + 1));
  for (const auto& p : pages) {
    put32(at);
    at += static_cast<uint32_t>(p.size());
  }
  put32(0);
  for (const auto& p : pages) d.insert(d.end(), p.begin(), p.end());
  return d;
}

inline uint32_t LE32At(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (uint32_t{d[at + 1]} << 8) | (uint32_t{d[at + 2]} << 16) |
         (uint32_t{d[at + 3]} << 24);
}
inline uint32_t LE16At(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (uint32_t{d[at + 1]} << 8);
}

struct TPcxRead {
  TPxBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  TIOStatus status;
  std::unique_ptr<TPxMask> mask;
};

inline std::unique_ptr<TPcxRead> ReadPcxBytes(const std::vector<uint8_t>& data,
                                              bool paramsOnly = false) {
  auto r = std::make_unique<TPcxRead>();
  TPxMemoryStream stream(data);
  TProgressRec progress(r->aborting, &r->status);
  ReadPcx(stream, r->bitmap, r->params, paramsOnly, progress, 0, &r->mask);
  return r;
}

inline std::unique_ptr<TPcxRead> ReadDcxBytes(const std::vector<uint8_t>& data, int32_t page) {
  auto r = std::make_unique<TPcxRead>();
  TPxMemoryStream stream(data);
  TProgressRec progress(r->aborting, &r->status);
  r->params.SetImageIndex(page);
  ReadDcx(stream, r->bitmap, r->params, false, progress, &r->mask);
  return r;
}

struct TPcxWritten {
  std::vector<uint8_t> data;
  TIOParams params;
  bool aborting = false;
  TIOStatus status;
};

// Writes Bitmap with parameters described as true colour, then changed by
// Setup.
inline TPcxWritten WritePcxBytes(TPxBitmap& bitmap,
                                 const std::function<void(TIOParams&)>& setup = {}) {
  TPcxWritten w;
  if (setup) setup(w.params);
  TPxMemoryStream stream;
  TProgressRec progress(w.aborting, &w.status);
  WritePcx(stream, bitmap, w.params, progress);
  w.data = stream.Data();
  return w;
}

}  // namespace ardenvale::test
