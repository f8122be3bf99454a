// PCX writer: 1, 4 and 8 bits in one plane, 24 bits in three planes,
// run-length coded or raw.

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {

using namespace pcx_detail;

size_t EncodePcxLine(const uint8_t* source, int64_t count, int64_t stride,
                     std::vector<uint8_t>& out) {
  constexpr int64_t kLongestRun = 63;
  const size_t before = out.size();
  int64_t k = 0;
  while (k < count) {
    const uint8_t v = source[k * stride];
    int64_t run = 1;
    while (k + run < count && run < kLongestRun && source[(k + run) * stride] == v) ++run;
    // A lone value with both top bits set would read as a run: it is coded
    // as a run of one.
    if (run > 1 || v >= kRunFlag) out.push_back(static_cast<uint8_t>(kRunFlag | run));
    out.push_back(v);
    k += run;
  }
  if (count & 1) out.push_back(0);
  return out.size() - before;
}

namespace {

// The kinds of file the writer makes.
enum class TKind { Bits1, Bits4, Bits8, Bits24 };

struct TPlan {
  TKind kind = TKind::Bits24;
  int colours = 0;  // palette entries the quantiser may use (4 and 8 bits)
};

// 1, 4, 8 and 24 bits are asked for directly. The colour depths in between
// (4, 8, 32, 64 and 128 colours) are written in the next larger palette
// layout with only that many colours, and a depth without a layout of its
// own in 24 bits when it has three samples, else in 8.
TPlan PlanFor(const TIOParams& params) {
  if (params.BitsPerSample == 1) return {TKind::Bits1, 2};
  const int64_t total = int64_t{params.BitsPerSample} * params.SamplesPerPixel;
  if (total >= 2 && total <= 4) return {TKind::Bits4, 1 << total};
  if (total >= 5 && total <= 8) return {TKind::Bits8, 1 << total};
  if (total == 24 || params.SamplesPerPixel >= 3 || total <= 0) return {TKind::Bits24, 0};
  return {TKind::Bits8, kVgaPaletteEntries};
}

int32_t Luminance(TRGB c) {
  const auto& g = PxGlobalSettings();
  return static_cast<int32_t>(RoundHalfEven(
      (g.RedToGrayCoef * c.r + g.GreenToGrayCoef * c.g + g.BlueToGrayCoef * c.b) / 100.0));
}

// An image of exactly two colours (met in the rows up to the first third
// colour) as bits, 0 for the darker colour.
bool ConvertTwoColours(const TPxBitmap& image, TPxBitmap& bits, TRGB colours[2]) {
  const int32_t w = image.Width(), h = image.Height();
  std::vector<TRGB> found;
  if (!bits.Allocate(w, h, px1g)) return false;
  for (int32_t y = 0; y < h && found.size() < 3; ++y) {
    const uint8_t* src = image.Scanline(y);
    uint8_t* dst = bits.Scanline(y);
    std::memset(dst, 0, static_cast<size_t>(bits.RowLen()));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = PixelOfRow(image.PixelFormat(), src, x, image.Palette());
      if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
      if (c != found[0]) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  if (found.size() != 2) return false;
  if (Luminance(found[1]) < Luminance(found[0])) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = bits.Scanline(y);
      for (int64_t i = 0; i < bits.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    std::swap(found[0], found[1]);
  }
  colours[0] = found[0];
  colours[1] = found[1];
  return true;
}

class TPcxWriter {
 public:
  TPcxWriter(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : out_(stream), image_(bitmap), params_(params), progress_(progress) {}

  void Write() {
    if (image_.IsEmpty()) return progress_.Fail(frCorrupt, "there is no image to write");
    if (params_.SamplesPerPixel > 3) params_.SamplesPerPixel = 3;
    plan_ = PlanFor(params_);
    const int32_t w = image_.Width(), h = image_.Height();
    switch (plan_.kind) {
      case TKind::Bits1:
        values_ = (int64_t{w} + 7) / 8;
        break;
      case TKind::Bits4:
        values_ = (int64_t{w} + 1) / 2;
        break;
      case TKind::Bits8:
      case TKind::Bits24:
        values_ = w;
        break;
    }
    const int64_t planeLine = values_ + (values_ & 1);
    if (w - 1 > 0xFFFF || h - 1 > 0xFFFF || planeLine > 0xFFFF)
      return progress_.Fail(frTooLarge, std::to_string(w) + " x " + std::to_string(h) +
                                            " does not fit the 16-bit fields of a PCX header");
    if (!PrepareWorkImage()) return;

    TPcxHeader hdr;
    hdr.version = static_cast<uint8_t>(params_.PcxVersion);
    hdr.encoding = params_.PcxCompressed ? kEncodingRle : kEncodingRaw;
    hdr.xMax = static_cast<uint16_t>(w - 1);
    hdr.yMax = static_cast<uint16_t>(h - 1);
    hdr.dpiX = static_cast<uint16_t>(std::clamp(params_.DpiX(), 0, 0xFFFF));
    hdr.dpiY = static_cast<uint16_t>(std::clamp(params_.DpiY(), 0, 0xFFFF));
    hdr.bytesPerLine = static_cast<uint16_t>(planeLine);
    hdr.bitsPerPixel = plan_.kind == TKind::Bits1 ? 1 : plan_.kind == TKind::Bits4 ? 4 : 8;
    hdr.planes = plan_.kind == TKind::Bits24 ? 3 : 1;
    hdr.paletteInfo = plan_.kind == TKind::Bits24 ? 0 : 1;
    if (plan_.kind == TKind::Bits1 || plan_.kind == TKind::Bits4)
      PaletteToRgb(palette_, hdr.palette, plan_.kind == TKind::Bits1 ? 2 : kHeaderPaletteEntries);
    uint8_t raw[kHeaderSize];
    hdr.Store(raw);
    out_.Bytes(raw, kHeaderSize);

    WriteRows(planeLine);
    if (plan_.kind == TKind::Bits8 && !progress_.Aborted() && !out_.Failed()) {
      uint8_t rgb[kVgaPaletteSize];
      PaletteToRgb(palette_, rgb, kVgaPaletteEntries);
      out_.U8(kVgaPaletteMarker);
      out_.Bytes(rgb, kVgaPaletteSize);
    }
    if (out_.Failed()) progress_.Fail(frIOError, "a write to the PCX data came up short");
  }

 private:
  // The image as the rows are written from: px1g with a two-entry palette
  // for 1 bit, px8p with the quantiser's palette for 4 and 8 bits, px24RGB
  // for 24 bits. The caller's image is never changed.
  bool PrepareWorkImage() {
    if (plan_.kind == TKind::Bits1) {
      palette_ = {kBlackEntry, kWhiteEntry};
      if (image_.PixelFormat() == px1g) {
        work_ = &image_;
        return true;
      }
      TRGB colours[2];
      if (ConvertTwoColours(image_, owned_, colours)) {
        palette_ = {colours[0], colours[1]};
      } else {
        owned_.Assign(image_);
        owned_.RemoveAlphaChannel(false);
        owned_.SetPixelFormat(px1g);
      }
      work_ = &owned_;
    } else if (plan_.kind == TKind::Bits24) {
      work_ = &image_;
      if (image_.PixelFormat() != px24RGB) {
        owned_.Assign(image_);
        owned_.RemoveAlphaChannel(false);
        owned_.SetPixelFormat(px24RGB);
        work_ = &owned_;
      }
    } else {
      // The buffer's palette conversion runs the quantiser on a colour copy.
      owned_.Assign(image_);
      owned_.RemoveAlphaChannel(false);
      if (owned_.PixelFormat() != px24RGB) owned_.SetPixelFormat(px24RGB);
      owned_.SetPaletteUsed(plan_.colours);
      owned_.SetPixelFormat(px8p);
      palette_.assign(
          owned_.Palette().begin(),
          owned_.Palette().begin() + std::min<int>(plan_.colours, owned_.PaletteLength()));
      work_ = &owned_;
    }
    if (work_->IsEmpty() || work_->Width() != image_.Width() ||
        work_->Height() != image_.Height()) {
      progress_.Fail(frOutOfMemory, "no memory for the converted image");
      return false;
    }
    return true;
  }

  void WriteRows(int64_t planeLine) {
    const int32_t w = image_.Width(), h = image_.Height();
    const bool rle = params_.PcxCompressed;
    // The planes of one row, each padded with zeros to the stored length.
    const int planes = plan_.kind == TKind::Bits24 ? 3 : 1;
    std::vector<uint8_t> line(static_cast<size_t>(planeLine * planes), 0);
    std::vector<uint8_t> encoded;
    encoded.reserve(line.size() * 2 + 2);
    // The low bits of a last partial byte carry no pixels: written as zero.
    const uint8_t tailMask = (w & 7) ? static_cast<uint8_t>(0xFF << (8 - (w & 7))) : 0xFF;
    const int top = std::max(plan_.colours - 1, 0);
    progress_.PercentPerStep = 100.0 / h;
    for (int32_t y = 0; y < h; ++y) {
      progress_.Report(static_cast<int>(Trunc(y * progress_.PercentPerStep)));
      if (progress_.Aborted() || out_.Failed()) return;
      const uint8_t* src = work_->Scanline(y);
      switch (plan_.kind) {
        case TKind::Bits1:
          std::memcpy(line.data(), src, static_cast<size_t>(values_));
          line[static_cast<size_t>(values_ - 1)] &= tailMask;
          break;
        case TKind::Bits4:
          std::fill(line.begin(), line.end(), 0);
          for (int32_t x = 0; x < w; ++x) {
            const auto index = static_cast<uint8_t>(std::min<int>(src[x], top));
            line[static_cast<size_t>(x / 2)] |= (x & 1) ? index : static_cast<uint8_t>(index << 4);
          }
          break;
        case TKind::Bits8:
          for (int32_t x = 0; x < w; ++x)
            line[x] = static_cast<uint8_t>(std::min<int>(src[x], top));
          break;
        case TKind::Bits24:
          // Red, green, blue planes from the blue, green, red pixels; the
          // coder takes every third byte of the row itself.
          if (rle) {
            encoded.clear();
            for (int c = 0; c < 3; ++c) EncodePcxLine(src + (2 - c), values_, 3, encoded);
            out_.Bytes(encoded);
            continue;
          }
          for (int c = 0; c < 3; ++c) {
            uint8_t* plane = line.data() + c * planeLine;
            const uint8_t* sample = src + (2 - c);
            for (int32_t x = 0; x < w; ++x) plane[x] = sample[3 * x];
          }
          break;
      }
      if (!rle) {
        out_.Bytes(line);
        continue;
      }
      encoded.clear();
      EncodePcxLine(line.data(), values_, 1, encoded);
      out_.Bytes(encoded);
    }
  }

  static constexpr TRGB kBlackEntry{};
  static constexpr TRGB kWhiteEntry = MakeRGB(255, 255, 255);

  TByteWriter out_;
  TPxBitmap& image_;
  TIOParams& params_;
  TProgressRec& progress_;
  TPlan plan_;
  int64_t values_ = 0;  // the values of one plane line
  TPxBitmap owned_;
  const TPxBitmap* work_ = nullptr;
  std::vector<TRGB> palette_;
};

}  // namespace

void WritePcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  TPcxWriter(stream, bitmap, params, progress).Write();
}

}  // namespace ardenvale
