#pragma once

// Helpers of the GIF tests: a builder for hand-made files and code streams,
// and the round trip through ImageMagick as the independent decoder.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale::giftest {

using Bytes = std::vector<uint8_t>;

// Packs codes least significant bit first, as a GIF code stream.
class CodePacker {
 public:
  void Put(int code, int width) {
    acc_ |= static_cast<uint64_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  Bytes Finish() {
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    bits_ = 0;
    acc_ = 0;
    return out_;
  }

 private:
  Bytes out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Code size byte, the data in sub-blocks of up to 255 bytes, terminator.
inline Bytes ImageData(int minCodeSize, const Bytes& codes, bool terminate = true) {
  Bytes out{static_cast<uint8_t>(minCodeSize)};
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), codes.begin() + static_cast<long>(at),
               codes.begin() + static_cast<long>(at + n));
  }
  if (terminate) out.push_back(0);
  return out;
}

// Uncompressed-style code stream: a clear code before every literal, so the
// table never grows and every code has m + 1 bits.
inline Bytes LiteralCodes(int minCodeSize, const Bytes& pixels) {
  CodePacker p;
  const int clear = 1 << minCodeSize;
  for (uint8_t px : pixels) {
    p.Put(clear, minCodeSize + 1);
    p.Put(px, minCodeSize + 1);
  }
  p.Put(clear + 1, minCodeSize + 1);
  return p.Finish();
}

struct FrameSpec {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<TRGB> local;  // empty: no local table
  bool interlaced = false;
  bool control = false;  // write a graphic control extension
  uint8_t disposal = 0;
  bool transparent = false;
  uint8_t transparentIndex = 0;
  uint16_t delay = 0;
  Bytes pixels;   // width x height indices, storage order
  Bytes rawData;  // when set, written instead of encoding Pixels
};

inline void PutU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline int SizeCode(size_t entries) {
  int code = 0;
  while ((size_t{2} << code) < entries) ++code;
  return code;
}

inline void PutTable(Bytes& b, const std::vector<TRGB>& table) {
  const size_t n = size_t{2} << SizeCode(table.size());
  for (size_t i = 0; i < n; ++i) {
    const TRGB c = i < table.size() ? table[i] : TRGB{};
    b.push_back(c.r);
    b.push_back(c.g);
    b.push_back(c.b);
  }
}

inline Bytes Header(uint16_t w, uint16_t h, const std::vector<TRGB>& global, uint8_t background = 0,
                    const char* version = "GIF89a") {
  Bytes b(version, version + 6);
  PutU16(b, w);
  PutU16(b, h);
  b.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | SizeCode(global.size())));
  b.push_back(background);
  b.push_back(0);
  if (!global.empty()) PutTable(b, global);
  return b;
}

inline void PutFrame(Bytes& b, const FrameSpec& f) {
  if (f.control) {
    b.insert(b.end(), {0x21, 0xF9, 4});
    b.push_back(static_cast<uint8_t>((f.disposal << 2) | (f.transparent ? 1 : 0)));
    PutU16(b, f.delay);
    b.push_back(f.transparentIndex);
    b.push_back(0);
  }
  b.push_back(0x2C);
  PutU16(b, f.left);
  PutU16(b, f.top);
  PutU16(b, f.width);
  PutU16(b, f.height);
  uint8_t flags = f.interlaced ? 0x40 : 0;
  if (!f.local.empty()) flags |= static_cast<uint8_t>(0x80 | SizeCode(f.local.size()));
  b.push_back(flags);
  if (!f.local.empty()) PutTable(b, f.local);
  if (!f.rawData.empty()) {
    b.insert(b.end(), f.rawData.begin(), f.rawData.end());
  } else {
    Bytes stored = f.pixels;
    if (f.interlaced) {
      // Rows in the order of the four passes.
      stored.clear();
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < f.height; y += kStep[pass])
          stored.insert(stored.end(), f.pixels.begin() + y * f.width,
                        f.pixels.begin() + (y + 1) * f.width);
    }
    const Bytes data = ImageData(8, LiteralCodes(8, stored));
    b.insert(b.end(), data.begin(), data.end());
  }
}

inline Bytes Comment(const std::vector<std::string>& blocks) {
  Bytes b{0x21, 0xFE};
  for (const auto& s : blocks) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  b.push_back(0);
  return b;
}

// ------------------------------------------------------------------ oracle

// An RGBA picture as the oracle delivers it.
struct Rgba {
  int width = 0, height = 0;
  Bytes pixels;  // r, g, b, a
  const uint8_t* At(int x, int y) const { return pixels.data() + 4 * (size_t(y) * width + x); }
};

// Parses a PAM file of depth 1 to 4 (grey, grey+alpha, RGB, RGBA) at 8 bits.
inline bool ParsePam(const Bytes& data, Rgba& out) {
  const std::string text(data.begin(), data.end());
  const size_t end = text.find("ENDHDR\n");
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
  int depth = 0, maxval = 0;
  std::sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %d", &out.width);
  std::sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %d", &out.height);
  std::sscanf(text.c_str() + text.find("DEPTH"), "DEPTH %d", &depth);
  std::sscanf(text.c_str() + text.find("MAXVAL"), "MAXVAL %d", &maxval);
  const size_t start = end + 7;
  const size_t count = size_t(out.width) * out.height;
  if (maxval != 255 || depth < 1 || depth > 4 || data.size() < start + count * depth) return false;
  out.pixels.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = data.data() + start + i * depth;
    uint8_t* d = out.pixels.data() + 4 * i;
    const bool grey = depth <= 2;
    d[0] = s[0];
    d[1] = grey ? s[0] : s[1];
    d[2] = grey ? s[0] : s[2];
    d[3] = depth == 2 ? s[1] : depth == 4 ? s[3] : 255;
  }
  return true;
}

}  // namespace ardenvale::giftest
