// PCX reader: every plane layout of the format's versions, run-length coded
// or raw.

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "imaging/core/arith.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

using namespace pcx_detail;

namespace {

// How the plane lines of a row make pixels.
enum class TLayout {
  Unsupported,
  Bilevel,  // one plane of 1 bit in black and white: the buffer takes the bits
  Indexed,  // one plane of 1, 2, 4 or 8 bits, or 2 to 4 planes of 1 bit
  Rgb,      // three planes of 8 bits: red, green, blue
  Rgba,     // four planes of 8 bits: red, green, blue, alpha
};

constexpr TRGB kBlack{};
constexpr TRGB kWhite = MakeRGB(255, 255, 255);

// The one look-up of a palette entry with an index taken from the file.
TRGB PaletteColour(const std::vector<TRGB>& palette, uint32_t index) {
  return index < palette.size() ? palette[index] : TRGB{};
}

TLayout LayoutOf(const TPcxHeader& h) {
  const int bits = h.bitsPerPixel, planes = h.planes;
  if (bits == 1 && planes >= 1 && planes <= 4)
    return planes == 1 ? TLayout::Bilevel : TLayout::Indexed;
  if (planes == 1 && (bits == 2 || bits == 4 || bits == 8)) return TLayout::Indexed;
  if (bits == 8 && planes == 3) return TLayout::Rgb;
  if (bits == 8 && planes == 4) return TLayout::Rgba;
  return TLayout::Unsupported;
}

// Bits of a palette index in the indexed layouts.
int IndexBits(const TPcxHeader& h) {
  return h.planes > 1 ? h.planes : h.bitsPerPixel;
}

// Decodes plane lines one after the other from the image's encoded data. A
// run may go on past the end of a line: the rest is kept for the next one.
class TLineDecoder {
 public:
  TLineDecoder(const std::vector<uint8_t>& data, bool rle) : data_(data), rle_(rle) {}

  // Fills Line[0, N) and returns how many bytes the data gave; the rest of
  // the line keeps what it held.
  int64_t Decode(uint8_t* line, int64_t n) {
    const auto size = static_cast<int64_t>(data_.size());
    if (!rle_) {
      const int64_t take = std::min(n, size - pos_);
      if (take > 0) std::memcpy(line, data_.data() + pos_, static_cast<size_t>(take));
      pos_ += std::max<int64_t>(take, 0);
      return std::max<int64_t>(take, 0);
    }
    int64_t i = 0;
    if (pending_ > 0) {
      const int64_t take = std::min(pending_, n);
      std::memset(line, pendingValue_, static_cast<size_t>(take));
      pending_ -= take;
      i = take;
    }
    while (i < n && pos_ < size) {
      const uint8_t d = data_[static_cast<size_t>(pos_++)];
      if (d < kRunFlag) {
        line[i++] = d;
        continue;
      }
      if (pos_ >= size) break;  // a run whose value is missing
      const uint8_t value = data_[static_cast<size_t>(pos_++)];
      const int64_t count = d & kRunCountMask;
      const int64_t take = std::min(count, n - i);
      std::memset(line + i, value, static_cast<size_t>(take));
      i += take;
      if (take < count) {
        pending_ = count - take;
        pendingValue_ = value;
      }
    }
    return i;
  }

 private:
  const std::vector<uint8_t>& data_;
  bool rle_;
  int64_t pos_ = 0;
  int64_t pending_ = 0;
  uint8_t pendingValue_ = 0;
};

class TPcxReader {
 public:
  TPcxReader(TByteReader& in, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             int64_t budget, std::unique_ptr<TPxMask>* alphaMask)
      : in_(in),
        bitmap_(bitmap),
        params_(params),
        progress_(progress),
        budget_(budget),
        alphaMask_(alphaMask) {}

  void Read(bool paramsOnly) {
    if (budget_ < kHeaderSize)
      return progress_.Fail(
          frTruncated, "the 128-byte header is cut short at " + std::to_string(budget_) + " bytes");
    uint8_t raw[kHeaderSize];
    in_.Bytes(raw, kHeaderSize);
    h_ = TPcxHeader::Parse(raw);
    if (h_.manufacturer != kManufacturer)
      return progress_.Fail(frCorrupt,
                            "manufacturer byte " + std::to_string(h_.manufacturer) + " is not 10");
    if (h_.bitsPerPixel > 8)
      return progress_.Fail(frUnsupported,
                            std::to_string(h_.bitsPerPixel) + " bits per pixel are not supported");
    if (h_.encoding != kEncodingRaw && h_.encoding != kEncodingRle)
      return progress_.Fail(frUnsupported,
                            "encoding " + std::to_string(h_.encoding) + " is not supported");
    if (h_.xMax < h_.xMin || h_.yMax < h_.yMin)
      return progress_.Fail(frCorrupt, "the window " + std::to_string(h_.xMin) + ".." +
                                           std::to_string(h_.xMax) + " x " +
                                           std::to_string(h_.yMin) + ".." +
                                           std::to_string(h_.yMax) + " holds no pixels");
    width_ = int32_t{h_.xMax} - h_.xMin + 1;
    height_ = int32_t{h_.yMax} - h_.yMin + 1;
    layout_ = LayoutOf(h_);
    SetParams();
    if (layout_ == TLayout::Unsupported)
      return progress_.Fail(frUnsupported, std::to_string(h_.planes) + " planes of " +
                                               std::to_string(h_.bitsPerPixel) +
                                               " bits are not supported");
    if (!CheckPlaneLine() || !ReadPalette()) return;
    if (paramsOnly) return;
    if (!CheckSizes()) return;
    Decode();
  }

 private:
  void SetParams() {
    const auto& g = PxGlobalSettings();
    params_.SetImageCount(1);
    if (h_.dpiX == 0 || h_.dpiY == 0) {
      params_.SetDpiX(g.DefaultDpiX);
      params_.SetDpiY(g.DefaultDpiY);
    } else {
      params_.SetDpiX(h_.dpiX);
      params_.SetDpiY(h_.dpiY);
    }
    params_.Width = params_.OriginalWidth = width_;
    params_.Height = params_.OriginalHeight = height_;
    params_.PcxVersion = h_.version;
    params_.BitsPerSample = h_.bitsPerPixel;
    params_.SamplesPerPixel = h_.planes;
    // Planes of one bit each are one palette index per pixel.
    if (h_.bitsPerPixel == 1 && h_.planes > 1) {
      params_.BitsPerSample = h_.planes;
      params_.SamplesPerPixel = 1;
    }
    params_.ColorMap.clear();
  }

  // The header palette, or for 8 bits the 256 entries at the end of the
  // image's data; fixes where the encoded data end.
  bool ReadPalette() {
    dataEnd_ = budget_;
    if (layout_ != TLayout::Indexed && layout_ != TLayout::Bilevel) return true;
    if (h_.bitsPerPixel == 8) {
      if (budget_ - kHeaderSize < kVgaPaletteSize) {
        progress_.Fail(frTruncated, "the 256-colour palette is missing: the image has " +
                                        std::to_string(budget_ - kHeaderSize) +
                                        " bytes after its header");
        return false;
      }
      uint8_t rgb[kVgaPaletteSize];
      in_.Seek(budget_ - kVgaPaletteSize);
      in_.Bytes(rgb, kVgaPaletteSize);
      palette_ = PaletteFromRgb(rgb, kVgaPaletteEntries);
      dataEnd_ = budget_ - kVgaPaletteSize;
      // The marker byte before the palette is no image data.
      uint8_t marker = 0;
      if (dataEnd_ > kHeaderSize && in_.Seek(dataEnd_ - 1) && in_.Peek(&marker, 1) &&
          marker == kVgaPaletteMarker)
        --dataEnd_;
      else
        progress_.Warn(frCorrupt, "the 256-colour palette has no 0x0C marker");
      in_.Seek(kHeaderSize);
    } else {
      palette_ = PaletteFromRgb(h_.palette, 1 << IndexBits(h_));
    }
    params_.ColorMap = palette_;
    if (layout_ == TLayout::Bilevel) {
      // The buffer's own convention is 0 black, 1 white. A palette of two
      // black entries is a file that gives no colours; other colour pairs
      // are decoded through the palette.
      const TRGB c0 = palette_[0], c1 = palette_[1];
      if (c0 == kBlack && (c1 == kWhite || c1 == kBlack)) {
        invertBits_ = false;
      } else if (c0 == kWhite && c1 == kBlack) {
        invertBits_ = true;
      } else {
        layout_ = TLayout::Indexed;
      }
    }
    return true;
  }

  bool CheckPlaneLine() {
    pixelBytes_ = (int64_t{width_} * h_.bitsPerPixel + 7) / 8;
    if (h_.bytesPerLine >= pixelBytes_) return true;
    progress_.Fail(frCorrupt, std::to_string(h_.bytesPerLine) +
                                  " bytes per plane line cannot hold " + std::to_string(width_) +
                                  " pixels of " + std::to_string(h_.bitsPerPixel) + " bits");
    return false;
  }

  bool CheckSizes() {
    const int64_t planeLine = h_.bytesPerLine;
    if (int64_t{width_} * height_ > PxGlobalSettings().MaxPixels) {
      progress_.Fail(frTooLarge, std::to_string(width_) + " x " + std::to_string(height_) +
                                     " exceeds the pixel limit");
      return false;
    }
    // The decoded bytes up to the last pixel byte of the last plane line,
    // against the most the data can give: raw data one for one, runs at most
    // 63 bytes for two.
    const int64_t needed =
        planeLine * h_.planes * (height_ - 1) + planeLine * (h_.planes - 1) + pixelBytes_;
    const int64_t dataBytes = dataEnd_ - kHeaderSize;
    const int64_t most = h_.encoding == kEncodingRle ? dataBytes * 32 : dataBytes;
    if (needed > most) {
      progress_.Fail(frTruncated, std::to_string(dataBytes) + " bytes of pixel data cannot fill " +
                                      std::to_string(width_) + " x " + std::to_string(height_));
      return false;
    }
    return true;
  }

  void Decode() {
    in_.Seek(kHeaderSize);
    const std::vector<uint8_t> data = in_.Vector(dataEnd_ - kHeaderSize);
    if (in_.Failed()) return progress_.Fail(frTruncated, "the pixel data cannot be read");
    const TPxPixelFormat format = layout_ == TLayout::Bilevel ? px1g : px24RGB;
    if (!bitmap_.Allocate(width_, height_, format))
      return progress_.Fail(frOutOfMemory, "no memory for " + std::to_string(width_) + " x " +
                                               std::to_string(height_) + " pixels");
    if (layout_ == TLayout::Rgba) {
      alpha_ = std::make_unique<TPxMask>(width_, height_, 8);
    }

    const int64_t planeLine = h_.bytesPerLine;
    std::vector<uint8_t> line(static_cast<size_t>(planeLine * h_.planes), 0);
    TLineDecoder decoder(data, h_.encoding == kEncodingRle);
    progress_.PercentPerStep = 100.0 / height_;
    int lastPercent = -1;
    int32_t y = 0;
    for (; y < height_; ++y) {
      const int percent = static_cast<int>(Trunc(y * progress_.PercentPerStep));
      if (percent != lastPercent) {
        lastPercent = percent;
        progress_.Report(percent);
      }
      if (progress_.Aborted()) break;
      bool complete = true;
      for (int k = 0; k < h_.planes; ++k)
        complete =
            decoder.Decode(line.data() + k * planeLine, planeLine) >= pixelBytes_ && complete;
      if (!complete) {
        progress_.Fail(frTruncated, "row " + std::to_string(y + 1) + " of " +
                                        std::to_string(height_) + ": data ends");
        break;
      }
      StoreRow(y, line.data());
    }
    // Rows the data did not reach stay black rather than keeping old memory.
    for (int32_t r = y; r < height_; ++r)
      std::memset(bitmap_.Scanline(r), 0, static_cast<size_t>(bitmap_.RowLen()));
    if (alpha_ && alphaMask_ && !progress_.Aborted() && !AllOpaque())
      *alphaMask_ = std::move(alpha_);
  }

  void StoreRow(int32_t y, const uint8_t* line) {
    uint8_t* row = bitmap_.Scanline(y);
    const int64_t planeLine = h_.bytesPerLine;
    switch (layout_) {
      case TLayout::Bilevel: {
        std::memset(row, 0, static_cast<size_t>(bitmap_.RowLen()));
        std::memcpy(row, line, static_cast<size_t>(pixelBytes_));
        if (invertBits_)
          for (int64_t i = 0; i < pixelBytes_; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        break;
      }
      case TLayout::Indexed:
        for (int32_t x = 0; x < width_; ++x) {
          const TRGB c = PaletteColour(palette_, IndexAt(line, x, planeLine));
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
        }
        break;
      case TLayout::Rgb:
      case TLayout::Rgba: {
        const uint8_t* red = line;
        const uint8_t* green = line + planeLine;
        const uint8_t* blue = line + 2 * planeLine;
        for (int32_t x = 0; x < width_; ++x) {
          row[3 * x] = blue[x];
          row[3 * x + 1] = green[x];
          row[3 * x + 2] = red[x];
        }
        if (alpha_) std::memcpy(alpha_->Row(y), line + 3 * planeLine, static_cast<size_t>(width_));
        break;
      }
      case TLayout::Unsupported:
        break;
    }
  }

  // The palette index of pixel X: packed pixels most significant bits first,
  // or bit X of every plane, plane k giving 2^k.
  uint32_t IndexAt(const uint8_t* line, int32_t x, int64_t planeLine) const {
    if (h_.planes > 1) {
      uint32_t index = 0;
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      for (int k = 0; k < h_.planes; ++k)
        if (line[k * planeLine + (x >> 3)] & bit) index |= 1u << k;
      return index;
    }
    switch (h_.bitsPerPixel) {
      case 8:
        return line[x];
      case 4:
        return (line[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
      case 2:
        return (line[x >> 2] >> (6 - 2 * (x & 3))) & 0x03;
      default:
        return (line[x >> 3] >> (7 - (x & 7))) & 0x01;
    }
  }

  bool AllOpaque() const {
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* a = alpha_->Row(y);
      for (int32_t x = 0; x < width_; ++x)
        if (a[x] != 255) return false;
    }
    return true;
  }

  TByteReader& in_;
  TPxBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;
  int64_t budget_;
  std::unique_ptr<TPxMask>* alphaMask_;
  TPcxHeader h_;
  TLayout layout_ = TLayout::Unsupported;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int64_t pixelBytes_ = 0;
  int64_t dataEnd_ = 0;
  bool invertBits_ = false;
  std::vector<TRGB> palette_;
  std::unique_ptr<TPxMask> alpha_;
};

}  // namespace

void ReadPcx(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress, int64_t byteBudget, std::unique_ptr<TPxMask>* alphaMask) {
  TByteReader in(stream);
  const int64_t budget = byteBudget > 0 ? std::min(byteBudget, in.Size()) : in.Size();
  TPcxReader(in, bitmap, params, progress, budget, alphaMask).Read(paramsOnly);
}

}  // namespace ardenvale
