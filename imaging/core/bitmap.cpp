#include "imaging/core/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/core/arith.h"
#include "imaging/core/file_buffer.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {

int64_t ComputeRowLen(int32_t width, int bitCount, int alignmentBits) {
  const int64_t bits = static_cast<int64_t>(width) * bitCount;
  if (alignmentBits == 32) return ((bits + 31) / 32) * 4;
  if (alignmentBits < 8) alignmentBits = 8;
  return ((bits + alignmentBits - 1) / alignmentBits) * (alignmentBits / 8);
}

TPxBitmap::TPxBitmap() = default;
TPxBitmap::~TPxBitmap() = default;

int64_t TPxBitmap::MinFileSize() const {
  if (minFileSize_ >= 0) return minFileSize_;
  return PxGlobalSettings().EffectiveMinFileSize();
}

bool TPxBitmap::IsFileStored() const { return file_ != nullptr; }

void TPxBitmap::ReleaseImage(bool includingAlpha) {
  block_.reset();
  base_ = nullptr;
  file_.reset();
  palette_.clear();
  width_ = height_ = 0;
  bitCount_ = channelCount_ = 0;
  rowLen_ = 0;
  if (includingAlpha) alpha_.reset();
}

bool TPxBitmap::AllocateStorage() {
  if (width_ <= 0 || height_ <= 0 || format_ == pxNone) return false;
  if (format_ == px8p) palette_.assign(256, TRGB{});
  bitCount_ = PixelFormatBits(format_);
  channelCount_ = PixelFormatChannels(format_);
  rowLen_ = ComputeRowLen(width_, bitCount_, rowAlignment_);
  const int64_t size = rowLen_ * height_;
  if (location_ == TPxLocation::TBitmap) {
    switch (format_) {
      case px32f:
        throw EPxException("px32f pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case pxCMYK:
        throw EPxException("pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case pxRGB48:
        throw EPxException("pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case pxCIELab:
        throw EPxException("pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap");
      default:
        break;
    }
  }
  const int64_t threshold = MinFileSize();
  bool useFile = location_ == TPxLocation::File && size > threshold;
  if (location_ == TPxLocation::Memory && size > threshold) useFile = true;
  if (location_ != TPxLocation::TBitmap)
    location_ = useFile ? TPxLocation::File : TPxLocation::Memory;
  if (useFile) {
    try {
      file_ = std::make_unique<TPxFileBuffer>(PxGlobalSettings().TempFolder, size);
      return true;
    } catch (const EPxException&) {
      location_ = TPxLocation::Memory;
    }
  }
  block_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 128]);
  if (!block_) {
    if (PxGlobalSettings().UseFileWhenOutOfMemory) {
      try {
        file_ = std::make_unique<TPxFileBuffer>(PxGlobalSettings().TempFolder, size);
        location_ = TPxLocation::File;
        return true;
      } catch (const EPxException&) {
      }
    }
    return false;
  }
  const auto addr = reinterpret_cast<uintptr_t>(block_.get());
  base_ = block_.get() + ((64 - (addr % 64)) % 64);
  return true;
}

bool TPxBitmap::Allocate(int32_t width, int32_t height, TPxPixelFormat format) {
  if (width == width_ && height == height_ && format == format_ && !IsEmpty()) return true;
  ReleaseImage(true);
  width_ = width;
  height_ = height;
  format_ = format;
  bool ok = false;
  try {
    ok = AllocateStorage();
  } catch (...) {
    ReleaseImage(true);
    throw;
  }
  if (!ok) {
    ReleaseImage(true);
    return false;
  }
  return true;
}

bool TPxBitmap::Allocate(int32_t width, int32_t height, TColor colour, uint8_t alpha) {
  if (!Allocate(width, height, px24RGB)) return false;
  Fill(static_cast<double>(colour));
  if (alpha < 255) FillAlpha(alpha);
  return true;
}

void TPxBitmap::MakeEmpty() { SetSize(0, 0); }

uint8_t* TPxBitmap::Scanline(int32_t row) {
  return const_cast<uint8_t*>(static_cast<const TPxBitmap*>(this)->Scanline(row));
}

const uint8_t* TPxBitmap::Scanline(int32_t row) const {
  if (RowsFlipped) row = height_ - 1 - row;
  if (file_) return file_->Data() + static_cast<int64_t>(row) * rowLen_;
  return base_ + static_cast<int64_t>(height_ - 1 - row) * rowLen_;
}

void TPxBitmap::SetSize(int32_t width, int32_t height) {
  if (width == width_ && height == height_) return;
  if (width <= 0 || height <= 0 || format_ == pxNone) {
    ReleaseImage(true);
    return;
  }
  if (IsEmpty()) {
    Allocate(width, height, format_);
    return;
  }
  TPxBitmap old;
  old.width_ = width_;
  old.height_ = height_;
  old.format_ = format_;
  old.bitCount_ = bitCount_;
  old.channelCount_ = channelCount_;
  old.rowLen_ = rowLen_;
  old.rowAlignment_ = rowAlignment_;
  old.block_ = std::move(block_);
  old.base_ = base_;
  old.file_ = std::move(file_);
  old.palette_ = palette_;
  old.RowsFlipped = RowsFlipped;
  auto alpha = std::move(alpha_);
  const auto palette = palette_;
  ReleaseImage(true);
  RowsFlipped = false;
  if (!Allocate(width, height, old.format_)) return;
  if (old.format_ == px8p) palette_ = palette;
  const int32_t rows = std::min(height_, old.height_);
  const int64_t bytes = std::min(rowLen_, old.rowLen_);
  for (int32_t r = 0; r < rows; ++r) std::memcpy(Scanline(r), old.Scanline(r), bytes);
  if (alpha) {
    alpha->SetSize(width, height);
    alpha_ = std::move(alpha);
  }
}

void TPxBitmap::SetWidth(int32_t width) { SetSize(width, height_); }
void TPxBitmap::SetHeight(int32_t height) { SetSize(width_, height); }

void TPxBitmap::SetRowAlignment(int bits) {
  if (bits == rowAlignment_) return;
  if (IsEmpty()) {
    rowAlignment_ = bits;
    return;
  }
  TPxBitmap copy;
  copy.Assign(*this);
  auto alpha = std::move(alpha_);
  const auto palette = palette_;
  const int32_t w = width_, h = height_;
  const TPxPixelFormat f = format_;
  ReleaseImage(true);
  rowAlignment_ = bits;
  if (!Allocate(w, h, f)) return;
  palette_ = palette;
  const int64_t bytes = std::min(rowLen_, copy.rowLen_);
  for (int32_t r = 0; r < h; ++r) std::memcpy(Scanline(r), copy.Scanline(r), bytes);
  alpha_ = std::move(alpha);
}

TRGB TPxBitmap::Pixel(int32_t x, int32_t y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  const uint8_t* row = Scanline(y);
  return PixelOfRow(format_, row, x, palette_);
}

void TPxBitmap::SetPixel(int32_t x, int32_t y, uint32_t rgb24) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (format_ == px8p) return;
  uint8_t* row = Scanline(y);
  WritePixelOfRow(format_, row, x, rgb24);
  if (rgb24 != 0xFFFFFF) Full = false;
}

void TPxBitmap::Fill(double value) {
  if (IsEmpty()) return;
  std::vector<uint8_t> pattern(static_cast<size_t>(rowLen_));
  const bool full = FillRowPattern(format_, pattern.data(), width_, rowLen_, value);
  for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), pattern.data(), pattern.size());
  Full = full;
}

std::optional<TRGB> TPxBitmap::PaletteEntry(int index) const {
  if (index < 0 || index >= PaletteLength()) return std::nullopt;
  return palette_[static_cast<size_t>(index)];
}

void TPxBitmap::SetPaletteEntry(int index, TRGB colour) {
  if (index < 0 || index >= PaletteLength()) return;
  palette_[static_cast<size_t>(index)] = colour;
}

void TPxBitmap::CopyPaletteTo(TPxBitmap& other) const {
  other.palette_ = palette_;
  other.paletteUsed_ = paletteUsed_;
}

TPxBitmap* TPxBitmap::AlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  if (!alpha_) {
    auto a = std::make_unique<TPxBitmap>();
    a->isAlphaChannel_ = true;
    a->location_ = location_ == TPxLocation::TBitmap ? TPxLocation::File : location_;
    a->minFileSize_ = minFileSize_;
    if (!IsEmpty() && a->Allocate(width_, height_, px8g)) a->Fill(255);
    a->Full = true;
    alpha_ = std::move(a);
  }
  return alpha_.get();
}

void TPxBitmap::SetAlphaChannel(std::unique_ptr<TPxBitmap> channel) {
  if (isAlphaChannel_) return;
  if (channel) channel->isAlphaChannel_ = true;
  alpha_ = std::move(channel);
}

void TPxBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (!alpha_ || isAlphaChannel_) return;
  if (merge && format_ == px24RGB && !IsEmpty()) {
    const TRGB k = ColorToRGB(background);
    for (int32_t y = 0; y < height_; ++y) {
      uint8_t* row = Scanline(y);
      const uint8_t* a = alpha_->Scanline(y);
      for (int32_t x = 0; x < width_; ++x) {
        const int32_t a1024 = a[x] * 1024;
        uint8_t* p = row + 3 * x;
        const uint8_t kb[3] = {k.b, k.g, k.r};
        for (int c = 0; c < 3; ++c) {
          // k + floor((c - k) * a / 256), kept to 8 bits
          const int32_t d = (p[c] - kb[c]) * a1024;
          p[c] = static_cast<uint8_t>((kb[c] + (d >> 18)) & 0xFF);
        }
      }
    }
  }
  alpha_.reset();
}

uint8_t TPxBitmap::Alpha(int32_t x, int32_t y) const {
  if (!alpha_) return 255;
  if (x < 0 || y < 0 || x >= alpha_->width_ || y >= alpha_->height_) return 0;
  return alpha_->Scanline(y)[x];
}

void TPxBitmap::SetAlpha(int32_t x, int32_t y, uint8_t value) {
  TPxBitmap* a = AlphaChannel();
  if (!a || x < 0 || y < 0 || x >= a->width_ || y >= a->height_) return;
  a->Scanline(y)[x] = value;
  if (value != 255) a->Full = false;
}

void TPxBitmap::FillAlpha(uint8_t value) {
  TPxBitmap* a = AlphaChannel();
  if (a) a->Fill(value);
}

void TPxBitmap::AssignImage(const TPxBitmap& source) {
  if (&source == this || source.IsEmpty()) return;
  rowAlignment_ = source.rowAlignment_;
  auto alpha = std::move(alpha_);
  if (!Allocate(source.width_, source.height_, source.format_)) {
    alpha_ = std::move(alpha);
    return;
  }
  alpha_ = std::move(alpha);
  const int64_t bytes = std::min(rowLen_, source.rowLen_);
  for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), source.Scanline(r), bytes);
  palette_ = source.palette_;
  paletteUsed_ = source.paletteUsed_;
  Full = source.Full;
  BlackWhiteMethod = source.BlackWhiteMethod;
  DisplayRangeLow = source.DisplayRangeLow;
  DisplayRangeHigh = source.DisplayRangeHigh;
  InputProfile = source.InputProfile;
  OutputProfile = source.OutputProfile;
}

void TPxBitmap::Assign(const TPxBitmap& source) {
  if (&source == this) return;
  if (source.IsEmpty()) {
    ReleaseImage(true);
    format_ = source.format_;
  } else {
    AssignImage(source);
  }
  RowsFlipped = false;
  if (isAlphaChannel_) return;
  if (source.alpha_) {
    if (!alpha_) {
      alpha_ = std::make_unique<TPxBitmap>();
      alpha_->isAlphaChannel_ = true;
    }
    alpha_->AssignImage(*source.alpha_);
    alpha_->Full = source.alpha_->Full;
  } else {
    alpha_.reset();
  }
}

TIOParams& TPxBitmap::EnsureParams() {
  if (!params_) params_ = std::make_unique<TIOParams>();
  return *params_;
}

void TPxBitmap::SetPixelFormat(TPxPixelFormat format) {
  if (format == format_) return;
  if (IsEmpty()) {
    format_ = format;
    return;
  }
  ConvertTo(format);
}

void TPxBitmap::ConvertTo(TPxPixelFormat target) {
  TPxBitmap scratch;
  scratch.Assign(*this);
  scratch.alpha_.reset();
  auto alpha = std::move(alpha_);
  const int32_t w = width_, h = height_;
  ReleaseImage(true);
  if (!Allocate(w, h, target)) return;
  ConvertBitmapPixels(scratch, *this);
  alpha_ = std::move(alpha);
}

}  // namespace ardenvale
