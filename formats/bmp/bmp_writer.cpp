// BMP writer: 1, 4, 8, 24 and 32 bits per pixel, RLE4/RLE8, 12-, 40- and
// 64-byte headers.

#include <algorithm>
#include <cstring>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {

using namespace bmp_detail;

namespace {

// Background colour that Merged passes when a discarded alpha channel is flattened.
constexpr TColor kWhite = 0xFFFFFF;

// --- run-length encoders

template <typename EmitRun, typename FlushLiterals>
void EncodeRow(const uint8_t* px, int32_t width, std::vector<uint8_t>& out, EmitRun emitRun,
               FlushLiterals flush) {
  // ls marks the start of the pixels that are read but not yet written. flush takes it by
  // reference and moves it up to pos, so each pixel is written once, either as a literal or as
  // part of a run.
  int32_t pos = 0, ls = 0;
  while (pos < width) {
    // Limits the pending literals to 256. flush then writes a block of 255 and the one left over
    // as a run of length 1.
    if (pos - ls > 255) flush(ls, pos);
    if (pos + 1 < width && px[pos] == px[pos + 1]) {
      flush(ls, pos);
      // px[pos] and px[pos + 1] are known to match, so the scan starts two further on. It stops at
      // 255 because the run length is stored in one byte; 300 equal pixels become runs of 255 and
      // 45.
      int32_t i = pos + 2;
      while (i < width && px[i] == px[pos] && i - pos < 255) ++i;
      emitRun(i - pos, px[pos]);
      pos = ls = i;
    } else {
      ++pos;
    }
  }
  flush(ls, pos);
  // The pair 0, 0 is the RLE end-of-line mark. It follows each row, the last one included.
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

void EncodeRle8Row(const uint8_t* px, int32_t width, std::vector<uint8_t>& out) {
  auto emitRun = [&](int32_t n, uint8_t v) {
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(v);
  };
  // A leading 0 is an escape, and the values 0, 1 and 2 after it mean end of line, end of bitmap
  // and delta. A literal block therefore needs at least 3 pixels, and spans of 1 or 2 are written
  // as runs of length 1.
  auto flush = [&](int32_t& ls, int32_t pos) {
    while (pos - ls > 0) {
      const int32_t a = std::min(pos - ls, 255);
      if (a == 1) {
        emitRun(1, px[ls]);
      } else if (a == 2) {
        emitRun(1, px[ls]);
        emitRun(1, px[ls + 1]);
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(a));
        out.insert(out.end(), px + ls, px + ls + a);
        // Literal data must fill whole 16-bit words, so an odd count gets a zero byte that the
        // count does not include: 5 pixels take 2 + 5 + 1 bytes.
        if (a & 1) out.push_back(0);
      }
      ls += a;
    }
  };
  EncodeRow(px, width, out, emitRun, flush);
}

void EncodeRle4Row(const uint8_t* px, int32_t width, std::vector<uint8_t>& out) {
  auto nib = [&](int32_t i) { return static_cast<uint8_t>(px[i] & 0x0F); };
  auto emitRun = [&](int32_t n, uint8_t v) {
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(((v & 0x0F) << 4) | (v & 0x0F)));
  };
  // Same scheme as the 8-bit flush, but a run byte holds two alternating pixels. Two different
  // pixels thus fit in one run of length 2: indices 3 and 10 become the bytes 2, 0x3A.
  auto flush = [&](int32_t& ls, int32_t pos) {
    while (pos - ls > 0) {
      const int32_t a = std::min(pos - ls, 255);
      if (a == 1) {
        out.push_back(1);
        out.push_back(static_cast<uint8_t>(nib(ls) << 4));
      } else if (a == 2) {
        out.push_back(2);
        out.push_back(static_cast<uint8_t>((nib(ls) << 4) | nib(ls + 1)));
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(a));
        for (int32_t k = 0; k + 1 < a; k += 2)
          out.push_back(static_cast<uint8_t>((nib(ls + k) << 4) | nib(ls + k + 1)));
        if (a & 1) out.push_back(static_cast<uint8_t>(nib(ls + a - 1) << 4));
        // The padding depends on the packed bytes, not on the pixel count: 5 pixels fill 3 bytes
        // and need a pad byte, while 7 pixels fill 4 and need none.
        const int32_t dataBytes = (a + 1) / 2;
        if (dataBytes & 1) out.push_back(0);
      }
      ls += a;
    }
  };
  EncodeRow(px, width, out, emitRun, flush);
}

namespace {

// The header values, kept between the two times the header is written. bitsPerPixel and imageSize
// stay 0 until Patch fills them in.
struct TInfoFields {
  int32_t kind = 1;  // 2: 12-byte header; 3: 64 bytes; else 40 bytes
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t ppmX = 0;
  int32_t ppmY = 0;
  uint32_t colours = 0;
};

// Both offsets count from the start of the BMP, not of the stream. Write first calls this with
// zeros to reserve the space, and Patch calls it again with the real values.
void WriteFileHeader(TByteWriter& out, uint32_t fileSize, uint32_t pixelOffset) {
  out.U16LE(kSignature);
  out.U32LE(fileSize);
  out.U32LE(0);
  out.U32LE(pixelOffset);
}

void WriteInfoHeader(TByteWriter& out, const TInfoFields& f) {
  // The 12-byte header ends after the bit depth. It has no place for compression, resolution or a
  // colour count, which is why Write turns RLE off for it.
  if (f.kind == 2) {
    out.U32LE(12);
    out.U16LE(static_cast<uint16_t>(f.width));
    out.U16LE(static_cast<uint16_t>(f.height));
    out.U16LE(1);
    out.U16LE(f.bitsPerPixel);
    return;
  }
  const uint32_t size = f.kind == 3 ? 64 : 40;
  out.U32LE(size);
  out.I32LE(f.width);
  out.I32LE(f.height);
  out.U16LE(1);
  out.U16LE(f.bitsPerPixel);
  out.U32LE(f.compression);
  out.U32LE(f.imageSize);
  out.I32LE(f.ppmX);
  out.I32LE(f.ppmY);
  // The count goes out twice, first as the colours used and then as the colours that are
  // important.
  out.U32LE(f.colours);
  out.U32LE(f.colours);
  // Fills the 64-byte header with 24 zero bytes; the 40-byte one gets none.
  out.Zeros(size - 40);
}

// Entries are stored blue first. They take 3 bytes after a 12-byte header and 4 bytes, the last
// one zero, after the others.
void WritePalette(TByteWriter& out, const std::vector<TRGB>& palette, bool core) {
  for (const TRGB& c : palette) {
    out.U8(c.b);
    out.U8(c.g);
    out.U8(c.r);
    if (!core) out.U8(0);
  }
}

// A copy of Source in Format (with its alpha channel).
std::unique_ptr<TPxBitmap> ConvertedCopy(const TPxBitmap& source, TPxPixelFormat format) {
  auto copy = std::make_unique<TPxBitmap>();
  copy->Assign(source);
  copy->SetPixelFormat(format);
  return copy;
}

// --- palette images (4 and 8 bits)

// The palette and the per-row indices of a 4- or 8-bit output.
class TIndexSource {
 public:
  // Chooses one of two sources for Row: indexed_ for palette pixels or grey_ for grey ones. Either
  // may point straight at the image passed in, so that image must outlive this object.
  TIndexSource(const TPxBitmap& image, int bits) : count_(1 << bits), bits_(bits) {
    const TPxBitmap* work = &image;
    const TPxPixelFormat f = image.PixelFormat();
    if ((f == px8p && bits == 4 && HasIndexAbove(image, 15)) ||
        (f != px24RGB && f != px8p && f != px8g)) {
      // Indices that a 4-bit file cannot hold, or a format without a palette
      // of its own: reduce the colours like any other colour image.
      owned_ = ConvertedCopy(image, px24RGB);
      work = owned_.get();
    }
    switch (work->PixelFormat()) {
      case px8p:
        palette_.assign(work->Palette().begin(),
                        work->Palette().begin() + std::min(count_, work->PaletteLength()));
        // The header promises 1 << bits colours, so a shorter palette is filled up to that count
        // to keep the table the size a reader expects.
        palette_.resize(static_cast<size_t>(count_));
        indexed_ = work;
        break;
      case px8g:
        for (int i = 0; i < count_; ++i) {
          // Spreads the greys evenly from 0. With 16 entries the step is 16, so entry 12 is grey
          // 192; with 256 entries each entry equals its own index.
          const auto v = static_cast<uint8_t>(Trunc(256.0 / count_ * i));
          palette_.push_back(TRGB{v, v, v});
        }
        grey_ = work;
        break;
      default: {
        // The image buffer's palette conversion runs the quantiser.
        auto q = std::make_unique<TPxBitmap>();
        q->Assign(*work);
        q->RemoveAlphaChannel(false);
        // The palette size is set before the format change, because that change runs the
        // quantiser.
        q->SetPaletteUsed(count_);
        q->SetPixelFormat(px8p);
        palette_.assign(q->Palette().begin(),
                        q->Palette().begin() + std::min(count_, q->PaletteLength()));
        palette_.resize(static_cast<size_t>(count_));
        quantised_ = std::move(q);
        indexed_ = quantised_.get();
        break;
      }
    }
  }

  const std::vector<TRGB>& Palette() const { return palette_; }

  // The Width indices of image row Y, each below the palette's count.
  void Row(int32_t y, uint8_t* out, int32_t width) const {
    // For 4 bits the grey value is scaled down to match the palette built in the constructor: 200
    // * 16 / 256 gives index 12, which stands for grey 192.
    if (grey_) {
      const uint8_t* src = grey_->Scanline(y);
      for (int32_t x = 0; x < width; ++x)
        out[x] = bits_ == 8 ? src[x] : static_cast<uint8_t>(src[x] * 16 / 256);
      return;
    }
    const uint8_t* src = indexed_->Scanline(y);
    // Holds indices within the palette. For 4 bits this also keeps a value from spilling into the
    // neighbouring pixel's nibble when two are packed into a byte.
    const int top = count_ - 1;
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(std::min<int>(src[x], top));
  }

 private:
  static bool HasIndexAbove(const TPxBitmap& image, int limit) {
    for (int32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* row = image.Scanline(y);
      for (int32_t x = 0; x < image.Width(); ++x)
        if (row[x] > limit) return true;
    }
    return false;
  }

  int count_;
  int bits_;
  std::vector<TRGB> palette_;
  std::unique_ptr<TPxBitmap> owned_;
  std::unique_ptr<TPxBitmap> quantised_;
  const TPxBitmap* indexed_ = nullptr;
  const TPxBitmap* grey_ = nullptr;
};

// --- two-colour images

struct TTwoColour {
  std::unique_ptr<TPxBitmap> bits;
  std::vector<TRGB> palette;
};

// The grey coefficients of the global settings are percentages, hence the division by 100.
int32_t Luminance(TRGB c) {
  const auto& g = PxGlobalSettings();
  return static_cast<int32_t>(RoundHalfEven(
      (g.RedToGrayCoef * c.r + g.GreenToGrayCoef * c.g + g.BlueToGrayCoef * c.b) / 100.0));
}

// An image of exactly two colours as bits, the darker colour first.
bool ConvertTwoColours(const TPxBitmap& image, TTwoColour& result) {
  const int32_t w = image.Width(), h = image.Height();
  std::vector<TRGB> found;
  auto bits = std::make_unique<TPxBitmap>();
  if (!bits->Allocate(w, h, px1g)) return false;
  for (int32_t y = 0; y < h && found.size() < 3; ++y) {
    const uint8_t* src = image.Scanline(y);
    uint8_t* dst = bits->Scanline(y);
    std::memset(dst, 0, static_cast<size_t>(bits->RowLen()));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = PixelOfRow(image.PixelFormat(), src, x, image.Palette());
      if (std::none_of(found.begin(), found.end(), [&](TRGB f) { return f == c; }))
        found.push_back(c);
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x20.
      if (c != found[0]) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  if (found.size() != 2) return false;
  // Bits and palette have to change together, or the picture would come out with its two colours
  // exchanged. Colours of equal luminance keep the order in which they were found.
  if (Luminance(found[1]) < Luminance(found[0])) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = bits->Scanline(y);
      for (int64_t i = 0; i < bits->RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    std::swap(found[0], found[1]);
  }
  result.bits = std::move(bits);
  result.palette = found;
  return true;
}

// --- the writer

class TBmpWriter {
 public:
  TBmpWriter(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool keepAlpha,
             TProgressRec& progress)
      : out_(stream),
        image_(bitmap),
        params_(params),
        keepAlpha_(keepAlpha),
        progress_(progress),
        rows_(progress, bitmap.Height()) {}

  // Writes placeholder headers, then palette and pixels, and finally goes back to patch the
  // headers. The file size, pixel offset and image size are not filled in until the data is out,
  // so the stream must be able to seek.
  void Write() {
    if (image_.IsEmpty()) return progress_.Fail(frUnsupported, "the image is empty");
    const bool alpha = image_.HasAlphaChannel() && keepAlpha_;
    // The requested depth decides the layout; kept alpha makes a difference just for true colour,
    // where it selects 32 bits instead of 24.
    const int bits = OutputDepth(alpha);
    fields_.kind = params_.BmpHeaderVersion;
    // The 12-byte header stores 16-bit sizes; larger images need the 40-byte one.
    if (fields_.kind == 2 && (image_.Width() > 0xFFFF || image_.Height() > 0xFFFF))
      fields_.kind = 1;
    const bool core = fields_.kind == 2;
    const bool rle = params_.BmpCompressed && !core && (bits == 4 || bits == 8);
    fields_.width = image_.Width();
    fields_.height = image_.Height();
    fields_.compression = rle ? (bits == 4 ? 2u : 1u) : 0u;
    fields_.ppmX = DpiToPixelsPerMetre(params_.DpiX());
    fields_.ppmY = DpiToPixelsPerMetre(params_.DpiY());
    fields_.colours = bits <= 8 ? (1u << bits) : 0u;

    start_ = out_.Position();
    WriteFileHeader(out_, 0, 0);
    WriteInfoHeader(out_, fields_);
    rowLen_ = StoredRowLength(image_.Width(), bits);
    if (bits == 4 || bits == 8)
      WritePaletteImage(bits, rle, core);
    else if (bits == 1)
      WriteBitImage(core);
    else
      WriteTrueColour(bits);
    if (out_.Failed()) progress_.Fail(frIOError, kShortWriteDetail);
    // Patch uses pixelStart_, which the row writers set once the palette is out. An aborted write
    // keeps its zeroed headers.
    if (!progress_.Aborted()) Patch(bits);
  }

 private:
  int OutputDepth(bool alpha) const {
    if (params_.BitsPerSample == 1) return 1;
    if (params_.BitsPerSample == 4) return 4;
    if (params_.SamplesPerPixel == 1) return 8;
    return alpha ? 32 : 24;
  }

  // The image as its pixels are to be written: without kept alpha, an alpha
  // channel is merged over white into a private copy.
  const TPxBitmap& Merged() {
    if (!image_.HasAlphaChannel() || keepAlpha_) return image_;
    if (!merged_) {
      merged_ = std::make_unique<TPxBitmap>();
      merged_->Assign(image_);
      merged_->RemoveAlphaChannel(true, kWhite);
    }
    return *merged_;
  }

  bool Stop() { return progress_.Aborted() || out_.Failed(); }

  void WritePaletteImage(int bits, bool rle, bool core) {
    const TIndexSource source(Merged(), bits);
    // Hands the palette that is actually written back to the caller through Params.
    params_.ColorMap = source.Palette();
    WritePalette(out_, source.Palette(), core);
    pixelStart_ = out_.Position();
    const int32_t w = image_.Width(), h = image_.Height();
    std::vector<uint8_t> indices(static_cast<size_t>(w));
    std::vector<uint8_t> line(static_cast<size_t>(rowLen_));
    std::vector<uint8_t> encoded;
    encoded.reserve(static_cast<size_t>(w) * 10);
    // The stored height is positive, which in a BMP means the bottom row comes first. Progress
    // still counts upwards from 0.
    for (int32_t y = h - 1; y >= 0; --y) {
      rows_.Every(h - 1 - y);
      if (Stop()) return;
      source.Row(y, indices.data(), w);
      if (rle) {
        encoded.clear();
        if (bits == 8)
          EncodeRle8Row(indices.data(), w, encoded);
        else
          EncodeRle4Row(indices.data(), w, encoded);
        out_.Bytes(encoded);
        continue;
      }
      if (bits == 8) {
        std::memcpy(line.data(), indices.data(), static_cast<size_t>(w));
      } else {
        // The nibbles are combined with |=, so what the previous row left must be cleared first.
        // Even pixels take the high nibble: x = 4 and x = 5 share byte 2. Bytes past the last
        // pixel stay zero as padding.
        std::fill(line.begin(), line.end(), 0);
        for (int32_t x = 0; x < w; ++x)
          line[static_cast<size_t>(x / 2)] |=
              static_cast<uint8_t>((x & 1) ? indices[x] & 0x0F : indices[x] << 4);
      }
      out_.Bytes(line);
    }
    // The pair 0, 1 marks the end of the bitmap, after the end-of-line mark of the last row.
    if (rle) {
      out_.U8(0);
      out_.U8(1);
    }
  }

  void WriteBitImage(bool core) {
    const TPxBitmap& image = Merged();
    const TPxBitmap* bitsImage = &image;
    std::vector<TRGB> palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    // two and converted are declared at this level because bitsImage may point into either of them
    // until the last row is written.
    TTwoColour two;
    std::unique_ptr<TPxBitmap> converted;
    if (image.PixelFormat() != px1g) {
      if (ConvertTwoColours(image, two)) {
        bitsImage = two.bits.get();
        palette = two.palette;
      } else {
        converted = ConvertedCopy(image, px1g);
        bitsImage = converted.get();
      }
    }
    params_.ColorMap = palette;
    WritePalette(out_, palette, core);
    pixelStart_ = out_.Position();
    const int32_t h = image_.Height();
    // Bytes that hold pixels: a width of 10 uses 2. The rest of line is zero from the start and is
    // not overwritten, so the padding stays zero on each row.
    const int64_t used = (static_cast<int64_t>(image_.Width()) + 7) / 8;
    std::vector<uint8_t> line(static_cast<size_t>(rowLen_), 0);
    for (int32_t y = h - 1; y >= 0; --y) {
      rows_.OnChange(h - 1 - y);
      if (Stop()) return;
      std::memcpy(line.data(), bitsImage->Scanline(y),
                  static_cast<size_t>(std::min(used, bitsImage->RowLen())));
      out_.Bytes(line);
    }
  }

  void WriteTrueColour(int bits) {
    // Merging over white changes only px24RGB pixels; that is done row by row
    // here instead of on a copy of the whole image.
    const bool blend = image_.HasAlphaChannel() && !keepAlpha_ && image_.PixelFormat() == px24RGB;
    std::unique_ptr<TPxBitmap> converted;
    const TPxBitmap* work = &image_;
    if (image_.PixelFormat() != px24RGB) {
      converted = ConvertedCopy(image_, px24RGB);
      work = converted.get();
    }
    const TPxBitmap* alpha = bits == 32 ? work->AlphaChannelIfAny() : nullptr;
    pixelStart_ = out_.Position();
    const int32_t w = image_.Width(), h = image_.Height();
    std::vector<uint8_t> line(static_cast<size_t>(rowLen_), 0);
    for (int32_t y = h - 1; y >= 0; --y) {
      rows_.Every(h - 1 - y);
      if (Stop()) return;
      const uint8_t* src = work->Scanline(y);
      if (bits == 24) {
        // px24RGB rows already hold blue, green, red in that order, which is the order the file
        // needs, so they are copied unchanged.
        std::memcpy(line.data(), src, static_cast<size_t>(w) * 3);
        if (blend) BlendOverWhite(line.data(), image_.AlphaChannelIfAny()->Scanline(y), w);
      } else {
        const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
          std::memcpy(&line[static_cast<size_t>(x) * 4], src + 3 * x, 3);
          // A missing alpha channel is written as fully opaque.
          line[static_cast<size_t>(x) * 4 + 3] = a ? a[x] : 255;
        }
      }
      out_.Bytes(line);
    }
  }

  // The merge of RemoveAlphaChannel over white: c := 255 + floor((c - 255) x a / 256).
  static void BlendOverWhite(uint8_t* row, const uint8_t* alpha, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
      // The factor 1024 and the shift by 18 amount to a division by 256 that rounds down. For v =
      // 100, alpha 128 gives 255 - 78 = 177, and alpha 255 gives 255 - 155 = 100, so opaque pixels
      // keep their value. Division with / would round towards zero and give 101.
      const int32_t a1024 = alpha[x] * 1024;
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = row[3 * x + c];
        v = static_cast<uint8_t>((255 + (((v - 255) * a1024) >> 18)) & 0xFF);
      }
    }
  }

  void Patch(int bits) {
    const int64_t end = out_.Position();
    // Rewrites both headers in place. Their length depends on fields_.kind alone, which has not
    // changed since the first pass, so the palette behind them is not touched.
    out_.Seek(start_);
    WriteFileHeader(out_, static_cast<uint32_t>(end - start_),
                    static_cast<uint32_t>(pixelStart_ - start_));
    fields_.bitsPerPixel = static_cast<uint16_t>(bits);
    fields_.imageSize = static_cast<uint32_t>(end - pixelStart_);
    WriteInfoHeader(out_, fields_);
    // Returns to the end, so that whatever the caller writes next follows the image instead of
    // overwriting it.
    out_.Seek(end);
    if (out_.Failed()) progress_.Fail(frIOError, kShortWriteDetail);
  }

  TByteWriter out_;
  TPxBitmap& image_;
  TIOParams& params_;
  bool keepAlpha_;
  TProgressRec& progress_;
  TRowProgress rows_;
  TInfoFields fields_;
  std::unique_ptr<TPxBitmap> merged_;
  int64_t start_ = 0;
  int64_t pixelStart_ = 0;
  int64_t rowLen_ = 0;
};

}  // namespace

void WriteBmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool keepAlpha,
              TProgressRec& progress) {
  TBmpWriter(stream, bitmap, params, keepAlpha, progress).Write();
}

}  // namespace ardenvale
