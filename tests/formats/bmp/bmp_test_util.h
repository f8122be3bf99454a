/*
 * Turns a TBmpSpec into file bytes with BuildBmp, and passes bytes to ReadBmp or collects them
 * from WriteBmp through a TPxMemoryStream, so no test touches the disk. The spec's fields are
 * written as given, without cross-checks, so a test can describe an inconsistent file as easily as
 * a proper one. ReadBmpBytes gathers what the reader sets into one TReadResult, and LE16At and
 * LE32At pick header fields out of the written bytes.
 */
#pragma once

// Builds BMP files byte by byte and runs our reader and writer on memory
// streams.

#include <array>
#include <memory>
#include <vector>

#include "formats/bmp/bmp.h"
#include "imaging/core/stream.h"

namespace ardenvale::test {

struct TBmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitsPerPixel = 24;
  uint32_t compression = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  uint32_t coloursUsed = 0;
  std::vector<TRGB> palette;
  // Written inside the 108- and 124-byte headers; after any other header
  // when MasksAfterHeader is set (3 masks for 16 bits, 4 for 32).
  std::array<uint32_t, 4> masks{};
  bool masksAfterHeader = false;
  // Stored rows exactly as they go into the file: the caller supplies the row order and the
  // padding to 4 bytes.
  std::vector<uint8_t> pixels;
  bool fileHeader = true;
  bool pixelOffset = true;  // false writes 0 in the offset field
  // Negative writes the real size; 0 and above replace it, so 0 is itself a usable override.
  int64_t fileSizeOverride = -1;
};

class TBytes {
 public:
  std::vector<uint8_t> d;
  void U8(uint8_t v) { d.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  // Overwrites four bytes that must already exist; the vector is not grown.
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

inline std::vector<uint8_t> BuildBmp(const TBmpSpec& s) {
  TBytes b;
  if (s.fileHeader) {
    b.U16(0x4D42);
    // Size, reserved and pixel offset start as zeros, because the first and last are known only at
    // the end and are patched there at bytes 2 and 10.
    b.U32(0);
    b.U32(0);
    b.U32(0);
  }
  const size_t infoStart = b.d.size();
  b.U32(s.headerSize);
  // This short form has 16-bit sizes and 3-byte palette entries; compression, resolution and masks
  // are not written.
  if (s.headerSize == 12) {
    b.U16(static_cast<uint16_t>(s.width));
    b.U16(static_cast<uint16_t>(s.height));
    b.U16(1);
    b.U16(s.bitsPerPixel);
    for (const TRGB& c : s.palette) {
      b.U8(c.b);
      b.U8(c.g);
      b.U8(c.r);
    }
  } else {
    b.U32(static_cast<uint32_t>(s.width));
    b.U32(static_cast<uint32_t>(s.height));
    b.U16(1);
    b.U16(s.bitsPerPixel);
    b.U32(s.compression);
    b.U32(static_cast<uint32_t>(s.pixels.size()));
    b.U32(static_cast<uint32_t>(s.ppmX));
    b.U32(static_cast<uint32_t>(s.ppmY));
    b.U32(s.coloursUsed);
    b.U32(0);
    while (b.d.size() < infoStart + s.headerSize) b.U8(0);
    // The zero fill above has already made bytes 40 to 55 of the info header, so the masks replace
    // them and nothing after them moves.
    if (s.headerSize == 108 || s.headerSize == 124)
      for (size_t i = 0; i < 4; ++i) b.Put32(infoStart + 40 + 4 * i, s.masks[i]);
    if (s.masksAfterHeader)
      for (int i = 0; i < (s.bitsPerPixel == 32 ? 4 : 3); ++i)
        b.U32(s.masks[static_cast<size_t>(i)]);
    for (const TRGB& c : s.palette) {
      b.U8(c.b);
      b.U8(c.g);
      b.U8(c.r);
      b.U8(0);
    }
  }
  const size_t offset = b.d.size();
  b.d.insert(b.d.end(), s.pixels.begin(), s.pixels.end());
  if (s.fileHeader) {
    b.Put32(2, s.fileSizeOverride >= 0 ? static_cast<uint32_t>(s.fileSizeOverride)
                                       : static_cast<uint32_t>(b.d.size()));
    b.Put32(10, s.pixelOffset ? static_cast<uint32_t>(offset) : 0);
  }
  return b.d;
}

struct TReadResult {
  TPxBitmap bitmap;
  TIOParams params;
  std::unique_ptr<TPxMask> mask;
  bool aborting = false;
  std::vector<int> progress;
};

struct TReadOptions {
  int64_t budget = 0;
  bool ignoreAlpha = false;
  bool headerless = false;
  bool paramsOnly = false;
  bool native = false;
};

inline std::unique_ptr<TReadResult> ReadBmpBytes(const std::vector<uint8_t>& data,
                                                 const TReadOptions& o = {}) {
  auto r = std::make_unique<TReadResult>();
  TPxMemoryStream stream(data);
  TProgressRec progress(r->aborting);
  // Capturing the local r by reference works because progress is local too and is not used after
  // this function.
  progress.Callback = [&r](void*, int p) { r->progress.push_back(p); };
  r->params.NativePixelFormat = o.native;
  ReadBmp(stream, r->bitmap, o.budget, o.ignoreAlpha, r->mask, o.headerless, o.paramsOnly, progress,
          r->params);
  return r;
}

// Writes Bitmap with Params; the file bytes, and Aborting in Failed.
inline std::vector<uint8_t> WriteBmpBytes(TPxBitmap& bitmap, TIOParams& params, bool keepAlpha,
                                          bool* failed = nullptr,
                                          std::vector<int>* progressOut = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  if (progressOut) progress.Callback = [progressOut](void*, int p) { progressOut->push_back(p); };
  WriteBmp(stream, bitmap, params, keepAlpha, progress);
  if (failed) *failed = aborting;
  return stream.Data();
}

inline uint32_t LE32At(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened before the shift: as a promoted int, 0x80 << 24 would not fit. The
  // caller must make sure that four bytes exist at this position.
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
inline uint16_t LE16At(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace ardenvale::test
