// TGA writer: 1-bit grey, 4- and 8-bit colour-mapped, 8-bit grey, 24- and
// 32-bit true colour; top row first; run-length coding at 8 and 24 bits;
// always an extension area and the version 2.0 footer.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/tga/tga.h"
#include "formats/tga/tga_internal.h"
#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace tga_detail;

namespace {

// Width and height are 16-bit fields in the header. A larger side would be cut by the casts in
// WriteHeader.
constexpr int32_t kMaxSide = 65535;
// One less than a length byte can express, because WriteHeader counts the closing zero too.
constexpr size_t kMaxImageId = 254;
constexpr size_t kMaxExtensionText = 40;

// Appends the packets of one row to out without clearing it. A positive kBytes fixes the pixel
// size at compile time; 0 takes it from pixelBytes. The pixels A A A B C C become 82 A, 00 B, 81
// C: a run of three, one literal and a run of two.
template <int kBytes>
void EncodeRow(const uint8_t* px, int32_t count, int pixelBytes, std::vector<uint8_t>& out) {
  const int pb = kBytes > 0 ? kBytes : pixelBytes;
  auto same = [&](int32_t a, int32_t b) {
    const uint8_t* p = px + static_cast<ptrdiff_t>(a) * pb;
    const uint8_t* q = px + static_cast<ptrdiff_t>(b) * pb;
    for (int k = 0; k < pb; ++k)
      if (p[k] != q[k]) return false;
    return true;
  };
  auto append = [&](int32_t from, int32_t n) {
    const uint8_t* p = px + static_cast<ptrdiff_t>(from) * pb;
    out.insert(out.end(), p, p + static_cast<ptrdiff_t>(n) * pb);
  };
  int32_t i = 0;
  while (i < count) {
    int32_t run = 1;
    while (run < 128 && i + run < count && same(i, i + run)) ++run;
    if (run >= 2) {
      // The count is stored less one in seven bits, which is why a run stops at 128: that gives
      // 0xFF, and a run of 3 gives 0x82.
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      append(i, 1);
      i += run;
      continue;
    }
    // A literal packet ends where two equal pixels begin a run.
    int32_t n = 1;
    while (n < 128 && i + n < count && !(i + n + 1 < count && same(i + n, i + n + 1))) ++n;
    // The top bit stays clear for literals, so 1 pixel gives 0x00 and 128 pixels give 0x7F.
    out.push_back(static_cast<uint8_t>(n - 1));
    append(i, n);
    i += n;
  }
}

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A ratio as numerator / 10000; the numerator has 16 bits.
void PutRatio(uint8_t* p, double value) {
  // 2.2 is stored as 22000. Values above 6.5535 are held at 65535, and negative ones become 0,
  // which the reader takes as no ratio given.
  PutLE16(p, static_cast<uint32_t>(std::clamp<int64_t>(Trunc(value * 10000.0), 0, 0xFFFF)));
  PutLE16(p + 2, 10000);
}

void PutText(uint8_t* p, const std::string& text) {
  // Longer text is cut to 40 bytes and no zero is added. Shorter text is ended by the zeros the
  // area was filled with.
  std::memcpy(p, text.data(), std::min(text.size(), kMaxExtensionText));
}

std::vector<uint8_t> ExtensionArea(const TIOParams& params) {
  std::vector<uint8_t> e(kExtensionSize, 0);
  // The area begins with its own size.
  PutLE16(e.data(), kExtensionSize);
  PutText(e.data() + kExtAuthor, params.TgaAuthor);
  TDateParts d;
  // Text that cannot be parsed as a date is replaced by the current moment, so the fields are
  // filled either way.
  if (!ParseDate(params.TgaDate, d)) d = CurrentDate();
  uint8_t* date = e.data() + kExtDate;
  PutLE16(date, static_cast<uint32_t>(d.month));
  PutLE16(date + 2, static_cast<uint32_t>(d.day));
  PutLE16(date + 4, static_cast<uint32_t>(d.year));
  PutLE16(date + 6, static_cast<uint32_t>(d.hour));
  PutLE16(date + 8, static_cast<uint32_t>(d.minute));
  PutLE16(date + 10, static_cast<uint32_t>(d.second));
  PutText(e.data() + kExtJobName, params.TgaJobName);
  e[kExtKeyColour + 1] = params.TgaKeyColor.r;
  e[kExtKeyColour + 2] = params.TgaKeyColor.g;
  e[kExtKeyColour + 3] = params.TgaKeyColor.b;
  PutRatio(e.data() + kExtAspect, params.TgaAspectRatio);
  PutRatio(e.data() + kExtGamma, params.TgaGamma);
  return e;
}

// An image of exactly two colours as bits: the darker colour black, the
// lighter white. Null for any other image.
std::unique_ptr<TPxBitmap> TwoColourBits(const TPxBitmap& image) {
  const int32_t w = image.Width(), h = image.Height();
  auto bits = std::make_unique<TPxBitmap>();
  // A failed allocation also returns null, so the caller then tries the general conversion, which
  // has its own check.
  if (!bits->Allocate(w, h, px1g)) return nullptr;
  TRGB found[2];
  int count = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = image.Scanline(y);
    uint8_t* dst = bits->Scanline(y);
    std::memset(dst, 0, static_cast<size_t>(bits->RowLen()));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c{src[3 * x], src[3 * x + 1], src[3 * x + 2]};
      // The first pixel fixes found[0] and the first different one fixes found[1]. A third colour
      // ends the scan at once.
      if (count == 0) found[count++] = c;
      if (c == found[0]) continue;
      if (count == 1) found[count++] = c;
      if (c != found[1]) return nullptr;
      // Set bits mark the second colour found. Pixel 10 sets 0x20 in byte 1.
      dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  // An image of a single colour is refused as well, because nothing tells whether it should be
  // black or white.
  if (count != 2) return nullptr;
  const auto& g = PxGlobalSettings();
  // If the image starts with white and black follows, the set bits mark black, so everything is
  // inverted. Padding bits flip too, but MakeRow clears them in the output.
  if (g.Grey(found[1].r, found[1].g, found[1].b) < g.Grey(found[0].r, found[0].g, found[0].b))
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = bits->Scanline(y);
      for (int64_t i = 0; i < bits->RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  return bits;
}

// Made for a single Write call. The settings are worked out first, then the pixels are prepared,
// and only then does output begin. The bitmap, params, mask and progress belong to the caller and
// have to outlive the writer.
class TTgaWriter {
 public:
  TTgaWriter(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, const TPxMask* mask,
             TProgressRec& progress)
      : out_(stream), image_(bitmap), params_(params), mask_(mask), progress_(progress) {}

  void Write() {
    const TPxPixelFormat format = image_.PixelFormat();
    if (image_.IsEmpty()) return progress_.Fail(frUnsupported, "the image is empty");
    if (format != px24RGB && format != px1g)
      return progress_.Fail(frUnsupported, "pixel format " + std::to_string(format) +
                                               " is not written; px1g and px24RGB are");
    width_ = image_.Width();
    height_ = image_.Height();
    if (width_ > kMaxSide || height_ > kMaxSide)
      return progress_.Fail(frUnsupported, std::to_string(width_) + " x " +
                                               std::to_string(height_) +
                                               " exceeds the 65535 x 65535 of a TGA header");
    // Order matters here: compression and greyness depend on the depth, and PreparePixels depends
    // on both depth_ and grey_.
    depth_ = OutputDepth();
    // Changed in the caller's params, so that afterwards they describe what was really written.
    if (depth_ == 1 || depth_ == 4 || depth_ == 32) params_.TgaCompressed = false;
    grey_ = depth_ == 8 && params_.TgaGrayscale;
    const bool rle = params_.TgaCompressed && (depth_ == 8 || depth_ == 24);
    // Conversion can fail, so it is finished before the first byte goes out.
    if (!PreparePixels()) return;

    const int64_t start = out_.Position();
    WriteHeader(rle);
    WriteRows(rle);
    if (!progress_.Aborted() && !out_.Failed()) {
      // Counted from the first header byte and not from the start of the stream, which may already
      // hold other data.
      const int64_t extension = out_.Position() - start;
      out_.Bytes(ExtensionArea(params_));
      // The footer is this offset, a zero for the developer area that is not written, and the
      // signature. ReadExtension expects the same layout.
      out_.U32LE(static_cast<uint32_t>(extension));
      out_.U32LE(0);
      out_.Bytes(kSignature, kSignatureField);
    }
    if (out_.Failed()) progress_.Fail(frIOError, "the data could not be written");
  }

 private:
  // The sample fields of params decide, not the pixel format of the bitmap. With 1, 4 or 8 bits a
  // given mask is not written; otherwise it raises the depth from 24 to 32.
  int OutputDepth() const {
    if (params_.SamplesPerPixel == 1) {
      if (params_.BitsPerSample == 1) return 1;
      if (params_.BitsPerSample == 4) return 4;
      if (params_.BitsPerSample == 8) return 8;
    }
    return mask_ ? 32 : 24;
  }

  // The bits, indices and colour map the rows are made from.
  bool PreparePixels() {
    if (depth_ == 1) {
      params_.ColorMap = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
      // converted_ stays null here, which tells MakeRow to read the caller's bitmap directly.
      if (image_.PixelFormat() == px1g) return true;
      // Tried first because an image of two colours, such as red on yellow, then splits exactly
      // between them. Other images take the general conversion.
      converted_ = TwoColourBits(image_);
      if (!converted_) {
        converted_ = std::make_unique<TPxBitmap>();
        // The conversion works on a copy, so the caller's bitmap keeps its pixels and format.
        converted_->Assign(image_);
        converted_->RemoveAlphaChannel(false);
        converted_->SetPixelFormat(px1g);
      }
    } else if ((depth_ == 4 || depth_ == 8) && !grey_) {
      const int colours = 1 << depth_;
      converted_ = std::make_unique<TPxBitmap>();
      converted_->Assign(image_);
      converted_->RemoveAlphaChannel(false);
      converted_->SetPaletteUsed(colours);
      converted_->SetPixelFormat(px8p);
      if (converted_->PixelFormat() == px8p) {
        map_.assign(converted_->Palette().begin(),
                    converted_->Palette().begin() + std::min(colours, converted_->PaletteLength()));
        // A palette of 10 colours is padded to 16 or 256 entries, so the map has the full size for
        // its depth.
        map_.resize(static_cast<size_t>(colours));
        params_.ColorMap = map_;
      }
    } else {
      // Reached for 24 and 32 bits and for 8-bit grey, whose rows MakeRow derives straight from
      // the source.
      return true;
    }
    const TPxPixelFormat wanted = depth_ == 1 ? px1g : px8p;
    // The conversion calls return nothing that is tested here, so the resulting format shows
    // whether they worked.
    if (converted_->IsEmpty() || converted_->PixelFormat() != wanted) {
      progress_.Fail(frOutOfMemory, "no room for the converted image");
      return false;
    }
    return true;
  }

  void WriteHeader(bool rle) {
    THeader hdr;
    const std::string id = params_.TgaImageId.substr(0, kMaxImageId);
    // Counts the zero written after the text. Even an empty ID therefore has length 1.
    hdr.idLength = static_cast<uint8_t>(id.size() + 1);
    const bool hasMap = !map_.empty();
    if (hasMap) {
      hdr.mapType = 1;
      hdr.mapLength = static_cast<uint16_t>(map_.size());
      hdr.mapEntryBits = 24;
    }
    switch (depth_) {
      case 1:
        hdr.imageType = kGrey;
        break;
      case 4:
        hdr.imageType = kColourMapped;
        break;
      case 8:
        // Only the indexed path of PreparePixels fills map_, so an empty map at 8 bits means grey.
        hdr.imageType = hasMap ? kColourMapped : kGrey;
        break;
      default:
        hdr.imageType = kTrueColour;
        break;
    }
    if (rle) hdr.imageType |= kRunLength;
    hdr.xOrigin = static_cast<uint16_t>(params_.TgaXOrigin);
    hdr.yOrigin = static_cast<uint16_t>(params_.TgaYOrigin);
    hdr.width = static_cast<uint16_t>(width_);
    hdr.height = static_cast<uint16_t>(height_);
    hdr.depth = static_cast<uint8_t>(depth_);
    // The top-row-first flag has to agree with WriteRows, which starts at row 0. The 8 states the
    // number of alpha bits per pixel.
    hdr.descriptor = depth_ == 32 ? kTopToBottom | 8 : kTopToBottom;
    uint8_t h[kHeaderSize];
    FormatHeader(hdr, h);
    out_.Bytes(h, kHeaderSize);
    out_.Text(id);
    out_.U8(0);
    // The map follows the ID directly, three bytes per entry with blue first, as mapEntryBits of
    // 24 announces.
    for (const TRGB& c : map_) {
      const uint8_t e[3] = {c.b, c.g, c.r};
      out_.Bytes(e, 3);
    }
  }

  void WriteRows(bool rle) {
    const int pixelBytes = depth_ == 24 ? 3 : depth_ == 32 ? 4 : 1;
    const int64_t rowBytes = depth_ == 1   ? (int64_t{width_} + 7) / 8
                             : depth_ == 4 ? (int64_t{width_} + 1) / 2
                                           : int64_t{width_} * pixelBytes;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> packed;
    progress_.PercentPerStep = 100.0 / height_;
    for (int32_t y = 0; y < height_; ++y) {
      MakeRow(y, row.data());
      if (rle) {
        // Emptied for each row since the encoder appends. Encoding row by row also means that no
        // packet crosses a row end.
        packed.clear();
        EncodeTgaRleRow(row.data(), width_, pixelBytes, packed);
        out_.Bytes(packed);
      } else {
        out_.Bytes(row);
      }
      progress_.Step(y + 1);
      // Write repeats both tests after this return and leaves out the extension area and footer if
      // either holds.
      if (progress_.Aborted() || out_.Failed()) return;
    }
  }

  void MakeRow(int32_t y, uint8_t* out) const {
    const TPxBitmap& source = converted_ ? *converted_ : image_;
    const uint8_t* src = source.Scanline(y);
    const bool bilevel = source.PixelFormat() == px1g;
    // The leftmost pixel is in the highest bit: x = 10 reads byte 1 shifted right by 5.
    auto bit = [&](int32_t x) { return (src[x >> 3] >> (7 - (x & 7))) & 1; };
    switch (depth_) {
      case 1: {
        const int64_t n = (int64_t{width_} + 7) / 8;
        std::memcpy(out, src, static_cast<size_t>(n));
        // Clears the padding bits. With a width of 10 the shift is 2 and the low byte becomes
        // 0xC0, which keeps just the two bits in use.
        if (width_ % 8) out[n - 1] &= static_cast<uint8_t>(0xFF00 >> (width_ % 8));
        break;
      }
      case 4: {
        const int top = 15;
        // The pixels are combined with OR into a buffer that still holds the previous row, so it
        // has to be zeroed first.
        std::memset(out, 0, static_cast<size_t>((width_ + 1) / 2));
        for (int32_t x = 0; x < width_; ++x) {
          // Keeps a larger index from spilling into the neighbouring pixel, which shares the byte.
          const int index = std::min<int>(src[x], top);
          out[x / 2] = static_cast<uint8_t>(out[x / 2] | (x & 1 ? index : index << 4));
        }
        break;
      }
      case 8:
        if (!grey_) {
          std::memcpy(out, src, static_cast<size_t>(width_));
        } else if (bilevel) {
          for (int32_t x = 0; x < width_; ++x) out[x] = bit(x) ? 255 : 0;
        } else {
          const auto& g = PxGlobalSettings();
          // The source stores blue first, so the offsets run backwards to pass red, green, blue to
          // Grey.
          for (int32_t x = 0; x < width_; ++x)
            out[x] = static_cast<uint8_t>(g.Grey(src[3 * x + 2], src[3 * x + 1], src[3 * x]));
        }
        break;
      default: {
        if (depth_ == 24 && !bilevel) {
          std::memcpy(out, src, static_cast<size_t>(width_) * 3);
          break;
        }
        const int pb = depth_ == 32 ? 4 : 3;
        for (int32_t x = 0; x < width_; ++x) {
          uint8_t* p = out + static_cast<ptrdiff_t>(x) * pb;
          if (bilevel)
            p[0] = p[1] = p[2] = bit(x) ? 255 : 0;
          else
            std::memcpy(p, src + 3 * x, 3);
        }
        // Depth 32 is chosen only when a mask was given, so AlphaRow can use mask_ without a test.
        if (depth_ == 32) AlphaRow(y, out);
        break;
      }
    }
  }

  // The mask's values of row Y into every fourth byte; pixels the mask does
  // not cover are transparent, a 1-bit mask gives 0 or 255.
  void AlphaRow(int32_t y, uint8_t* out) const {
    // A plain 8-bit mask that reaches across the row is read directly. A narrower, shorter or
    // 1-bit mask goes through GetPixel.
    if (mask_->BitsPerPixel() == 8 && mask_->Width() >= width_ && mask_->Height() > y) {
      const uint8_t* alpha = mask_->Row(y);
      for (int32_t x = 0; x < width_; ++x) out[4 * x + 3] = alpha[x];
      return;
    }
    const bool bits = mask_->BitsPerPixel() == 1;
    for (int32_t x = 0; x < width_; ++x) {
      const uint8_t v = mask_->GetPixel(x, y);
      out[4 * x + 3] = bits ? (v ? 255 : 0) : v;
    }
  }

  TByteWriter out_;
  TPxBitmap& image_;
  TIOParams& params_;
  const TPxMask* mask_;
  TProgressRec& progress_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int depth_ = 24;
  bool grey_ = false;
  // Null when the rows are made from the caller's bitmap.
  std::unique_ptr<TPxBitmap> converted_;
  // Non-empty only for indexed output. WriteHeader takes the image type and map fields from that.
  std::vector<TRGB> map_;
};

}  // namespace

// One and three bytes, the sizes that WriteRows passes, get their own instances, so the comparison
// loop has a constant length.
void EncodeTgaRleRow(const uint8_t* pixels, int32_t count, int pixelBytes,
                     std::vector<uint8_t>& out) {
  switch (pixelBytes) {
    case 1:
      return EncodeRow<1>(pixels, count, 1, out);
    case 3:
      return EncodeRow<3>(pixels, count, 3, out);
    default:
      return EncodeRow<0>(pixels, count, pixelBytes, out);
  }
}

void WriteTga(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, const TPxMask* alphaMask,
              TProgressRec& progress) {
  TTgaWriter(stream, bitmap, params, alphaMask, progress).Write();
}

}  // namespace ardenvale
