/*
 * Turns one bitmap into one classic little-endian TIFF page, either as a new file or linked into
 * an existing chain of directories. The requested parameters are first reconciled with the pixel
 * format, then a coding and a row layout are fixed, and those choices drive both the pixel data
 * and the tags. Pixels go out strip by strip through a coder, or as one JPEG stream. The directory
 * follows the pixels because it records their offsets, and the link or header that makes the page
 * reachable is written last.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "formats/exif/exif.h"
#include "formats/tiff/ccitt.h"
#include "formats/tiff/deflate.h"
#include "formats/tiff/lzw.h"
#include "formats/tiff/packbits.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_internal.h"
#include "formats/tiff/tiff_jpeg.h"
#include "imaging/core/global_settings.h"

namespace ardenvale::tiff {

namespace {

// Classic TIFF addresses its data with 32-bit offsets.
constexpr const char* kPastClassicLimit = "the file would pass 4 GiB, the limit of classic TIFF";
// The largest side the JPEG coding of a page takes.
constexpr int32_t kMaxJpegSide = 65500;

// The palette (or grey ramp) of a px24RGB image for N colours, and each
// pixel's index in it.
class PaletteMapper {
 public:
  // Tries three ways in turn: an even grey ramp, the image's own colours when they fit in n, and
  // the quantiser. The choice is remembered by grey_ and by indexed_ being filled, and IndexRow
  // follows it. The image must have three bytes a pixel.
  void Build(const TPxBitmap& image, int n) {
    n_ = n;
    grey_ = IsGrey(image);
    palette_.assign(static_cast<size_t>(n), TRGB{});
    if (grey_) {
      for (int i = 0; i < n; ++i) {
        // Level i is the lowest grey that falls into step i: n = 4 gives 0, 64, 128, 192, and n =
        // 256 gives each value itself.
        const auto v = static_cast<uint8_t>(256 * i / n);
        palette_[static_cast<size_t>(i)] = TRGB{v, v, v};
      }
      return;
    }
    if (CollectExact(image)) return;
    // More colours than wanted: the bitmap's own palette conversion (the
    // colour quantiser) picks them.
    indexed_.Assign(image);
    indexed_.RemoveAlphaChannel();
    indexed_.SetPaletteUsed(n);
    indexed_.SetPixelFormat(px8p);
    // CollectExact may have left colours in palette_ before it gave up; the quantiser's entries
    // overwrite them as far as its palette reaches.
    for (int i = 0; i < n && i < indexed_.PaletteLength(); ++i)
      palette_[static_cast<size_t>(i)] = indexed_.Palette()[static_cast<size_t>(i)];
  }
  bool Grey() const { return grey_; }
  const std::vector<TRGB>& Palette() const { return palette_; }

  void IndexRow(const TPxBitmap& image, int32_t y, uint16_t* out) const {
    const int32_t w = image.Width();
    if (!indexed_.IsEmpty()) {
      const uint8_t* s = indexed_.Scanline(y);
      // Keeps the index inside the n_ colours of palette_, should the converted bitmap use a
      // higher one.
      for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(std::min<int>(s[x], n_ - 1));
      return;
    }
    const uint8_t* s = image.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = s + 3 * x;
      if (grey_) {
        // The channels are equal, so one is enough. The division rounds down: with n_ = 4, 200
        // gives 800 / 256 = 3 and 255 gives 3 as well, so the index stays below n_.
        out[x] = static_cast<uint16_t>(p[2] * n_ / 256);
      } else {
        // Build has put the colours of its image in the map, so index 0 stands in only if a
        // different image is passed here.
        const auto it = exact_.find(Key(p));
        out[x] = it == exact_.end() ? 0 : it->second;
      }
    }
  }

 private:
  static uint32_t Key(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
  static bool IsGrey(const TPxBitmap& image) {
    for (int32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* s = image.Scanline(y);
      for (int32_t x = 0; x < image.Width(); ++x)
        if (s[3 * x] != s[3 * x + 1] || s[3 * x + 1] != s[3 * x + 2]) return false;
    }
    return true;
  }
  // The distinct colours in order of first appearance, when there are at
  // most N of them.
  bool CollectExact(const TPxBitmap& image) {
    exact_.clear();
    for (int32_t y = 0; y < image.Height(); ++y) {
      const uint8_t* s = image.Scanline(y);
      for (int32_t x = 0; x < image.Width(); ++x) {
        const uint32_t k = Key(s + 3 * x);
        if (exact_.count(k)) continue;
        // Known colours were skipped above, so this is colour number n_ + 1, and an image with
        // exactly n_ colours still succeeds.
        if (static_cast<int>(exact_.size()) == n_) {
          exact_.clear();
          return false;
        }
        palette_[exact_.size()] = TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
        // The size is read before the insertion, so the first colour gets index 0, the slot just
        // filled in palette_.
        exact_.emplace(k, static_cast<uint16_t>(exact_.size()));
      }
    }
    return true;
  }

  int n_ = 256;
  bool grey_ = false;
  std::vector<TRGB> palette_;
  std::unordered_map<uint32_t, uint16_t> exact_;
  TPxBitmap indexed_;
};

// How ProduceRow turns a row of the working image into file samples. PlanRows picks the kind
// together with the photometric tag, the sample count and the depth, and these have to agree.
enum class RowKind {
  Bilevel,
  Bytes8,
  Words16,
  Float32,
  CmykNative,
  Rgb48,
  Index,
  Rgb,
  RgbToCmyk,
  RgbToLab
};

// One strip's coder: rows in, compressed bytes out.
class StripCoder {
 public:
  virtual ~StripCoder() = default;
  // Rows come from top to bottom, and Finish comes once after the last of them. WriteStrips
  // measures the strip after Finish, so a coder must have put out its pending bytes by then.
  virtual void Row(const uint8_t* row, int64_t size) = 0;
  virtual void Finish() = 0;
};

class RawCoder final : public StripCoder {
 public:
  explicit RawCoder(TPxStream& out) : out_(out) {}
  void Row(const uint8_t* row, int64_t size) override { out_.Write(row, size); }
  void Finish() override {}

 private:
  TPxStream& out_;
};

class LzwCoder final : public StripCoder {
 public:
  LzwCoder(TPxStream& out, TTiffLzwCompressProc proc) : out_(out), proc_(proc) {}
  ~LzwCoder() override { state_.reset(); }
  void Row(const uint8_t* row, int64_t size) override {
    // The state is null in a new coder and is handed over with every call, so what one row leaves
    // pending carries on into the next row of the same strip.
    proc_(row, static_cast<int32_t>(size), out_, state_);
  }
  // The strip is closed by one more call to the same procedure, with a null row of size 0 and the
  // state left by the earlier rows.
  void Finish() override { proc_(nullptr, 0, out_, state_); }

 private:
  TPxStream& out_;
  TTiffLzwCompressProc proc_;
  std::unique_ptr<TLzwCoderState> state_;
};

class PackBitsCoder final : public StripCoder {
 public:
  explicit PackBitsCoder(TPxStream& out) : out_(out) {}
  // Each row is packed by itself, as TIFF asks of PackBits: no run crosses the end of a row, and
  // Finish has nothing left to flush.
  void Row(const uint8_t* row, int64_t size) override { PackBitsEncodeRow(row, size, out_); }
  void Finish() override {}

 private:
  TPxStream& out_;
};

class CcittCoder final : public StripCoder {
 public:
  CcittCoder(TCcittScheme scheme, int32_t width, int fillOrder, TPxStream& out)
      : encoder_(scheme, width, fillOrder, out) {}
  // The size is not needed, because the encoder got the width in pixels when it was made.
  void Row(const uint8_t* row, int64_t) override { encoder_.EncodeRow(row); }
  void Finish() override { encoder_.Finish(); }

 private:
  TCcittEncoder encoder_;
};

class DeflateCoder final : public StripCoder {
 public:
  DeflateCoder(TPxStream& out, int level) : out_(out), level_(level) {}
  void Row(const uint8_t* row, int64_t size) override {
    // The writer is made with the first row, so a coder that gets no rows puts out nothing, not
    // even a stream header.
    if (!writer_) writer_ = std::make_unique<TDeflateWriter>(out_, level_);
    writer_->Write(row, size);
  }
  void Finish() override {
    if (writer_) writer_->Finish();
    writer_.reset();
  }

 private:
  TPxStream& out_;
  int level_;
  std::unique_ptr<TDeflateWriter> writer_;
};

// Writes a single page and is then done with: the planning fields start from their defaults and
// are not reset between pages. It holds references to the caller's stream, bitmap, progress and
// parameters, which must outlive it.
class PageWriter {
 public:
  PageWriter(TPxStream& stream, TPxBitmap& bitmap, TProgressRec& progress, TIOParams& params)
      : out_(stream), bitmap_(bitmap), progress_(progress), p_(params) {}
  int32_t Write(bool insert);
  // Appends after the page Point names instead of looking for the place.
  int32_t Append(TTiffAppendPoint& point);

 private:
  void Normalise();
  void PlanCompression();
  void PlanRows();
  bool LocateInsertion();
  bool WriteStrips(TPxTIFFIFDWriter& ifd);
  bool WriteJpeg(TPxTIFFIFDWriter& ifd, bool oldStyle);
  void ProduceRow(int32_t y, uint8_t* row);
  void AddDescriptionTags(TPxTIFFIFDWriter& ifd);
  void AddTrailingTags(TPxTIFFIFDWriter& ifd);
  bool AlphaWorthWriting() const;

  // Write errors are gathered here and asked for with Failed() after a group of writes, not after
  // each one.
  TPxCheckedStream out_;
  TPxBitmap& bitmap_;
  TProgressRec& progress_;
  TIOParams& p_;
  int64_t start_ = 0;

  // Insertion.
  TTiffAppendPoint* append_ = nullptr;
  int64_t linkPos_ = 0;  // of the written directory's next-directory offset
  // Where the offset of the new directory gets patched in, counted from start_. The default 4 is
  // the first-directory offset in the header.
  int64_t pointerPos_ = 4;
  uint32_t nextAfter_ = 0;
  int32_t pages_ = 0;

  TPxBitmap work_;
  // Points at bitmap_ or, after a conversion, at work_. Alpha is still read from bitmap_.
  const TPxBitmap* image_ = nullptr;
  RowKind kind_ = RowKind::Rgb;
  int photometric_ = tpRGB;  // tag value
  int samples_ = 3;          // without alpha
  int bits_ = 8;             // per sample
  int sampleFormat_ = 1;
  bool alpha_ = false;
  bool native_ = false;
  PaletteMapper mapper_;
  bool usePalette_ = false;
  int paletteSize_ = 0;
  int compressionTag_ = tcNone;
  bool ccitt_ = false;
  TCcittScheme scheme_ = TCcittScheme::Group4;
  bool invert_ = false;
  bool predictor_ = false;
  TTiffLzwCompressProc lzw_ = nullptr;
  TJpegFileColour jpegColour_ = TJpegFileColour::YCbCr;
  int64_t rowBytes_ = 0;
  std::vector<uint16_t> indexRow_;
  std::vector<uint8_t> scratch_;
};

// A two-colour image becomes black and white exactly (the darker colour
// black); any other image goes through the bitmap's own conversion.
void ToBilevel(TPxBitmap& image) {
  if (image.PixelFormat() == px1g) return;
  TPxBitmap rgb;
  rgb.Assign(image);
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  uint32_t colours[2] = {0, 0};
  int found = 0;
  bool two = true;
  for (int32_t y = 0; y < rgb.Height() && two; ++y) {
    const uint8_t* s = rgb.Scanline(y);
    for (int32_t x = 0; x < rgb.Width(); ++x) {
      const uint32_t c = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
      if ((found > 0 && colours[0] == c) || (found > 1 && colours[1] == c)) continue;
      // A third distinct colour ends the search: the break leaves this row, and two stops the loop
      // over the rows.
      if (found == 2) {
        two = false;
        break;
      }
      colours[found++] = c;
    }
  }
  if (!two) {
    image.SetPixelFormat(px1g);
    return;
  }
  auto grey = [](uint32_t c) {
    // The key holds the bytes in memory order blue, green, red, so red is the top one.
    return PxGlobalSettings().Grey((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  };
  // One colour: white when it is light. Two: the lighter one is white.
  int64_t white = -1;
  // A single colour darker than 128 leaves white at -1, which no 24-bit colour equals, so the page
  // comes out entirely black.
  if (found == 1 && grey(colours[0]) >= 128) white = colours[0];
  // When both greys are equal, the colour found second becomes white, so the two remain distinct.
  if (found == 2) white = grey(colours[1]) >= grey(colours[0]) ? colours[1] : colours[0];
  // The pixels now live in rgb, so the image can be given new storage.
  image.Allocate(rgb.Width(), rgb.Height(), px1g);
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const uint8_t* s = rgb.Scanline(y);
    uint8_t* d = image.Scanline(y);
    std::memset(d, 0, static_cast<size_t>(image.RowLen()));
    for (int32_t x = 0; x < rgb.Width(); ++x) {
      const uint32_t c = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
      // The leftmost pixel is the top bit: x = 10 sets bit 0x20 of byte 1.
      if (static_cast<int64_t>(c) == white) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

// Brings depth, samples, photometric and compression into a combination the later steps can write,
// and picks the working image. The four names are references into the caller's parameters, so the
// corrections stay visible after the call. The rules build on one another, and moving one changes
// what the next sees.
void PageWriter::Normalise() {
  int& b = p_.BitsPerSample;
  int& s = p_.SamplesPerPixel;
  int& p = p_.TiffPhotometric;
  int& c = p_.TiffCompression;
  const TPxPixelFormat fmt = bitmap_.PixelFormat();
  const bool hasAlpha = bitmap_.HasAlphaChannel();
  // JPEG takes 8-bit samples here, as one grey or three colour channels; another sample count
  // becomes three.
  if (c == 7) {
    b = 8;
    if (s != 1 && s != 3) s = 3;
  }
  // For these two formats a one-bit request drops its colour map and becomes bilevel. An image in
  // px8g with p = 3 is not caught here and goes on to the palette branch with n = 2.
  if ((fmt == px1g || fmt == px24RGB) && s == 1 && b == 1) p = 1;
  // One 8-bit sample from a colour image means a palette. A palette index has no room for alpha,
  // so an image with an alpha channel becomes uncompressed RGB instead.
  if (fmt == px24RGB && s <= 2 && b == 8) {
    if (!hasAlpha) {
      p = 3;
      s = 1;
    } else {
      p = 2;
      s = 4;
      b = 8;
      c = 0;
    }
  }
  const bool bilevel = b == 1 && s == 1 && (p == 0 || p == 1);

  // The working image: px1g for a bilevel request; the formats that a file
  // can hold as they are when the request matches them; px24RGB otherwise.
  image_ = &bitmap_;
  native_ = false;
  if (bilevel) {
    if (fmt != px1g) {
      work_.Assign(bitmap_);
      ToBilevel(work_);
      image_ = &work_;
    }
  } else {
    // The two grey formats and px8p go out as they are only if the request has their depth and one
    // sample. The last three formats override the request, which is set to match them below.
    native_ = (fmt == px8g && s == 1 && b == 8) || (fmt == px16g && s == 1 && b == 16) ||
              (fmt == px8p && s == 1 && b == 8) || fmt == px32f || fmt == pxCMYK || fmt == pxRGB48;
    if (!native_ && fmt != px24RGB) {
      // Converts a copy, so the caller's bitmap keeps its format.
      work_.Assign(bitmap_);
      work_.SetPixelFormat(px24RGB);
      image_ = &work_;
    }
  }
  const TPxPixelFormat wf = image_->PixelFormat();

  if (native_) {
    switch (wf) {
      case px8g:
        p = 1;
        break;
      case px16g:
        p = 1;
        break;
      case px8p:
        p = 3;
        break;
      case px32f:
        p = 1;
        s = 1;
        b = 32;
        break;
      case pxCMYK:
        p = 5;
        s = 4;
        b = 8;
        break;
      default:
        p = 2;
        s = 3;
        b = 16;
        break;  // pxRGB48
    }
    // The parameters now describe the pixels as stored; the rules below are for converted and
    // 24-bit images.
    return;
  }

  // Here go several samples, a depth above 8 other than 16, and one bit without a colour map. For
  // a 24-bit image with s = 1 and b = 12 the values become 3, 24, 1, and the later rule for b > 8
  // makes them 3, 8, 2: plain 8-bit RGB.
  if (s != 1 || (b > 8 && b != 16) || (b <= 1 && p != 3)) {
    if ((s == 1 || s == 4) && wf == px24RGB) {
      s = 3;
      b = 24;
      p = 1;
    }
  } else {
    // Depth 4 gives 16 colours. Depth 16 is held to 8 bits first and gives 256, as many as one
    // byte can index.
    const int n = std::min(1 << std::min(b, 8), 256);
    mapper_.Build(*image_, n);
    usePalette_ = true;
    paletteSize_ = n;
    if (mapper_.Grey()) {
      p = 1;
    } else {
      p = 3;
      // Indices must come back exactly as written, so the JPEG and fax codings give way to no
      // compression.
      if (c != 5 && c != 8 && c != 9) c = 0;
      // There are at most 256 colours, so 8 bits hold the index. A grey image keeps 16 bits and
      // gets its values spread in ProduceRow.
      if (b == 16) b = 8;
    }
  }
  if (p == 3 && s > 1) p = 2;
  if (b > 8 && s != 1) {
    s = 3;
    b = 8;
    p = 2;
  }
  if ((p == 0 || p == 1) && b == 8 && s == 3) p = 2;
  if (p == 2 && s == 1 && b == 1) p = 1;
  // YCbCr is kept for JPEG pages; otherwise the samples are written as RGB.
  if (p == 6 && c != 7) p = 2;
  if (p == 2 && s > 3) s = 3;
  if (p == 0) p = 1;
}

// Starts from no compression and leaves it so whenever the requested coding does not suit the
// image or has no coder. Must run after Normalise, since it looks at the working image and the
// palette.
void PageWriter::PlanCompression() {
  int& c = p_.TiffCompression;
  const bool bilevelImage = image_->PixelFormat() == px1g;
  compressionTag_ = tcNone;
  switch (c) {
    case 1:
    case 2:
    case 3:
    case 4:
      // The fax codings know only black and white runs, so for another image the request falls
      // through to no compression.
      if (bilevelImage) {
        compressionTag_ = c == 1 ? tcCcittRle : c == 4 ? tcCcittFax4 : tcCcittFax3;
        scheme_ = c == 1   ? TCcittScheme::ModifiedHuffman
                  : c == 2 ? TCcittScheme::Group3_1D
                  : c == 3 ? TCcittScheme::Group3_2D
                           : TCcittScheme::Group4;
        ccitt_ = true;
        // In a px1g row a set bit is white. Fax pages are tagged white-is-zero, so the bits are
        // flipped on the way out.
        invert_ = true;
      }
      break;
    case 5:
      // A coder in the parameters goes before the global one. With neither, the page is written
      // uncompressed.
      lzw_ = p_.TiffLzwCompress ? p_.TiffLzwCompress : PxGlobalSettings().TiffLzwCompress;
      if (lzw_) {
        compressionTag_ = tcLzw;
        predictor_ = true;
      }
      break;
    case 6:
    case 7: {
      // DCT coding needs 8-bit samples of a grey, colour or CMYK image.
      const TPxPixelFormat wf = image_->PixelFormat();
      // Lossy coding would turn palette indices into other colours. An 8-bit grey ramp passes
      // because there the index equals the grey value: v * 256 / 256 = v.
      const bool greyOrColour = !usePalette_ || (mapper_.Grey() && p_.BitsPerSample == 8);
      if ((wf == px24RGB || wf == px8g || wf == pxCMYK) && greyOrColour)
        compressionTag_ = c == 6 ? tcOldJpeg : tcJpeg;
      break;
    }
    case 8:
      compressionTag_ = tcPackBits;
      break;
    case 9:
      compressionTag_ = tcDeflate;
      break;
    case 10:
      compressionTag_ = tcAdobeDeflate;
      break;
    default:
      break;
  }
}

// True at the first alpha value below 255. A fully opaque channel would cost a byte per pixel and
// say nothing, so it counts as no alpha.
bool PageWriter::AlphaWorthWriting() const {
  const TPxBitmap* a = bitmap_.AlphaChannelIfAny();
  if (!a || a->IsEmpty()) return false;
  for (int32_t y = 0; y < a->Height(); ++y) {
    const uint8_t* s = a->Scanline(y);
    for (int32_t x = 0; x < a->Width(); ++x)
      if (s[x] != 255) return true;
  }
  return false;
}

// Fixes the tags and the bytes per row from the working image and the coding. It needs
// compressionTag_ settled, because JPEG replaces the photometric tag and some codings rule out
// alpha.
void PageWriter::PlanRows() {
  const int p = p_.TiffPhotometric;
  const TPxPixelFormat wf = image_->PixelFormat();
  sampleFormat_ = 1;
  if (wf == px1g) {
    kind_ = RowKind::Bilevel;
    photometric_ = ccitt_ ? tpWhiteIsZero : tpBlackIsZero;
    samples_ = 1;
    bits_ = 1;
  } else if (native_) {
    switch (wf) {
      case px8g:
        kind_ = RowKind::Bytes8;
        photometric_ = tpBlackIsZero;
        samples_ = 1;
        bits_ = 8;
        break;
      case px8p:
        kind_ = RowKind::Bytes8;
        photometric_ = tpPalette;
        samples_ = 1;
        bits_ = 8;
        break;
      case px16g:
        kind_ = RowKind::Words16;
        photometric_ = tpBlackIsZero;
        samples_ = 1;
        bits_ = 16;
        break;
      case px32f:
        kind_ = RowKind::Float32;
        photometric_ = tpBlackIsZero;
        samples_ = 1;
        bits_ = 32;
        // In the SampleFormat tag 3 means IEEE floating point; the default 1, unsigned integer, is
        // not written.
        sampleFormat_ = 3;
        break;
      case pxCMYK:
        kind_ = RowKind::CmykNative;
        photometric_ = tpSeparated;
        samples_ = 4;
        bits_ = 8;
        break;
      default:
        kind_ = RowKind::Rgb48;
        photometric_ = tpRGB;
        samples_ = 3;
        bits_ = 16;
        break;
    }
  } else if (usePalette_) {
    kind_ = RowKind::Index;
    photometric_ = p == 3 ? tpPalette : tpBlackIsZero;
    samples_ = 1;
    bits_ = p_.BitsPerSample;
  } else if (p == 5) {
    kind_ = RowKind::RgbToCmyk;
    photometric_ = tpSeparated;
    samples_ = 4;
    bits_ = 8;
  } else if (p == 7) {
    kind_ = RowKind::RgbToLab;
    photometric_ = tpCIELab;
    samples_ = 3;
    bits_ = 8;
  } else {
    kind_ = RowKind::Rgb;
    photometric_ = tpRGB;
    samples_ = 3;
    bits_ = 8;
  }
  if (ccitt_ && kind_ != RowKind::Bilevel) {
    ccitt_ = invert_ = false;
    compressionTag_ = tcNone;
  }

  if (compressionTag_ == tcJpeg || compressionTag_ == tcOldJpeg) {
    if (kind_ == RowKind::CmykNative) {
      jpegColour_ = TJpegFileColour::CMYK;
    } else if (photometric_ == tpBlackIsZero || kind_ == RowKind::Bytes8) {
      jpegColour_ = TJpegFileColour::Grey;
    } else {
      switch (p_.TiffJpegColorSpace) {
        case 0:
          jpegColour_ = TJpegFileColour::RGB;
          break;
        case 1:
          jpegColour_ = TJpegFileColour::Grey;
          break;
        case 3:
          jpegColour_ = TJpegFileColour::CMYK;
          break;
        case 4:
          jpegColour_ = TJpegFileColour::RGB;
          break;
        default:
          jpegColour_ = TJpegFileColour::YCbCr;
          break;
      }
    }
    if (kind_ == RowKind::Bytes8 && photometric_ == tpPalette) {
      compressionTag_ = tcNone;
    } else {
      // The tags have to describe what the JPEG stream holds, not the working image: an RGB image
      // coded as YCbCr is tagged YCbCr. kind_ may differ, since WriteJpeg does not use ProduceRow.
      switch (jpegColour_) {
        case TJpegFileColour::Grey:
          photometric_ = tpBlackIsZero;
          samples_ = 1;
          break;
        case TJpegFileColour::CMYK:
          photometric_ = tpSeparated;
          samples_ = 4;
          break;
        case TJpegFileColour::YCbCr:
          photometric_ = tpYCbCr;
          samples_ = 3;
          break;
        default:
          photometric_ = tpRGB;
          samples_ = 3;
          break;
      }
      bits_ = 8;
    }
  }
  const bool alphaCompressionOk =
      compressionTag_ == tcNone || compressionTag_ == tcLzw || compressionTag_ == tcPackBits;
  // Alpha accompanies 8-bit RGB and CMYK rows. With the Deflate and JPEG codings it is dropped.
  alpha_ = (kind_ == RowKind::Rgb || kind_ == RowKind::RgbToCmyk || kind_ == RowKind::CmykNative) &&
           alphaCompressionOk && AlphaWorthWriting();
  predictor_ = predictor_ && compressionTag_ == tcLzw && bits_ == 8 && !alpha_ &&
               (samples_ == 1 || samples_ == 3) && photometric_ != tpPalette &&
               photometric_ != tpBlackIsZero && photometric_ != tpWhiteIsZero;
  const int total = samples_ + (alpha_ ? 1 : 0);
  // Rows are padded to whole bytes: 10 pixels of one bit take (10 + 7) / 8 = 2 bytes, and 10
  // pixels of RGB with alpha take 40.
  rowBytes_ = (static_cast<int64_t>(image_->Width()) * total * bits_ + 7) / 8;
  // Hands the depth and the sample count, alpha included, back to the caller.
  p_.BitsPerSample = bits_;
  p_.SamplesPerPixel = total;
}

// Fills exactly rowBytes_ bytes for row y from the plan PlanRows made; the buffer belongs to
// WriteStrips. Strip coders see these bytes and nothing else of the image.
void PageWriter::ProduceRow(int32_t y, uint8_t* row) {
  const int32_t w = image_->Width();
  const uint8_t* s = image_->Scanline(y);
  // The alpha comes from the caller's bitmap, because the working image may be a converted copy.
  // Both have the same size, so y fits both.
  const TPxBitmap* alphaChannel = alpha_ ? bitmap_.AlphaChannelIfAny() : nullptr;
  const uint8_t* a = alphaChannel ? alphaChannel->Scanline(y) : nullptr;
  switch (kind_) {
    case RowKind::Bilevel:
      for (int64_t i = 0; i < rowBytes_; ++i) row[i] = invert_ ? static_cast<uint8_t>(~s[i]) : s[i];
      break;
    case RowKind::Bytes8:
    case RowKind::Words16:
    case RowKind::Float32:
    case RowKind::Rgb48:
      // These formats are stored as the file wants them. Words and floats go out in memory order,
      // which matches the "II" header on a little-endian machine.
      std::memcpy(row, s, static_cast<size_t>(rowBytes_));
      break;
    case RowKind::CmykNative: {
      const int step = alpha_ ? 5 : 4;
      for (int32_t x = 0; x < w; ++x) {
        // The buffer holds the complement of the ink: 255 there becomes 0 in the file, which means
        // no ink in a separated TIFF.
        for (int c = 0; c < 4; ++c) row[step * x + c] = static_cast<uint8_t>(255 - s[4 * x + c]);
        if (alpha_) row[step * x + 4] = a[x];
      }
      break;
    }
    case RowKind::Index: {
      indexRow_.resize(static_cast<size_t>(w));
      mapper_.IndexRow(*image_, y, indexRow_.data());
      if (bits_ == 8) {
        for (int32_t x = 0; x < w; ++x)
          row[x] = static_cast<uint8_t>(indexRow_[static_cast<size_t>(x)]);
      } else if (bits_ == 16) {
        for (int32_t x = 0; x < w; ++x) {
          // Spreads a byte over the full 16-bit range: 255 * 257 = 65535 and 128 * 257 = 32896.
          // The low byte goes first, as the little-endian header demands.
          const auto v = static_cast<uint16_t>(indexRow_[static_cast<size_t>(x)] * 257);
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
      } else {
        std::memset(row, 0, static_cast<size_t>(rowBytes_));
        for (int32_t x = 0; x < w; ++x) {
          const int64_t bit = static_cast<int64_t>(x) * bits_;
          const uint32_t v = indexRow_[static_cast<size_t>(x)];
          // Packs the index top bit first, and this works for depths that cross byte borders too.
          // With 4 bits, x = 1 and v = 5, the bits land at places 5 and 7 and add 0x05 to byte 0.
          for (int k = 0; k < bits_; ++k)
            if (v & (1u << (bits_ - 1 - k)))
              row[(bit + k) >> 3] |= static_cast<uint8_t>(0x80 >> ((bit + k) & 7));
        }
      }
      break;
    }
    case RowKind::Rgb: {
      const int step = alpha_ ? 4 : 3;
      for (int32_t x = 0; x < w; ++x) {
        // Memory has blue first, the file red first.
        row[step * x] = s[3 * x + 2];
        row[step * x + 1] = s[3 * x + 1];
        row[step * x + 2] = s[3 * x];
        if (alpha_) row[step * x + 3] = a[x];
      }
      if (predictor_) {
        // Runs from right to left so that each left neighbour is still the original value. Reds of
        // 10, 12, 15 become 10, 2, 3; from left to right the last would come out as 13. The first
        // pixel stays whole.
        for (int64_t i = static_cast<int64_t>(w) * step - 1; i >= step; --i)
          row[i] = static_cast<uint8_t>(row[i] - row[i - step]);
      }
      break;
    }
    case RowKind::RgbToCmyk: {
      scratch_.resize(static_cast<size_t>(w) * 4);
      ConvertPixels(s, 1, scratch_.data(), &p_, w, 2);
      const int step = alpha_ ? 5 : 4;
      for (int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c)
          row[step * x + c] = static_cast<uint8_t>(255 - scratch_[static_cast<size_t>(4 * x + c)]);
        if (alpha_) row[step * x + 4] = a[x];
      }
      break;
    }
    case RowKind::RgbToLab:
      ConvertPixels(s, 1, row, &p_, w, 4);
      break;
  }
}

void PageWriter::AddDescriptionTags(TPxTIFFIFDWriter& ifd) {
  // With EXIF data the resolution tags are not added here. The description is added only if the
  // EXIF step has not already put one in, so the tag does not appear twice.
  if (p_.HasExif) {
    WriteExifDirectories(ifd, p_);
    if (!p_.TiffImageDescription.empty() && !ifd.Has(tagImageDescription))
      ifd.AddAscii(tagImageDescription, p_.TiffImageDescription);
  } else {
    ifd.AddAscii(tagImageDescription, p_.TiffImageDescription);
    ifd.AddRational(tagXResolution, {static_cast<double>(p_.DpiX())});
    ifd.AddRational(tagYResolution, {static_cast<double>(p_.DpiY())});
    ifd.AddShort(tagResolutionUnit, 2);
  }
  ifd.AddLong(tagImageWidth, static_cast<uint32_t>(image_->Width()));
  ifd.AddLong(tagImageLength, static_cast<uint32_t>(image_->Height()));
  // One depth per sample, alpha included: RGB with alpha gives 8, 8, 8, 8.
  std::vector<uint16_t> bps(static_cast<size_t>(samples_ + (alpha_ ? 1 : 0)),
                            static_cast<uint16_t>(bits_));
  ifd.AddShorts(tagBitsPerSample, bps);
  if (sampleFormat_ != 1) ifd.AddShort(tagSampleFormat, static_cast<uint16_t>(sampleFormat_));
  ifd.AddShort(tagCompression, static_cast<uint16_t>(compressionTag_));
  ifd.AddShort(tagPhotometric, static_cast<uint16_t>(photometric_));
  ifd.AddAscii(tagDocumentName, p_.TiffDocumentName);
  if (ccitt_) {
    // A fill order other than 2 is recorded as 1, top bit first.
    ifd.AddShort(tagFillOrder, static_cast<uint16_t>(p_.TiffFillOrder == 2 ? 2 : 1));
    ifd.AddShort(tagPlanarConfig, 1);
    ifd.AddShort(tagCleanFaxData, 0);
  }
}

void PageWriter::AddTrailingTags(TPxTIFFIFDWriter& ifd) {
  ifd.AddShort(tagSamplesPerPixel, static_cast<uint16_t>(samples_ + (alpha_ ? 1 : 0)));
  // Straight (unassociated) alpha: the image buffer does not premultiply.
  if (alpha_) ifd.AddShort(tagExtraSamples, 2);
  if (predictor_) ifd.AddShort(tagPredictor, 2);
  ifd.AddAscii(tagPageName, p_.TiffPageName);
  if (p_.TiffXPosition != 0) ifd.AddRational(tagXPosition, {static_cast<double>(p_.TiffXPosition)});
  if (p_.TiffYPosition != 0) ifd.AddRational(tagYPosition, {static_cast<double>(p_.TiffYPosition)});
  if (compressionTag_ == tcCcittFax3) {
    // Bit 0 of T4Options tells a reader that the Group 3 rows are coded in two dimensions; without
    // it they would be read as one-dimensional.
    ifd.AddLong(tagT4Options, scheme_ == TCcittScheme::Group3_2D ? 1 : 0);
    ifd.AddLong(tagT6Options, 0);
  } else if (compressionTag_ == tcCcittFax4) {
    ifd.AddLong(tagT4Options, 0);
    ifd.AddLong(tagT6Options, 0);
  }
  ifd.AddLong(tagNewSubfileType, static_cast<uint32_t>(p_.TiffNewSubfileType));
  // A negative number counts as not set. If just one of the two is set, the other is written as 0:
  // 3 and -1 give 3 and 0.
  if (p_.TiffPageNumber[0] >= 0 || p_.TiffPageNumber[1] >= 0)
    ifd.AddShorts(tagPageNumber, {static_cast<uint16_t>(std::max(p_.TiffPageNumber[0], 0)),
                                  static_cast<uint16_t>(std::max(p_.TiffPageNumber[1], 0))});
  if (!p_.IPTC.empty()) {
    std::vector<uint8_t> iim;
    for (const TPxIPTCInfo& r : p_.IPTC) {
      // The top bit of the two-byte length marks an extended data set in IPTC records, so longer
      // data does not fit this form and is left out.
      if (r.Data.size() > 0x7FFF) continue;
      // Marker, record, data set, then the length with its high byte first, unlike the rest of the
      // file: 300 bytes give 0x01, 0x2C.
      iim.insert(iim.end(), {0x1C, r.Record, r.DataSet, static_cast<uint8_t>(r.Data.size() >> 8),
                             static_cast<uint8_t>(r.Data.size())});
      iim.insert(iim.end(), r.Data.begin(), r.Data.end());
    }
    while (iim.size() % 4) iim.push_back(0);
    // The tag is typed as 32-bit values and its count is in those units, hence the zero padding:
    // 11 bytes become 12 and the count is 3.
    if (!iim.empty()) ifd.AddRaw(tagIptc, ttLong, static_cast<uint32_t>(iim.size() / 4), iim);
  }
  if (!p_.XMP.empty())
    ifd.AddBlock(tagXmp, ttByte, reinterpret_cast<const uint8_t*>(p_.XMP.data()), p_.XMP.size());
  // A profile marked as already applied is left out, so that a reader does not apply it a second
  // time.
  if (!p_.InputProfile.empty() && !p_.InputProfileApplied)
    ifd.AddBlock(tagIccProfile, ttUndefined, p_.InputProfile.data(), p_.InputProfile.size());
  if (!p_.TiffPhotoshopResources.empty())
    ifd.AddBlock(tagPhotoshop, ttByte, p_.TiffPhotoshopResources.data(),
                 p_.TiffPhotoshopResources.size());
  if (!p_.TiffImageSourceData.empty())
    ifd.AddBlock(tagImageSourceData, ttUndefined, p_.TiffImageSourceData.data(),
                 p_.TiffImageSourceData.size());
  if (photometric_ == tpPalette) {
    // The map needs an entry for every value of the given depth, 16 for 4 bits. Entries beyond the
    // palette stay 0, which is black.
    const size_t n = kind_ == RowKind::Bytes8 ? 256 : static_cast<size_t>(1) << bits_;
    const std::vector<TRGB>& pal = kind_ == RowKind::Bytes8 ? image_->Palette() : mapper_.Palette();
    std::vector<uint16_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < pal.size(); ++i) {
      // The order is all reds, then all greens, then all blues, scaled to 16 bits. With n = 16 the
      // green of colour 2 is at 18.
      map[i] = static_cast<uint16_t>(pal[i].r * 257);
      map[n + i] = static_cast<uint16_t>(pal[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(pal[i].b * 257);
    }
    ifd.AddShorts(tagColorMap, map);
  }
}

// Writes the pixels and keeps each strip's offset and length for the directory. On failure or a
// stop it returns false with no strip tags added, and Write then leaves the page unlinked.
bool PageWriter::WriteStrips(TPxTIFFIFDWriter& ifd) {
  const int32_t h = image_->Height();
  // A count of zero or less means strips of about 512 KiB of image memory. 3000 rows of 6000 bytes
  // are 18000000 bytes, and divided by 524288 that gives 34. Deflate puts the whole page in one
  // strip whatever was asked.
  int64_t stripCount = p_.TiffStripCount;
  if (compressionTag_ == tcDeflate || compressionTag_ == tcAdobeDeflate)
    stripCount = 1;
  else if (stripCount <= 0)
    stripCount = std::max<int64_t>(1, h * image_->RowLen() / 524288);
  // The division rounds down, so there can be more strips than asked: 3000 / 34 = 88 rows a strip
  // makes 34 full strips and a 35th of 8 rows. Asking for more strips than rows gives one row
  // each.
  const int64_t rps = std::max<int64_t>(1, h / std::max<int64_t>(stripCount, 1));
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes_) + 16);
  std::unique_ptr<StripCoder> coder;
  // A new coder for each strip, since a reader must be able to decode a strip without the ones
  // before it.
  auto makeCoder = [&]() -> std::unique_ptr<StripCoder> {
    switch (compressionTag_) {
      case tcLzw:
        return std::make_unique<LzwCoder>(out_, lzw_);
      case tcPackBits:
        return std::make_unique<PackBitsCoder>(out_);
      case tcCcittRle:
      case tcCcittFax3:
      case tcCcittFax4:
        return std::make_unique<CcittCoder>(scheme_, image_->Width(), p_.TiffFillOrder, out_);
      case tcDeflate:
      case tcAdobeDeflate:
        return std::make_unique<DeflateCoder>(out_, ZipLevelFor(p_.TiffZipLevel));
      default:
        return std::make_unique<RawCoder>(out_);
    }
  };
  progress_.PercentPerStep = 100.0 / h;
  int64_t stripStart = 0;
  for (int32_t y = 0; y < h; ++y) {
    if (y % rps == 0) {
      // Offsets count from the start of the TIFF, which need not be the start of the stream.
      stripStart = out_.Position() - start_;
      coder = makeCoder();
    }
    ProduceRow(y, row.data());
    coder->Row(row.data(), rowBytes_);
    if (y % rps == rps - 1 || y == h - 1) {
      // Must come before the position is read: bytes still held by the coder belong to this
      // strip's length.
      coder->Finish();
      coder.reset();
      const int64_t end = out_.Position() - start_;
      // The end counts from the start of the file, so pages already there use up part of the
      // 32-bit range.
      if (end > static_cast<int64_t>(UINT32_MAX)) {
        progress_.Fail(frTooLarge, kPastClassicLimit);
        return false;
      }
      offsets.push_back(static_cast<uint32_t>(stripStart));
      counts.push_back(static_cast<uint32_t>(end - stripStart));
    }
    if (out_.Failed()) {
      progress_.Fail(frIOError, kShortWriteDetail);
      return false;
    }
    progress_.Step(y + 1);
    // No reason is set here; Write handles a stop by the caller.
    if (progress_.Aborted()) return false;
  }
  ifd.AddLong(tagRowsPerStrip, static_cast<uint32_t>(std::min<int64_t>(rps, h)));
  ifd.AddLongs(tagStripOffsets, offsets);
  ifd.AddLongs(tagStripByteCounts, counts);
  return true;
}

// Codes the whole page into memory and then writes it as a single strip, so the size is known
// before the first byte goes out. Rows are read straight from the working image.
bool PageWriter::WriteJpeg(TPxTIFFIFDWriter& ifd, bool oldStyle) {
  TJpegEncodeOptions o;
  o.Width = image_->Width();
  o.Height = image_->Height();
  o.Quality = p_.TiffJpegQuality;
  o.File = jpegColour_;
  const bool cmykOut = jpegColour_ == TJpegFileColour::CMYK;
  // What the callback delivers, as opposed to o.File, which is what the stream will hold. RGB
  // input with a grey or YCbCr file leaves the conversion to the encoder.
  o.Input = cmykOut                         ? TJpegInput::CMYK
            : image_->PixelFormat() == px8g ? TJpegInput::Grey
                                            : TJpegInput::RGB;
  std::vector<uint8_t> tmp;
  std::vector<uint8_t> jpeg;
  progress_.PercentPerStep = 100.0 / o.Height;
  const bool ok = JpegEncode(
      o,
      [&](int32_t y, uint8_t* row) {
        const uint8_t* s = image_->Scanline(y);
        const int32_t w = image_->Width();
        if (image_->PixelFormat() == pxCMYK) {
          for (int32_t i = 0; i < 4 * w; ++i) row[i] = static_cast<uint8_t>(255 - s[i]);
        } else if (o.Input == TJpegInput::Grey) {
          std::memcpy(row, s, static_cast<size_t>(w));
        } else if (cmykOut) {
          tmp.resize(static_cast<size_t>(w) * 4);
          ConvertPixels(s, 1, tmp.data(), &p_, w, 2);
          for (int32_t i = 0; i < 4 * w; ++i)
            row[i] = static_cast<uint8_t>(255 - tmp[static_cast<size_t>(i)]);
        } else {
          for (int32_t x = 0; x < w; ++x) {
            row[3 * x] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x];
          }
        }
        // The callback cannot stop the encoder; a stop by the caller takes effect in Write once
        // this method returns.
        progress_.Step(y + 1);
      },
      jpeg);
  if (!ok) {
    if (o.Width > kMaxJpegSide || o.Height > kMaxJpegSide)
      progress_.Fail(frTooLarge, std::to_string(o.Width) + " x " + std::to_string(o.Height) +
                                     " is beyond the JPEG limit of " +
                                     std::to_string(kMaxJpegSide) + " pixels a side");
    else
      progress_.Fail(frUnsupported, "the JPEG library could not code the page");
    return false;
  }
  const int64_t at = out_.Position() - start_;
  // Checked ahead of the write, so a page that is too large adds no JPEG data to the file.
  if (at + static_cast<int64_t>(jpeg.size()) > static_cast<int64_t>(UINT32_MAX)) {
    progress_.Fail(frTooLarge, kPastClassicLimit);
    return false;
  }
  out_.Write(jpeg.data(), static_cast<int64_t>(jpeg.size()));
  if (out_.Failed()) {
    progress_.Fail(frIOError, kShortWriteDetail);
    return false;
  }
  ifd.AddLong(tagRowsPerStrip, static_cast<uint32_t>(o.Height));
  if (!oldStyle) {
    ifd.AddLong(tagStripOffsets, static_cast<uint32_t>(at));
    ifd.AddLong(tagStripByteCounts, static_cast<uint32_t>(jpeg.size()));
    return true;
  }
  // Old-style JPEG: the whole interchange stream, with the strip pointing at
  // its scan data.
  size_t sos = 2;
  while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  // The search began after the two-byte start marker. If no scan marker turned up, the strip
  // covers the whole stream.
  if (sos + 1 >= jpeg.size()) sos = 0;
  ifd.AddLong(tagJpegInterchangeFormat, static_cast<uint32_t>(at));
  ifd.AddLong(tagJpegInterchangeFormatLength, static_cast<uint32_t>(jpeg.size()));
  // The strip runs from the scan marker to the end, inside the block named by the interchange
  // tags. With the stream at 1000 and the marker at 600, the strip starts at 1600.
  ifd.AddLong(tagStripOffsets, static_cast<uint32_t>(at + static_cast<int64_t>(sos)));
  ifd.AddLong(tagStripByteCounts, static_cast<uint32_t>(jpeg.size() - sos));
  ifd.AddShort(tagJpegProc, 1);
  if (photometric_ == tpYCbCr) ifd.AddShorts(tagYCbCrSubSampling, {2, 2});
  return true;
}

// Finds the four bytes that must point at the new directory and the offset they hold now. Returns
// false for a file of another kind, before anything is written.
bool PageWriter::LocateInsertion() {
  // Only little-endian classic files take a page: the new directory and its
  // data are little-endian classic.
  TTiffHeader header;
  std::vector<uint64_t> chain;
  std::vector<uint64_t> entryCounts;
  {
    TByteReader reader(out_);
    uint8_t magic[4] = {};
    if (!reader.Peek(magic, 4) || magic[0] != 'I' || magic[1] != 'I' || magic[2] != 42 ||
        magic[3] != 0)
      return false;
    // If the header cannot be read the chain stays empty, and the new page becomes the first,
    // linked from the header.
    if (ReadTiffHeader(reader, header)) {
      chain = WalkIfdChain(reader, header);
      for (uint64_t off : chain) {
        reader.Seek(static_cast<int64_t>(off));
        entryCounts.push_back(reader.U16LE());
      }
    }
  }
  out_.Seek(start_);
  pages_ = static_cast<int32_t>(chain.size());
  const int32_t index = std::max(p_.ImageIndex(), 0);
  if (index == 0) {
    pointerPos_ = 4;
  } else {
    const size_t k = static_cast<size_t>(std::min(index, pages_)) - 1;
    // The link of a directory follows its two-byte count and its 12-byte entries: at 1000 with 10
    // entries it lies at 1000 + 2 + 120 = 1122. An index past the end is held to the last page, so
    // the page is appended.
    pointerPos_ = chain.empty() ? 4 : static_cast<int64_t>(chain[k] + 2 + 12 * entryCounts[k]);
  }
  nextAfter_ = 0;
  // In front of an existing page, the new directory takes over the old link, and the displaced
  // page with its followers stays in the chain. At the end the link stays 0.
  if (index < pages_) {
    uint8_t b[4] = {};
    out_.Seek(start_ + pointerPos_);
    out_.Read(b, 4);
    nextAfter_ = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  return true;
}

// Returns the number of pages in the file after the write, or 0 on failure. For an inserted page
// the existing file is changed in one place only, the link, and that comes after everything else.
int32_t PageWriter::Write(bool insert) {
  if (bitmap_.IsEmpty()) {
    progress_.Fail(frUnsupported, "the image is empty");
    return 0;
  }
  // The TIFF begins where the stream stands now; the caller has to position it, for an insertion
  // as well.
  start_ = out_.Position();
  if (insert && append_) {
    // The caller remembers the last link, so the chain is not walked again for each page. The page
    // ends the chain, hence the 0.
    pointerPos_ = append_->LinkPos;
    pages_ = append_->Pages;
    nextAfter_ = 0;
    out_.Seek(out_.Size());
    // TIFF wants directories on even offsets, so an odd end of file gets one filler byte.
    if (((out_.Position() - start_) & 1) != 0) out_.Write("\0", 1);
  } else if (insert) {
    if (!LocateInsertion()) {
      progress_.Fail(frUnsupported,
                     "pages are added only to little-endian classic TIFF files (\"II\")");
      return 0;
    }
    out_.Seek(out_.Size());
    if (((out_.Position() - start_) & 1) != 0) out_.Write("\0", 1);
  } else {
    // Holds the place of the header. The signature is written at the very end, so a write that
    // breaks off leaves no file that passes for a TIFF.
    const uint8_t placeholder[8] = {};
    out_.Write(placeholder, 8);
  }

  // The order is fixed: the coding depends on the working image and palette chosen first, and the
  // row layout depends on both.
  Normalise();
  PlanCompression();
  PlanRows();

  TPxTIFFIFDWriter ifd(out_, start_);
  AddDescriptionTags(ifd);
  bool ok;
  if (compressionTag_ == tcJpeg || compressionTag_ == tcOldJpeg)
    ok = WriteJpeg(ifd, compressionTag_ == tcOldJpeg);
  else
    ok = WriteStrips(ifd);
  if (!ok || progress_.Aborted()) {
    // The strip and JPEG writers name their reason; a stop by the caller has
    // its own.
    progress_.Fail(frIOError, kShortWriteDetail);
    return 0;
  }
  AddTrailingTags(ifd);
  const uint32_t at = ifd.WriteIfd(insert ? nextAfter_ : 0);
  if (ifd.Failed() || out_.Failed()) {
    progress_.Fail(frIOError, kShortWriteDetail);
    return 0;
  }
  const int64_t end = out_.Position();
  // Relies on WriteIfd leaving the stream just behind the directory's closing link, which is its
  // last four bytes.
  linkPos_ = end - 4 - start_;
  const uint8_t off[4] = {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                          static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 24)};
  // The page becomes reachable only here, after its pixels and its directory have been written
  // without error.
  if (insert) {
    out_.Seek(start_ + pointerPos_);
    out_.Write(off, 4);
  } else {
    const uint8_t header[4] = {'I', 'I', 42, 0};
    out_.Seek(start_);
    out_.Write(header, 4);
    out_.Write(off, 4);
  }
  out_.Seek(end);
  if (out_.Failed()) {
    progress_.Fail(frIOError, kShortWriteDetail);
    return 0;
  }
  return insert ? pages_ + 1 : 1;
}

// The first page, with Pages at 0, creates the file; later ones are linked behind the last. The
// point moves on only after success, so a failed page can be followed by another from the same
// link.
int32_t PageWriter::Append(TTiffAppendPoint& point) {
  append_ = &point;
  const int32_t pages = Write(point.Pages > 0);
  if (pages > 0) point = {linkPos_, pages};
  return pages;
}

}  // namespace

// Needs the stream at the start of the TIFF. With insert set, the image index in the parameters
// picks the place; without it, a new one-page file is written there.
int32_t WriteTiffStream(TPxStream& stream, bool insert, TPxBitmap& bitmap, TProgressRec& progress,
                        TIOParams& params) {
  PageWriter writer(stream, bitmap, progress, params);
  return writer.Write(insert);
}

int32_t AppendTiffPage(TPxStream& stream, TTiffAppendPoint& point, TPxBitmap& bitmap,
                       TProgressRec& progress, TIOParams& params) {
  PageWriter writer(stream, bitmap, progress, params);
  return writer.Append(point);
}

// Changes the file in place: the new page goes behind the existing data, and one link is patched.
int32_t InsertTiffPage(const std::string& path, TPxBitmap& bitmap, TIOParams& params,
                       TProgressRec& progress) {
  TPxFileStream file(path, TPxFileStream::Mode::ReadWrite);
  const int32_t pages = WriteTiffStream(file, true, bitmap, progress, params);
  // Buffered data may meet a full disk only at this point, so a failed flush turns a page that
  // seemed written into a failure.
  if (!file.Flush()) {
    progress.Fail(frIOError, "the file could not be written to the disk");
    return 0;
  }
  return pages;
}

}  // namespace ardenvale::tiff
