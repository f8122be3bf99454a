#pragma once

// Seeds of the jp2 and j2k sweep families: small files of our own writer in
// both containers, plus layouts it never makes (tiles, several layers and
// tile-parts, precincts), with the header fields marked for the mutator.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/jpeg2000/jpeg2000.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::j2kseeds {

using robustness::TSeed;
using TBytes = std::vector<uint8_t>;

inline uint32_t Be16(const TBytes& b, size_t at) {
  return at + 2 <= b.size() ? (uint32_t{b[at]} << 8) | b[at + 1] : 0;
}
inline uint32_t Be32(const TBytes& b, size_t at) {
  return (Be16(b, at) << 16) | Be16(b, at + 2);
}

inline TBytes Encode(TPxBitmap& b, double rate, int32_t progression, TJ2kContainer container,
                     int32_t colourSpace = j2kcsRGB) {
  TIOParams p;
  p.J2000Rate = rate;
  p.J2000Progression = progression;
  p.J2000ColorSpace = colourSpace;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream s;
  WriteJ2kStream(s, b, p, container, progress);
  if (aborting) throw std::runtime_error("JPEG 2000 seed: our writer failed");
  return s.Data();
}

inline void Picture(TPxBitmap& b, int32_t w, int32_t h, TPxPixelFormat f, bool alpha) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 13), static_cast<uint8_t>(y * 29),
                         static_cast<uint8_t>((x ^ y) * 7)));
  if (alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
  if (f != px24RGB) b.SetPixelFormat(f);
}

// Marks SIZ, the main header's segments and every tile-part header of the
// code stream at Start.
inline void MarkCodeStream(TSeed& s, size_t start) {
  const TBytes& d = s.Data;
  size_t at = start + 2;
  while (at + 4 <= d.size() && Be16(d, at) != 0xFF90) {
    const size_t end = at + 2 + Be16(d, at + 2);
    robustness::AddRange(s, at, end);
    at = end;
  }
  robustness::AddRange(s, start, start + 2);
  while (at + 12 <= d.size() && Be16(d, at) == 0xFF90) {
    const uint32_t psot = Be32(d, at + 6);
    size_t header = at + 12;
    while (header + 4 <= d.size() && Be16(d, header) != 0xFF93) header += 2 + Be16(d, header + 2);
    robustness::AddRange(s, at, header + 2);
    if (psot == 0) break;
    at += psot;
  }
}

// Marks every box header and the boxes inside the JP2 header box; returns
// where the code stream starts.
inline size_t MarkBoxes(TSeed& s) {
  const TBytes& d = s.Data;
  for (size_t at = 0; at + 8 <= d.size();) {
    const uint32_t len = Be32(d, at);
    const uint32_t type = Be32(d, at + 4);
    robustness::AddRange(s, at, at + 8);
    if (type == 0x6A703263) return at + 8;                              // jp2c
    if (type == 0x6A703268) robustness::AddRange(s, at + 8, at + len);  // jp2h
    if (len < 8) break;
    at += len;
  }
  return d.size();
}

}  // namespace ardenvale::j2kseeds
