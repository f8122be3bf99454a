/*
 * Holds the pixel storage of a bitmap and the operations that create, resize, convert, copy and
 * fill it. Allocate sets size and format, and AllocateStorage derives the row length and picks a
 * memory block, a temporary file or an attached band source. Pixel access goes through Scanline,
 * which hides the different row orders of these stores. Operations that need a new layout move the
 * old storage into a temporary bitmap, allocate again and copy or convert the rows back. The alpha
 * channel is a second px8g bitmap owned by the first; since Allocate drops it when it makes new
 * storage, such operations set it aside first and reattach it afterwards.
 */
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"

#include <unistd.h>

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

// Returns 0 when the system gives no answer; AllocateStorage then skips its comparison with
// physical memory.
int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}

// Gives the bytes per row including padding. With 10 pixels of 24 bits and 32-bit alignment, 240
// bits round up to 8 units of 4 bytes, so 32. With 5 pixels of 8 bits and an alignment of 12, the
// alignment becomes 16 and the row takes 6 bytes.
int64_t ComputeRowLen(int32_t width, int bitCount, int alignmentBits) {
  const int64_t bits = static_cast<int64_t>(width) * bitCount;
  if (alignmentBits == 32) return ((bits + 31) / 32) * 4;
  // An alignment that is not whole bytes would give rows shorter than
  // their pixels; it counts as the next multiple of 8.
  if (alignmentBits < 8) alignmentBits = 8;
  alignmentBits = (alignmentBits + 7) / 8 * 8;
  return ((bits + alignmentBits - 1) / alignmentBits) * (alignmentBits / 8);
}

TPxBitmap::TPxBitmap() = default;
TPxBitmap::~TPxBitmap() = default;

int64_t TPxBitmap::MinFileSize() const {
  // A value of zero or more set on this bitmap overrides the global threshold; a negative one
  // means not set.
  if (minFileSize_ >= 0) return minFileSize_;
  return PxGlobalSettings().EffectiveMinFileSize();
}

bool TPxBitmap::IsFileStored() const {
  return file_ != nullptr;
}

// Leaves format, row alignment, RowsFlipped and the band source as they are, so a later allocation
// can still use them.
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

// Expects size and format to be set already and works out the remaining layout fields. Returning
// false or throwing can leave those fields filled without storage behind them, which is why
// Allocate releases the image in both cases.
bool TPxBitmap::AllocateStorage() {
  if (width_ <= 0 || height_ <= 0 || format_ == pxNone) return false;
  // A platform bitmap has no 16-bit grey here, so the format actually stored may differ from the
  // one requested. Callers should read it back from the bitmap.
  if (location_ == TPxLocation::TBitmap && format_ == px16g) format_ = px8g;
  if (format_ == px8p) palette_.assign(256, TRGB{});
  bitCount_ = PixelFormatBits(format_);
  channelCount_ = PixelFormatChannels(format_);
  rowLen_ = ComputeRowLen(width_, bitCount_, rowAlignment_);
  const int64_t size = rowLen_ * height_;
  // The last guard of the memory limit: readers check it before they get here.
  if (size > PxGlobalSettings().MaxImageBytes) {
    NoteStorageLimitRefusal(std::to_string(width_) + " x " + std::to_string(height_) + " needs " +
                            std::to_string(size) + " bytes, above the memory limit of " +
                            std::to_string(PxGlobalSettings().MaxImageBytes));
    return false;
  }
  TakeStorageLimitRefusal();
  // With a band source attached, rows come from BandRow and no storage of our own is needed.
  if (band_) return true;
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
    // A platform bitmap lives in memory; one larger than the machine's
    // memory is refused. A grey one carries a grey ramp palette.
    const int64_t physical = PhysicalMemoryBytes();
    // Zero means the memory size is unknown, so the check is skipped.
    if (physical > 0 && size > physical) return false;
    if (format_ == px8g) {
      palette_.resize(256);
      for (int i = 0; i < 256; ++i) palette_[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
    return AllocateMemoryBlock(size);
  }
  const int64_t threshold = MinFileSize();
  // Above the threshold the rows go to a temporary file whatever the
  // location said before; at or below it, to memory.
  const bool useFile = size > threshold;
  location_ = useFile ? TPxLocation::File : TPxLocation::Memory;
  if (useFile) {
    try {
      file_ = std::make_unique<TPxFileBuffer>(PxGlobalSettings().TempFolder, size);
      return true;
    } catch (const EPxException&) {
      location_ = TPxLocation::Memory;
    }
  }
  // Split memory blocks would only help an address space too fragmented for
  // one block; a 64-bit process has none, so a failed block goes straight to
  // the file fallback.
  if (AllocateMemoryBlock(size)) return true;
  // The file is tried here only if it was not tried above. An image over the threshold whose file
  // could not be created has already fallen back to memory, and ends in failure if that is refused
  // too.
  if (PxGlobalSettings().UseFileWhenOutOfMemory && !useFile) {
    // Unlike the first attempt, a creation error here reaches the caller.
    file_ = std::make_unique<TPxFileBuffer>(PxGlobalSettings().TempFolder, size);
    location_ = TPxLocation::File;
    return true;
  }
  return false;
}

// The 128 spare bytes leave room to move the start up to a 64-byte boundary. An address with
// remainder 16 is moved by 48, and one already on the boundary by 0. The block keeps ownership
// while base_ points inside it, so the two must change together. A refused allocation returns
// false instead of throwing.
bool TPxBitmap::AllocateMemoryBlock(int64_t size) {
  block_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 128]);
  if (!block_) return false;
  const auto addr = reinterpret_cast<uintptr_t>(block_.get());
  base_ = block_.get() + ((64 - (addr % 64)) % 64);
  return true;
}

// Hands rows, palette and layout to the other bitmap without copying pixels, and leaves this one
// empty. The other bitmap loses its previous image and alpha channel. The alpha channel of this
// one stays behind, so callers take it out before Allocate would release it.
void TPxBitmap::MoveStorageTo(TPxBitmap& other) {
  other.ReleaseImage(true);
  other.width_ = width_;
  other.height_ = height_;
  other.format_ = format_;
  other.bitCount_ = bitCount_;
  other.channelCount_ = channelCount_;
  other.rowLen_ = rowLen_;
  other.rowAlignment_ = rowAlignment_;
  other.block_ = std::move(block_);
  other.base_ = base_;
  other.file_ = std::move(file_);
  // The band source moves too; if it stayed, the next AllocateStorage would stop at it and create
  // no storage.
  other.band_ = band_;
  band_ = nullptr;
  other.palette_ = std::move(palette_);
  other.paletteUsed_ = paletteUsed_;
  other.RowsFlipped = RowsFlipped;
  other.BlackWhiteMethod = BlackWhiteMethod;
  other.DisplayRangeLow = DisplayRangeLow;
  other.DisplayRangeHigh = DisplayRangeHigh;
  other.minFileSize_ = minFileSize_;
  base_ = nullptr;
  palette_.clear();
  width_ = height_ = 0;
  bitCount_ = channelCount_ = 0;
  rowLen_ = 0;
  // New storage starts unflipped, while the moved rows keep their flag in the other bitmap.
  // Copying through Scanline on both sides therefore preserves the visible order.
  RowsFlipped = false;
}

bool TPxBitmap::Allocate(int32_t width, int32_t height, TPxPixelFormat format) {
  // A matching request keeps the existing pixels and alpha channel, so callers cannot rely on
  // cleared or fresh storage.
  if (width == width_ && height == height_ && format == format_ && !IsEmpty()) return true;
  ReleaseImage(true);
  width_ = width;
  height_ = height;
  format_ = format;
  bool ok = false;
  try {
    ok = AllocateStorage();
  } catch (...) {
    // Without this, an exception would leave a size set with no rows behind it.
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
  // An alpha of 255 creates no channel, because a missing channel already reads as opaque.
  if (alpha < 255) FillAlpha(alpha);
  return true;
}

void TPxBitmap::MakeEmpty() {
  SetSize(0, 0);
}

uint8_t* TPxBitmap::Scanline(int32_t row) {
  return const_cast<uint8_t*>(static_cast<const TPxBitmap*>(this)->Scanline(row));
}

// Row 0 is the top of the image. Memory blocks store rows bottom up and files top down: with
// height 4, row 0 lies at offset 3 * rowLen_ in memory and at 0 in a file. RowsFlipped turns the
// index round first, so the same memory row is then found at offset 0. The row is not range
// checked; callers must keep it within 0 to height_ - 1.
const uint8_t* TPxBitmap::Scanline(int32_t row) const {
  if (RowsFlipped) row = height_ - 1 - row;
  if (band_) [[unlikely]]
    return band_->BandRow(row);
  if (file_) return file_->Data() + static_cast<int64_t>(row) * rowLen_;
  return base_ + static_cast<int64_t>(height_ - 1 - row) * rowLen_;
}

// Keeps the top left part that both sizes share. Newly gained pixels are not initialised here, and
// a zero or negative size empties the image together with its alpha channel.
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
  MoveStorageTo(old);
  auto alpha = std::move(alpha_);
  if (!Allocate(width, height, old.format_)) return;
  // Allocation has just filled the palette with default entries, so the old colours must be put
  // back.
  if (old.format_ == px8p) palette_ = old.palette_;
  const int32_t rows = std::min(height_, old.height_);
  // Rows may differ in length, so the shorter one limits the copy.
  const int64_t bytes = std::min(rowLen_, old.rowLen_);
  for (int32_t r = 0; r < rows; ++r) std::memcpy(Scanline(r), old.Scanline(r), bytes);
  if (alpha) {
    alpha->SetSize(width, height);
    alpha_ = std::move(alpha);
  }
}

void TPxBitmap::SetWidth(int32_t width) {
  SetSize(width, height_);
}
void TPxBitmap::SetHeight(int32_t height) {
  SetSize(width_, height);
}

// Rounds the alignment up to whole bytes as ComputeRowLen does, so 12 and 16 count as the same
// setting. A real change needs new storage because the distance between rows changes.
void TPxBitmap::SetRowAlignment(int bits) {
  bits = bits < 8 ? 8 : (bits + 7) / 8 * 8;
  if (bits == rowAlignment_) return;
  if (IsEmpty()) {
    rowAlignment_ = bits;
    return;
  }
  TPxBitmap old;
  MoveStorageTo(old);
  auto alpha = std::move(alpha_);
  // Set before Allocate, which computes the new row length from it.
  rowAlignment_ = bits;
  if (!Allocate(old.width_, old.height_, old.format_)) return;
  palette_ = old.palette_;
  const int64_t bytes = std::min(rowLen_, old.rowLen_);
  for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), old.Scanline(r), bytes);
  alpha_ = std::move(alpha);
}

TRGB TPxBitmap::Pixel(int32_t x, int32_t y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  const uint8_t* row = Scanline(y);
  return PixelOfRow(format_, row, x, palette_);
}

void TPxBitmap::SetPixel(int32_t x, int32_t y, uint32_t rgb24) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // An indexed pixel holds a palette position rather than a colour, so px8p images are left
  // unchanged.
  if (format_ == px8p) return;
  uint8_t* row = Scanline(y);
  WritePixelOfRow(format_, row, x, rgb24);
  // Writing white leaves the flag alone: one white pixel does not prove the whole image is white.
  if (rgb24 != 0xFFFFFF) Full = false;
}

void TPxBitmap::Fill(double value) {
  if (IsEmpty()) return;
  if (band_ && band_->BandFill(value)) return;
  // One complete row, padding included, is built once and then copied to each row.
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

// Creates the channel on first use, filled with 255 so that adding it does not change how the
// image looks. An empty image gets a channel without rows. A bitmap that is itself an alpha
// channel returns null, which prevents nesting.
TPxBitmap* TPxBitmap::AlphaChannel() {
  if (isAlphaChannel_) return nullptr;
  if (!alpha_) {
    auto a = std::make_unique<TPxBitmap>();
    a->isAlphaChannel_ = true;
    // The channel of a platform bitmap is not one itself; File sends it through the normal choice
    // between memory and file by size.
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

// Drops the channel, and with merge first blends the pixels onto the background. Blending needs a
// px24RGB image and a px8g channel of equal size; otherwise the channel is removed and the colours
// stay as they are.
void TPxBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (!alpha_ || isAlphaChannel_) return;
  if (merge && format_ == px24RGB && !IsEmpty() && alpha_->width_ == width_ &&
      alpha_->height_ == height_ && alpha_->format_ == px8g) {
    const TRGB k = ColorToRGB(background);
    const int32_t kb[3] = {k.b, k.g, k.r};
    for (int32_t y = 0; y < height_; ++y) {
      uint8_t* p = Scanline(y);
      const uint8_t* a = alpha_->Scanline(y);
      for (int32_t x = 0; x < width_; ++x, p += 3) {
        // k + floor((c - k) x a / 256): a = 255 leaves a colour above the
        // background one level short.
        const int32_t a1024 = a[x] * 1024;
        // Multiplying by 1024 and shifting by 18 equals dividing by 256. Colour 200 on background
        // 100 with alpha 128 gives 100 + 50 = 150. White on black with alpha 255 gives 254, while
        // black on white reaches 0 because the shift rounds negative values down.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>((kb[c] + (((p[c] - kb[c]) * a1024) >> 18)) & 0xFF);
      }
    }
  }
  alpha_.reset();
}

// A missing channel means opaque, so 255, but a position outside an existing channel gives 0.
uint8_t TPxBitmap::Alpha(int32_t x, int32_t y) const {
  if (!alpha_) return 255;
  if (x < 0 || y < 0 || x >= alpha_->width_ || y >= alpha_->height_) return 0;
  return alpha_->Scanline(y)[x];
}

void TPxBitmap::SetAlpha(int32_t x, int32_t y, uint8_t value) {
  // This creates the channel if there is none, even when the position then turns out to be outside
  // it.
  TPxBitmap* a = AlphaChannel();
  if (!a || x < 0 || y < 0 || x >= a->width_ || y >= a->height_) return;
  a->Scanline(y)[x] = value;
  if (value != 255) a->Full = false;
}

void TPxBitmap::FillAlpha(uint8_t value) {
  TPxBitmap* a = AlphaChannel();
  if (a) a->Fill(value);
}

// Copies pixels, palette and display settings but not the source's alpha channel. The target keeps
// its own channel, fitted to the new size. If allocation fails, that channel is put back
// unchanged.
void TPxBitmap::CopyImageFrom(const TPxBitmap& source) {
  auto alpha = std::move(alpha_);
  rowAlignment_ = source.rowAlignment_;
  if (!Allocate(source.width_, source.height_, source.format_)) {
    alpha_ = std::move(alpha);
    return;
  }
  // The flag travels with the storage, so the rows are copied as stored.
  RowsFlipped = source.RowsFlipped;
  // Files of equal size are copied as one block; other combinations go row by row because their
  // row order or length may differ.
  if (file_ && source.file_ && file_->Size() == source.file_->Size()) {
    std::memcpy(file_->Data(), source.file_->Data(), static_cast<size_t>(file_->Size()));
  } else {
    const int64_t bytes = std::min(rowLen_, source.rowLen_);
    for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), source.Scanline(r), bytes);
  }
  palette_ = source.palette_;
  paletteUsed_ = source.paletteUsed_;
  Full = source.Full;
  BlackWhiteMethod = source.BlackWhiteMethod;
  DisplayRangeLow = source.DisplayRangeLow;
  DisplayRangeHigh = source.DisplayRangeHigh;
  InputProfile = source.InputProfile;
  OutputProfile = source.OutputProfile;
  // A kept alpha channel must match the new size, or every reader of it
  // would step outside its rows.
  if (alpha && (alpha->width_ != width_ || alpha->height_ != height_)) {
    const bool grows = alpha->width_ < width_ || alpha->height_ < height_;
    const int32_t oldWidth = alpha->width_, oldHeight = alpha->height_;
    alpha->SetSize(width_, height_);
    if (grows && !alpha->IsEmpty()) {
      // The uncovered area is opaque rather than undefined.
      for (int32_t y = 0; y < height_; ++y) {
        uint8_t* row = alpha->Scanline(y);
        // Growing from 4 x 4 to 6 x 6 fills columns 4 and 5 in rows 0 to 3, and the whole of rows
        // 4 and 5.
        const int32_t from = y < oldHeight ? oldWidth : 0;
        if (from < width_) std::memset(row + from, 255, static_cast<size_t>(width_ - from));
      }
    }
  }
  alpha_ = std::move(alpha);
}

void TPxBitmap::AssignImage(const TPxBitmap& source) {
  if (&source == this || source.IsEmpty()) return;
  CopyImageFrom(source);
}

// Unlike AssignImage, this also makes the alpha channel match the source, removing it when the
// source has none, and it accepts an empty source, from which only the settings are taken.
void TPxBitmap::Assign(const TPxBitmap& source) {
  if (&source == this) return;
  if (source.IsEmpty()) {
    ReleaseImage(false);
    format_ = source.format_;
    rowAlignment_ = source.rowAlignment_;
    RowsFlipped = source.RowsFlipped;
    Full = source.Full;
    paletteUsed_ = source.paletteUsed_;
    BlackWhiteMethod = source.BlackWhiteMethod;
    DisplayRangeLow = source.DisplayRangeLow;
    DisplayRangeHigh = source.DisplayRangeHigh;
    InputProfile = source.InputProfile;
    OutputProfile = source.OutputProfile;
  } else {
    CopyImageFrom(source);
  }
  // An alpha channel must not receive one of its own.
  if (isAlphaChannel_) return;
  if (!source.alpha_) {
    alpha_.reset();
    return;
  }
  if (!alpha_) {
    alpha_ = std::make_unique<TPxBitmap>();
    alpha_->isAlphaChannel_ = true;
    alpha_->minFileSize_ = minFileSize_;
  }
  alpha_->CopyImageFrom(*source.alpha_);
}

TIOParams& TPxBitmap::EnsureParams() {
  if (!params_) params_ = std::make_unique<TIOParams>(this, true);
  return *params_;
}

// On an empty image this just records the format for a later allocation. An invalid format
// discards the image and its alpha channel.
void TPxBitmap::SetPixelFormat(TPxPixelFormat format) {
  if (format == format_) return;
  if (IsEmpty()) {
    format_ = format;
    return;
  }
  if (format == pxNone || format >= kPixelFormatCount) {
    ReleaseImage(true);
    format_ = pxNone;
    return;
  }
  ConvertTo(format);
}

void TPxBitmap::ConvertTo(TPxPixelFormat target) {
  TPxBitmap scratch;
  MoveStorageTo(scratch);
  auto alpha = std::move(alpha_);
  // Equal ends mean that no display range is set.
  const bool stretched = target == px24RGB &&
                         (scratch.format_ == px8g || scratch.format_ == px16g) &&
                         DisplayRangeLow != DisplayRangeHigh;
  if (!Allocate(scratch.width_, scratch.height_, target)) {
    // Keep the image as it was rather than lose it.
    scratch.MoveStorageTo(*this);
    alpha_ = std::move(alpha);
    return;
  }
  ConvertBitmapPixels(scratch, *this);
  // The range described the grey values, which the image no longer has; other conversions keep it.
  if (stretched) DisplayRangeLow = DisplayRangeHigh = 0.0;
  alpha_ = std::move(alpha);
}

}  // namespace ardenvale
