// BMP reader: file and resource form, every header size, 1 to 32 bits per
// pixel, RLE4/RLE8 and bit fields.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace bmp_detail;

namespace {

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitFields = 3 };

// A run-length image may describe many pixels with few bytes, but not
// without bound; this ratio (far above what encoders produce) plus a small
// allowance keeps a hostile header from making us allocate gigabytes for a
// file of a few bytes.
constexpr int64_t kMaxPixelsPerCompressedByte = 1024;
// With both limits, 100 bytes of run-length data may describe up to 100 x 1024 + 65536 = 167936
// pixels; PixelDataFits rejects anything larger.
constexpr int64_t kCompressedPixelAllowance = 65536;

struct TBmpHeader {
  uint32_t size = 0;
  // 1 stands for the 40-byte header, 2 for 12 bytes, 3 for 64, 4 for 108 and 5 for 124; any other
  // size gives 0.
  int32_t kind = 0;  // BmpHeaderVersion
  int64_t width = 0;
  // Held in 64 bits so that negating a stored -2^31 cannot overflow.
  int64_t height = 0;  // as stored; negative = top row first
  uint16_t bitsPerPixel = 0;
  uint32_t compression = kBiRgb;
  uint32_t imageSize = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  uint32_t coloursUsed = 0;
  // red, green, blue, alpha
  std::array<uint32_t, 4> masks{};
};

uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The fields of the 40-byte layout from the start of an info header.
void ParseInfoFields(const uint8_t* h, TBmpHeader& hdr) {
  // Width and height are signed in this layout. The cast to 32 bits comes before the widening, so
  // a stored 0xFFFFFFF6 arrives as -10 and not as a huge positive number.
  hdr.width = static_cast<int32_t>(LE32(h + 4));
  hdr.height = static_cast<int32_t>(LE32(h + 8));
  hdr.bitsPerPixel = LE16(h + 14);
  hdr.compression = LE32(h + 16);
  hdr.imageSize = LE32(h + 20);
  hdr.ppmX = static_cast<int32_t>(LE32(h + 24));
  hdr.ppmY = static_cast<int32_t>(LE32(h + 28));
  hdr.coloursUsed = LE32(h + 32);
}

// Reads the 12-byte header, whose sizes are unsigned 16-bit values, so such a file cannot store
// its top row first. The colour table follows at once with three bytes per entry and always has
// 2^bits entries, for example 16 entries in 48 bytes at 4 bits.
bool ReadCoreHeader(TByteReader& in, TBmpHeader& hdr, std::vector<TRGB>& palette) {
  uint8_t h[12];
  if (!in.Bytes(h, 12)) return false;
  hdr.kind = 2;
  hdr.width = LE16(h + 4);
  hdr.height = LE16(h + 6);
  hdr.bitsPerPixel = LE16(h + 10);
  if (hdr.bitsPerPixel <= 8) {
    const int64_t n = int64_t{1} << hdr.bitsPerPixel;
    // Checked before the table is resized, so on failure the palette stays empty and the reads in
    // the loop have their bytes.
    if (!in.CanRead(n * 3)) return false;
    palette.resize(static_cast<size_t>(n));
    for (TRGB& c : palette) {
      uint8_t e[3];
      in.Bytes(e, 3);
      c = TRGB{e[0], e[1], e[2]};
    }
  }
  return true;
}

bool ReadMasksAfterHeader(TByteReader& in, TBmpHeader& hdr) {
  const int count = hdr.bitsPerPixel == 16 ? 3 : hdr.bitsPerPixel == 32 ? 4 : 0;
  for (int i = 0; i < count; ++i) hdr.masks[static_cast<size_t>(i)] = in.U32LE();
  return !in.Failed();
}

bool ReadInfoHeader(TByteReader& in, TBmpHeader& hdr) {
  // These two sizes hold all four masks inside the header at offset 40, so nothing is read after
  // it. ReadBmp has compared the size with the stream before this allocation.
  if (hdr.size == 108 || hdr.size == 124) {
    std::vector<uint8_t> h(hdr.size);
    if (!in.Bytes(h.data(), hdr.size)) return false;
    hdr.kind = hdr.size == 108 ? 4 : 5;
    ParseInfoFields(h.data(), hdr);
    if (hdr.compression == kBiBitFields)
      for (size_t i = 0; i < 4; ++i) hdr.masks[i] = LE32(h.data() + 40 + 4 * i);
    return true;
  }
  // The buffer starts as zeros, so fields that a header shorter than 40 bytes does not reach read
  // as 0: no compression, no resolution and a colour table of full length.
  std::array<uint8_t, 64> h{};
  const int64_t take = std::min<int64_t>(64, hdr.size);
  if (!in.Bytes(h.data(), take)) return false;
  // Bytes beyond the 64 that are understood are stepped over, because the masks or the colour
  // table are expected directly after the header.
  if (hdr.size > 64 && !in.Skip(hdr.size - 64)) return false;
  hdr.kind = hdr.size == 64 ? 3 : hdr.size == 40 ? 1 : 0;
  ParseInfoFields(h.data(), hdr);
  if (hdr.compression != kBiBitFields) return true;
  // The 52- and 56-byte layouts carry their masks inside the header; a
  // header of that size with masks there is read like one, any other file
  // gets its masks from the bytes after the header.
  if (hdr.size >= 52 && hdr.size < 108) {
    const bool inside = LE32(h.data() + 40) | LE32(h.data() + 44) | LE32(h.data() + 48);
    if (inside) {
      for (size_t i = 0; i < 3; ++i) hdr.masks[i] = LE32(h.data() + 40 + 4 * i);
      if (hdr.size >= 56) hdr.masks[3] = LE32(h.data() + 52);
      return true;
    }
  }
  return ReadMasksAfterHeader(in, hdr);
}

bool ReadQuadPalette(TByteReader& in, const TBmpHeader& hdr, std::vector<TRGB>& palette) {
  // A count of 0 or above 256 means the full table for the depth: 16 entries at 4 bits, 256 at 8.
  // A smaller count is taken as it is, so with 200 entries at 8 bits the indices from 200 up have
  // no colour and come out black.
  const int32_t used = static_cast<int32_t>(hdr.coloursUsed);
  int64_t n = used <= 256 ? used : 0;
  if (n == 0 && hdr.bitsPerPixel <= 8) n = int64_t{1} << hdr.bitsPerPixel;
  // Above 8 bits a colour table is not read even if the header announces one; the later seek to
  // the pixel offset passes over it.
  if (n <= 0 || hdr.bitsPerPixel > 8) return true;
  if (!in.CanRead(n * 4)) return false;
  palette.resize(static_cast<size_t>(n));
  for (TRGB& c : palette) {
    uint8_t e[4];
    in.Bytes(e, 4);
    c = TRGB{e[0], e[1], e[2]};
  }
  return true;
}

// Number of consecutive set bits from the lowest set bit.
int MaskWidth(uint32_t mask) {
  // Without this test the loop below would never end, as a zero mask has no set bit to stop at.
  // For 0x07E0 five zeros are shifted out and the result is 6.
  if (mask == 0) return 0;
  while (!(mask & 1)) mask >>= 1;
  int n = 0;
  while (mask & 1) {
    ++n;
    mask >>= 1;
  }
  return n;
}

int LowestSetBit(uint32_t mask) {
  // Zero has to be caught here too, or the loop would not end. A mask of 0x00FF0000 gives 16.
  if (mask == 0) return 0;
  int n = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// Shift right by S bits, left for negative S; bits shifted out are lost.
uint32_t ShiftRightSigned(uint32_t v, int s) {
  // C++ leaves a shift by the full width of the type or more undefined, so those counts are
  // answered here.
  if (s >= 32 || s <= -32) return 0;
  return s >= 0 ? v >> s : v << -s;
}

// Fills a bitmap that ReadBmp has already allocated in the format BufferFormat chose, after
// PixelDataFits has accepted the data. The decode methods count y down from the last row while
// reading the file forwards, and BufferRow turns y into the buffer row. The reader, bitmap, header
// and palette are held by reference and must outlive the decoder. Failures and aborts show up in
// the progress record.
class TBmpDecoder {
 public:
  TBmpDecoder(TByteReader& in, TPxBitmap& bitmap, const TBmpHeader& hdr,
              const std::vector<TRGB>& palette, bool native, TProgressRec& progress)
      : in_(in),
        bmp_(bitmap),
        hdr_(hdr),
        palette_(palette),
        native_(native),
        progress_(progress),
        rows_(progress, bitmap.Height()),
        width_(bitmap.Width()),
        height_(bitmap.Height()),
        flip_(hdr.height < 0 ? bitmap.Height() - 1 : 0),
        rowLen_(StoredRowLength(hdr.width, hdr.bitsPerPixel)),
        paddedWidth_(hdr.bitsPerPixel ? rowLen_ * 8 / hdr.bitsPerPixel : 0) {}

  void Decode1(int64_t) {
    if (hdr_.compression != kBiRgb) return;
    ReadStraightRows();
    // The 1-bit buffer gets no palette, so a table of white then black is honoured by inverting
    // the bits. With any other table the bits stay as stored.
    if (palette_.size() == 2 && palette_[0] == TRGB{255, 255, 255} &&
        palette_[1] == TRGB{0, 0, 0}) {
      for (int32_t r = 0; r < height_; ++r) {
        uint8_t* row = bmp_.Scanline(r);
        for (int64_t i = 0; i < bmp_.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
      }
    }
  }

  bool Decode4(int64_t c) {
    if (hdr_.compression == kBiRgb) {
      std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
      for (int32_t y = height_ - 1; y >= 0; --y) {
        rows_.OnChange(height_ - 1 - y);
        if (rows_.Aborted()) return true;
        // The result is not tested because PixelDataFits admits a last row without its padding,
        // where a full-length read may fall short.
        in_.Bytes(line.data(), rowLen_);
        uint8_t* dst = bmp_.Scanline(BufferRow(y));
        for (int32_t x = 0; x < width_; ++x) {
          // Two pixels share a byte with the left one in the high half: 0x3A gives index 3 and
          // then 10.
          const uint8_t b = line[static_cast<size_t>(x / 2)];
          Put(dst, x, (x & 1) ? (b & 0x0F) : (b >> 4));
        }
      }
    } else if (hdr_.compression == kBiRle4) {
      return DecodeRle<4>(ReadCompressed(c));
    }
    return true;
  }

  bool Decode8(int64_t c) {
    if (hdr_.compression == kBiRgb) {
      std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
      for (int32_t y = height_ - 1; y >= 0; --y) {
        in_.Bytes(line.data(), rowLen_);
        uint8_t* dst = bmp_.Scanline(BufferRow(y));
        // An index buffer has the same one byte per pixel as the file, so the row can be copied
        // whole. Only the width is copied; the stored padding stays behind.
        if (native_)
          std::memcpy(dst, line.data(), static_cast<size_t>(width_));
        else
          for (int32_t x = 0; x < width_; ++x) Put(dst, x, line[static_cast<size_t>(x)]);
        rows_.OnChange(height_ - 1 - y);
        if (rows_.Aborted()) return true;
      }
    } else if (hdr_.compression == kBiRle8) {
      return DecodeRle<8>(ReadCompressed(c));
    }
    return true;
  }

  void Decode16() {
    // Without bit fields a 16-bit pixel is 5-5-5 with the top bit unused.
    uint32_t rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    if (hdr_.compression == kBiBitFields) {
      rm = hdr_.masks[0];
      gm = hdr_.masks[1];
      bm = hdr_.masks[2];
    } else if (hdr_.compression != kBiRgb) {
      return;
    }
    const int rw = MaskWidth(rm), gw = MaskWidth(gm), bw = MaskWidth(bm);
    // A mask with all 32 bits set marks the pixel as one 16-bit grey sample. BufferFormat makes
    // the same test to choose px16g, and the two must agree. For 0xABCD the grey buffer gets CD
    // and AB, low byte first, while a 24-bit buffer gets the high byte AB in all three channels.
    const bool raw = rw == 32 || gw == 32 || bw == 32;
    std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
    for (int32_t y = height_ - 1; y >= 0; --y) {
      rows_.OnChange(height_ - 1 - y);
      if (rows_.Aborted()) return;
      in_.Bytes(line.data(), rowLen_);
      uint8_t* dst = bmp_.Scanline(BufferRow(y));
      for (int32_t x = 0; x < width_; ++x) {
        const uint32_t p = LE16(line.data() + 2 * x);
        if (raw && bmp_.PixelFormat() == px16g) {
          dst[2 * x] = static_cast<uint8_t>(p);
          dst[2 * x + 1] = static_cast<uint8_t>(p >> 8);
        } else if (raw) {
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = static_cast<uint8_t>(p >> 8);
        } else {
          // Each channel is moved so that its highest bit lands in bit 7. The shifts are worked
          // out from the mask widths alone, which relies on adjacent masks with red on top and
          // blue lowest. At 5-5-5 they are 7, 2 and -3, so 0x7FFF gives 248 in each channel; at
          // 5-6-5 they are 8, 3 and -3, and full green gives 252.
          dst[3 * x + 2] = static_cast<uint8_t>(ShiftRightSigned(p & rm, rw + gw + bw - 8));
          dst[3 * x + 1] = static_cast<uint8_t>(ShiftRightSigned(p & gm, gw + bw - 8));
          dst[3 * x] = static_cast<uint8_t>(ShiftRightSigned((p & 0xFF) & (bm & 0xFF), bw - 8));
        }
      }
    }
  }

  void Decode24() {
    for (int32_t y = height_ - 1; y >= 0; --y) {
      rows_.OnChange(height_ - 1 - y);
      if (rows_.Aborted()) return;
      // Stored 24-bit rows are already blue, green, red like the buffer, so they need no
      // conversion.
      ReadRowInto(bmp_.Scanline(BufferRow(y)));
    }
  }

  void Decode32(bool ignoreAlpha, std::unique_ptr<TPxMask>& alphaMask) {
    std::array<uint32_t, 4> m = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    // In a bit-field file the alpha mask may be zero. Then each alpha value comes out as 0, and
    // the test after the loop drops the mask.
    if (hdr_.compression == kBiBitFields) m = hdr_.masks;
    std::array<int, 4> shift{};
    for (size_t i = 0; i < 4; ++i) shift[i] = LowestSetBit(m[i]);
    auto channel = [&](uint32_t p, size_t i) {
      return static_cast<uint8_t>((p & m[i]) >> shift[i]);
    };
    TPxMask* mask = nullptr;
    if (!ignoreAlpha) {
      if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
      alphaMask->Allocate(width_, height_, 8);
      // Rows that are not reached because of an abort stay opaque.
      alphaMask->Fill(255);
      mask = alphaMask.get();
    }
    // Both flags start true and are cleared by the first value that contradicts them, so after the
    // loop at most an image of uniform 0 or 255 still has one set.
    bool all255 = true, all0 = true;
    std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
    for (int32_t y = height_ - 1; y >= 0; --y) {
      rows_.OnChange(height_ - 1 - y);
      if (rows_.Aborted()) break;
      in_.Bytes(line.data(), rowLen_);
      const int32_t r = BufferRow(y);
      uint8_t* dst = bmp_.Scanline(r);
      uint8_t* alpha = mask ? mask->Row(r) : nullptr;
      for (int32_t x = 0; x < width_; ++x) {
        const uint32_t p = LE32(line.data() + 4 * x);
        dst[3 * x + 2] = channel(p, 0);
        dst[3 * x + 1] = channel(p, 1);
        dst[3 * x] = channel(p, 2);
        if (alpha) {
          const uint8_t a = channel(p, 3);
          alpha[x] = a;
          all255 = all255 && a == 255;
          all0 = all0 && a == 0;
        }
      }
    }
    if (!mask) return;
    // Uniform 255 adds nothing, and uniform 0 is what files with an unused fourth byte hold; taken
    // literally it would hide the whole image. The caller then gets a null mask, even if it passed
    // one in.
    if (all255 || all0) {
      alphaMask.reset();
    } else {
      mask->Full = false;
      mask->UpdateBoundingBox();
    }
  }

 private:
  int32_t BufferRow(int64_t y) const {
    // This is the distance between y and flip_. With three rows y runs 2, 1, 0: a positive height
    // has flip_ 0 and fills buffer rows 2, 1, 0, while a negative height has flip_ 2 and fills 0,
    // 1, 2.
    return static_cast<int32_t>(flip_ > y ? flip_ - y : y - flip_);
  }

  // Index I at column X: the index itself, or its palette colour.
  void Put(uint8_t* row, int64_t x, uint32_t index) const {
    // Writing one byte per pixel relies on BufferFormat giving px8p for 4 and 8 bits whenever
    // native_ is set; otherwise the buffer has three bytes per pixel.
    if (native_) {
      row[x] = static_cast<uint8_t>(index);
    } else {
      const TRGB c = PaletteColour(palette_, index);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }

  // The run-length data, read in one block (C is bounded by the stream).
  std::vector<uint8_t> ReadCompressed(int64_t c) {
    return c > 0 ? in_.Vector(c) : std::vector<uint8_t>{};
  }

  // A stored row whose layout equals the buffer's (1 and 24 bits).
  void ReadRowInto(uint8_t* dst) {
    // The buffer row may be shorter than the stored row, and reading straight into it would then
    // run past its end. At 5 pixels of 24 bits the file stores 16 bytes for 15 bytes of pixels, so
    // a 15-byte buffer row goes through the temporary line.
    if (bmp_.RowLen() >= rowLen_) {
      in_.Bytes(dst, rowLen_);
    } else {
      std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
      in_.Bytes(line.data(), rowLen_);
      std::memcpy(dst, line.data(), static_cast<size_t>(bmp_.RowLen()));
    }
  }

  void ReadStraightRows() {
    for (int32_t y = height_ - 1; y >= 0; --y) {
      rows_.OnChange(height_ - 1 - y);
      if (rows_.Aborted()) return;
      ReadRowInto(bmp_.Scanline(BufferRow(y)));
    }
  }

  // End of line: the next buffer row; false when the rows are used up or the
  // caller aborted.
  bool NextLine(int64_t& y, uint8_t*& row) {
    --y;
    if (y < 0) return false;
    row = bmp_.Scanline(BufferRow(y));
    progress_.Report(
        static_cast<int>(Trunc(static_cast<double>(height_ - y) * progress_.PercentPerStep)));
    return !progress_.Aborted();
  }

  // The run-length decoders write only inside the buffer. Data that
  // addresses pixels outside the image or ends before the last row is
  // decoded as far as it goes and reported (false, with the reason given to
  // the progress record).
  template <int kBits>
  bool DecodeRle(const std::vector<uint8_t>& data) {
    static_assert(kBits == 8 || kBits == 4);
    const size_t n = data.size();
    size_t i = 0;
    // y counts down from the first stored row to 0, the last one. x counts up and may pass the
    // width, which put relies on to tell padding from corrupt data.
    int64_t y = height_ - 1, x = 0;
    uint8_t* row = bmp_.Scanline(BufferRow(y));
    bool inside = true;
    int64_t outsideRow = 0;
    // Pixels past the row's end are dropped; encoders that code the row's
    // padding as pixels are common, anything further is corrupt.
    auto put = [&](uint8_t v) {
      if (x >= width_) {
        if (x >= paddedWidth_ && inside) {
          // Only the first offending row is kept for the message. Decoding goes on so that the
          // rest of the image is still filled, and finish reports the fault at the end.
          inside = false;
          outsideRow = height_ - 1 - y;
        }
      } else {
        Put(row, x, v);
      }
      ++x;
    };
    // File rows count from the first one stored.
    auto fileRow = [&] { return height_ - 1 - y; };
    auto ends = [&] {
      progress_.Fail(frTruncated, RowDetail(fileRow(), height_, "run-length data ends"));
      return false;
    };
    auto finish = [&] {
      if (inside) return true;
      progress_.Fail(frCorrupt, RowDetail(outsideRow, height_, "a run goes past the row's end"));
      return false;
    };
    // A command takes two bytes, so a single byte left over ends the loop.
    while (i + 1 < n) {
      const uint8_t count = data[i++];
      const uint8_t value = data[i++];
      if (count != 0) {
        // An encoded run: one index, or two alternating 4-bit indices.
        if constexpr (kBits == 8) {
          for (int k = 0; k < count; ++k) put(value);
        } else {
          // The high half comes first: 05 3A gives the indices 3, 10, 3, 10, 3.
          for (int k = 0; k < count; ++k) put((k & 1) ? (value & 0x0F) : (value >> 4));
        }
        continue;
      }
      if (value == 0) {
        if (y == 0) return finish();  // the last row is complete
        // With y above 0 this fails only when the caller aborted, which the progress record
        // already knows.
        if (!NextLine(y, row)) return finish();
        x = 0;
      } else if (value == 1) {
        // The end-of-bitmap command is accepted on any row. Rows not yet reached keep the first
        // palette entry from ClearToFirstEntry.
        return finish();
      } else if (value == 2) {
        if (i + 1 >= n) return ends();
        // A delta moves right and then down, and the column is not reset. Down means towards 0
        // because y counts backwards, and the pixels jumped over keep their fill.
        x += data[i++];
        y -= data[i++];
        if (y < 0) {
          progress_.Fail(frCorrupt, "a run-length delta moves past the last row");
          return false;
        }
        row = bmp_.Scanline(BufferRow(y));
      } else if constexpr (kBits == 8) {
        // An absolute run of Value indices, padded to a whole word.
        const size_t take = std::min<size_t>(value, n - i);
        for (size_t k = 0; k < take; ++k) put(data[i + k]);
        // The indices that are present have been written before the shortage is reported. A count
        // of 3 takes 4 bytes with its padding; the loop condition copes if that last padding byte
        // is missing.
        if (take < value) return ends();
        i += value + (value & 1);
      } else {
        // Two indices share a byte and the run is then padded to an even length: 5 indices take 3
        // bytes plus 1, while 3 indices take 2 and no padding.
        const size_t bytes = (static_cast<size_t>(value) + 1) / 2;
        for (size_t k = 0; k < value; ++k) {
          if (i + k / 2 >= n) return ends();
          const uint8_t b = data[i + k / 2];
          put((k & 1) ? (b & 0x0F) : (b >> 4));
        }
        i += bytes + (bytes & 1);
      }
    }
    // Data that stops without an end command is accepted if it had reached the last row.
    if (y != 0) return ends();
    return finish();
  }

  TByteReader& in_;
  TPxBitmap& bmp_;
  const TBmpHeader& hdr_;
  const std::vector<TRGB>& palette_;
  bool native_;
  TProgressRec& progress_;
  TRowProgress rows_;
  int32_t width_;
  int32_t height_;
  // 0 when the bottom row is stored first, the last row number when the top row is.
  int64_t flip_;
  int64_t rowLen_;
  // At 4 bits a row of 5 pixels is stored in 4 bytes and so holds 8. Run-length pixels in columns
  // 5 to 7 are dropped as padding, and from column 8 on they count as corrupt.
  int64_t paddedWidth_;  // pixels that the stored row length holds
};

TPxPixelFormat BufferFormat(const TBmpHeader& hdr, bool native) {
  // The decode methods write by fixed offsets for each of these formats, so a change here needs
  // the same change in TBmpDecoder.
  switch (hdr.bitsPerPixel) {
    case 1:
      return px1g;
    case 4:
    case 8:
      return native ? px8p : px24RGB;
    case 16:
      if (native && hdr.compression == kBiBitFields &&
          (MaskWidth(hdr.masks[0]) == 32 || MaskWidth(hdr.masks[1]) == 32 ||
           MaskWidth(hdr.masks[2]) == 32))
        return px16g;
      return px24RGB;
    default:
      return px24RGB;
  }
}

// Whether the file's depth and compression are decoded as stored rows.
bool IsUncompressedLayout(const TBmpHeader& hdr) {
  switch (hdr.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      return hdr.compression == kBiRgb;
    case 16:
      return hdr.compression == kBiRgb || hdr.compression == kBiBitFields;
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// Whether the reader decodes this depth and compression at all.
bool IsDecodedLayout(const TBmpHeader& hdr) {
  switch (hdr.bitsPerPixel) {
    case 4:
      return hdr.compression == kBiRgb || hdr.compression == kBiRle4;
    case 8:
      return hdr.compression == kBiRgb || hdr.compression == kBiRle8;
    default:
      // The other depths have no run-length form, so one rule serves both questions. An unknown
      // depth gives false and never reaches the decoder.
      return IsUncompressedLayout(hdr);
  }
}

// Checks what the pixel data can describe before the buffer is allocated;
// false with the reason given to Progress.
bool PixelDataFits(const TBmpHeader& hdr, int32_t width, int32_t height, int64_t available,
                   int64_t compressedBytes, TProgressRec& progress) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels > PxGlobalSettings().MaxPixels) {
    progress.Fail(frTooLarge, PixelLimitDetail(width, height));
    return false;
  }
  if (IsUncompressedLayout(hdr)) {
    // The last row may lack its padding.
    const int64_t rowLen = StoredRowLength(width, hdr.bitsPerPixel);
    const int64_t lastRow = (static_cast<int64_t>(width) * hdr.bitsPerPixel + 7) / 8;
    // Counts the rows that are present when the last one may end at its final pixel byte. For 5 x
    // 3 pixels at 24 bits rowLen is 16 and lastRow 15: 47 bytes give 1 + 32 / 16 = 3 rows and
    // pass, 46 bytes give 2 and fail. The division needs a width above 0, which ReadBmp ensures by
    // returning early for empty images.
    const int64_t whole = lastRow > available ? 0 : 1 + (available - lastRow) / rowLen;
    if (whole >= height) return true;
    progress.Fail(frTruncated, RowDetail(whole, height, "pixel data ends"));
    return false;
  }
  const int64_t bytes = std::min(compressedBytes, available);
  if (pixels <= bytes * kMaxPixelsPerCompressedByte + kCompressedPixelAllowance) return true;
  progress.Fail(frCorrupt, std::to_string(bytes) + " bytes of run-length data cannot describe " +
                               std::to_string(width) + " x " + std::to_string(height) + " pixels");
  return false;
}

std::string LayoutText(const TBmpHeader& hdr) {
  return "compression " + std::to_string(hdr.compression) + " at " +
         std::to_string(hdr.bitsPerPixel) + " bits per pixel is not supported";
}

// Pixels that run-length data skips (or data that is not decoded at all)
// must not keep old memory: they get palette index 0, as an index or as
// its colour.
void ClearToFirstEntry(TPxBitmap& bitmap, const std::vector<TRGB>& palette) {
  // One row is prepared and then copied to all others. In an index buffer the zeros are already
  // index 0; a 24-bit buffer needs that entry's colour, which is black if the palette is empty.
  std::vector<uint8_t> pattern(static_cast<size_t>(bitmap.RowLen()), 0);
  if (bitmap.PixelFormat() == px24RGB) {
    const TRGB c = PaletteColour(palette, 0);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      pattern[3 * static_cast<size_t>(x)] = c.b;
      pattern[3 * static_cast<size_t>(x) + 1] = c.g;
      pattern[3 * static_cast<size_t>(x) + 2] = c.r;
    }
  }
  for (int32_t r = 0; r < bitmap.Height(); ++r)
    std::memcpy(bitmap.Scanline(r), pattern.data(), pattern.size());
}

void SetSampleFields(const TBmpHeader& hdr, TIOParams& params) {
  switch (hdr.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      params.BitsPerSample = hdr.bitsPerPixel;
      params.SamplesPerPixel = 1;
      break;
    case 16:
      params.BitsPerSample = 5;
      params.SamplesPerPixel = 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    case 32:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
    // An unknown depth leaves the caller's values in place; ReadBmp turns it down later if pixels
    // are wanted.
    default:
      break;
  }
}

void SetSizeAndResolution(const TBmpHeader& hdr, TIOParams& params) {
  const int64_t h = hdr.height < 0 ? -hdr.height : hdr.height;
  params.Width = static_cast<int32_t>(hdr.width);
  params.OriginalWidth = params.Width;
  // A stored height of -2^31 becomes 2^31 here, which does not fit and is capped. ReadBmp rejects
  // that height after the parameters have been set.
  params.Height = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
  params.OriginalHeight = params.Height;
  const auto& g = PxGlobalSettings();
  const int32_t dx = PixelsPerMetreToDpi(hdr.ppmX);
  const int32_t dy = PixelsPerMetreToDpi(hdr.ppmY);
  // A resolution that is missing or rounds to 0 is replaced by the configured default. A stored
  // 2835 pixels per metre gives 28.35 x 2.54 = 72.009, so 72.
  params.SetDpiX(dx != 0 ? dx : g.DefaultDpiX);
  params.SetDpiY(dy != 0 ? dy : g.DefaultDpiY);
}

}  // namespace

// Works in stages whose order matters. Headers and palette are read and copied to the parameters
// first, so a caller has them even if the image is then refused. Layout, pixel offset and data
// size are checked next, and only then is the bitmap allocated and decoded. A bad header therefore
// costs no pixel memory and leaves the bitmap as it was.
void ReadBmp(TPxStream& stream, TPxBitmap& bitmap, int64_t byteBudget, bool ignoreAlpha,
             std::unique_ptr<TPxMask>& alphaMask, bool headerless, bool paramsOnly,
             TProgressRec& progress, TIOParams& params) {
  TByteReader in(stream);
  // Preset to the right value so that the check below passes when there is no file header to read
  // it from.
  uint16_t signature = kSignature;
  int64_t fileSize = 0, pixelOffset = 0;
  const bool withFileHeader = !headerless && !params.FromResource;
  if (!withFileHeader) {
    fileSize = stream.Size();
  } else {
    signature = in.U16LE();
    fileSize = in.U32LE();
    in.Skip(4);
    pixelOffset = in.U32LE();
    if (in.Failed()) return progress.Fail(frTruncated, "the file header ends early");
  }
  // A budget given by the caller takes precedence over the size in the file.
  if (fileSize > 0 && byteBudget <= 0) byteBudget = fileSize;
  if (signature != kSignature) return progress.Fail(frCorrupt, "no BM signature");

  TBmpHeader hdr;
  hdr.size = in.U32LE();
  if (in.Failed()) return progress.Fail(frTruncated, "the info header ends early");
  if (static_cast<int64_t>(hdr.size) > stream.Size())
    return progress.Fail(
        frCorrupt, "info header size " + std::to_string(hdr.size) + " is larger than the file");
  // Steps back over the size field, because the header readers use offsets from the start of the
  // header.
  in.Seek(in.Position() - 4);
  params.ColorMap.clear();
  std::vector<TRGB> palette;
  const bool core = hdr.size == 12;
  const bool headerRead = core ? ReadCoreHeader(in, hdr, palette) : ReadInfoHeader(in, hdr);
  const bool paletteRead = headerRead && (core || ReadQuadPalette(in, hdr, palette));
  // Done before the failures are reported. If the colour table was cut short the palette is still
  // empty, so no partial table is handed out.
  params.ColorMap = palette;
  if (!headerRead) return progress.Fail(frTruncated, "the info header ends early");
  if (!paletteRead) return progress.Fail(frTruncated, "the colour table ends early");
  // The size field only bounds run-length data; a value that differs from
  // the file still says something is missing or was appended.
  if (withFileHeader && fileSize > 0 && fileSize != in.Size())
    progress.Warn(fileSize > in.Size() ? frTruncated : frCorrupt,
                  "the header gives a file size of " + std::to_string(fileSize) +
                      " bytes, the file has " + std::to_string(in.Size()));

  SetSizeAndResolution(hdr, params);
  params.SetImageCount(1);
  if (hdr.compression == kBiRle8 || hdr.compression == kBiRle4)
    params.BmpCompressed = true;
  else if (hdr.compression == kBiRgb || hdr.compression == kBiBitFields)
    params.BmpCompressed = false;
  params.BmpHeaderVersion = hdr.kind;
  SetSampleFields(hdr, params);
  // A width below zero or a height of -2^31 names no image.
  if (hdr.width < 0) return progress.Fail(frCorrupt, "width " + std::to_string(hdr.width));
  if (hdr.height < -int64_t{INT32_MAX})
    return progress.Fail(frCorrupt, "height " + std::to_string(hdr.height));

  // An empty image is not an error: its parameters are returned and the bitmap is not touched. The
  // code below can rely on at least one row and one column.
  if (params.Width == 0 || params.Height == 0) paramsOnly = true;
  if (paramsOnly) return;
  // Decoding nothing would hand back a blank image as if it were the file's.
  if (!IsDecodedLayout(hdr)) return progress.Fail(frUnsupported, LayoutText(hdr));

  // An offset of 0, which is also the value without a file header, means that the pixels follow
  // directly after the colour table.
  if (pixelOffset != 0 && in.Position() != pixelOffset && !in.Seek(pixelOffset))
    return progress.Fail(frTruncated, "pixel data offset " + std::to_string(pixelOffset) +
                                          " lies beyond the end of the file");
  // The header's own image size is used only when no budget is known. With a budget of 1578 and
  // the pixels starting at 1078, 500 bytes are left for run-length data.
  int64_t compressed =
      byteBudget > 0 ? byteBudget - in.Position() : static_cast<int64_t>(hdr.imageSize);
  // Files whose size fields are zero still carry their data up to the end.
  if (compressed <= 0) compressed = in.Remaining();
  // This cap keeps ReadCompressed from asking for more bytes than the stream has left.
  compressed = std::min(compressed, in.Remaining());

  const int32_t width = params.Width, height = params.Height;
  if (!PixelDataFits(hdr, width, height, in.Remaining(), compressed, progress)) return;
  const bool native = params.NativePixelFormat;
  const TPxPixelFormat format = BufferFormat(hdr, native);
  if (!bitmap.Allocate(width, height, format))
    return progress.Fail(frOutOfMemory, AllocationDetail(width, height));
  // Stored rows overwrite the whole image, so only run-length images need the fill.
  if (!IsUncompressedLayout(hdr)) ClearToFirstEntry(bitmap, palette);
  if (format == px8p) {
    auto& pal = bitmap.Palette();
    // Cleared first because the file's table may be shorter than the bitmap's. Indices beyond it
    // then show black, as they do when PaletteColour resolves them.
    std::fill(pal.begin(), pal.end(), TRGB{});
    std::copy_n(palette.begin(), std::min(palette.size(), pal.size()), pal.begin());
    bitmap.SetPaletteUsed(hdr.bitsPerPixel == 4 ? 16 : 256);
  }

  // The results of Decode4 and Decode8 are not used, since each failure is already in the progress
  // record. Whatever was decoded up to that point stays in the bitmap.
  TBmpDecoder decoder(in, bitmap, hdr, palette, native, progress);
  switch (hdr.bitsPerPixel) {
    case 1:
      decoder.Decode1(compressed);
      break;
    case 4:
      decoder.Decode4(compressed);
      break;
    case 8:
      decoder.Decode8(compressed);
      break;
    case 16:
      decoder.Decode16();
      break;
    case 24:
      decoder.Decode24();
      break;
    case 32:
      decoder.Decode32(ignoreAlpha, alphaMask);
      break;
    default:
      break;
  }
}

}  // namespace ardenvale
