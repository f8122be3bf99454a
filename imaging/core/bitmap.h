#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale {

class TIOParams;
class TPxFileBuffer;

enum class TPxLocation : uint8_t { Memory = 0, File = 1, TBitmap = 2 };

// Rows kept by someone else: a bitmap given a band stores no pixels of its
// own and asks the band for every row. The band of a streamed conversion
// holds only the few rows in flight, so it serves rows in order and hands
// out a scratch row (and notes the fault) for any other request.
class TPxRowBand {
 public:
  virtual ~TPxRowBand() = default;
  virtual uint8_t* BandRow(int32_t row) = 0;
  // Fill of the whole bitmap; true when the band took care of it.
  virtual bool BandFill(double /*value*/) { return false; }
};

// The raster image. Rows are reached only through Scanline (row 0 = top); no
// caller may assume a layout, because the rows may live bottom-up in memory
// or top-down in a temporary file.
class TPxBitmap {
 public:
  TPxBitmap();
  ~TPxBitmap();
  TPxBitmap(const TPxBitmap&) = delete;
  TPxBitmap& operator=(const TPxBitmap&) = delete;

  // --- size and format
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TPxPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels; nothing when the format is unchanged or the image is empty.
  void SetPixelFormat(TPxPixelFormat format);
  int BitCount() const { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int64_t RowLen() const { return rowLen_; }
  int RowAlignment() const { return rowAlignment_; }
  // Re-lays the rows of an allocated image, keeping content and alpha.
  void SetRowAlignment(int bits);
  // Canvas setters: keep the top-left content, new area undefined.
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetSize(int32_t width, int32_t height);

  TPxLocation Location() const { return location_; }
  void SetLocation(TPxLocation location) { location_ = location; }
  // Threshold for file storage in bytes; -1 takes the global setting.
  int64_t MinFileSize() const;
  void SetMinFileSize(int64_t bytes) { minFileSize_ = bytes; }
  int AllocationMode = 2;

  // --- storage
  bool Allocate(int32_t width, int32_t height, TPxPixelFormat format);
  // px24RGB filled with Colour; an alpha channel filled with Alpha when Alpha < 255.
  bool Allocate(int32_t width, int32_t height, TColor colour, uint8_t alpha = 255);
  void ReleaseImage(bool includingAlpha = true);
  void MakeEmpty();
  bool IsEmpty() const { return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0; }
  // Where the rows live right now (after allocation decided).
  bool IsFileStored() const;
  // Rows of the next allocations come from Band (not owned; null: own
  // storage again). Set it while the bitmap is empty.
  void SetRowBand(TPxRowBand* band) { band_ = band; }
  TPxRowBand* RowBand() const { return band_; }

  uint8_t* Scanline(int32_t row);
  const uint8_t* Scanline(int32_t row) const;
  uint8_t* PixelAddress(int32_t row, int32_t column) {
    return Scanline(row) + static_cast<int64_t>(column) * (bitCount_ / 8);
  }
  // File storage keeps a locked row cached for writing; memory storage needs nothing.
  uint8_t* LockRow(int32_t row) { return Scanline(row); }
  void ReleaseRow(int32_t) {}

  // --- pixels
  TRGB Pixel(int32_t x, int32_t y) const;
  // Rgb24: red in bits 16..23, green 8..15, blue 0..7.
  void SetPixel(int32_t x, int32_t y, uint32_t rgb24);
  void SetPixel(int32_t x, int32_t y, TRGB c) { SetPixel(x, y, RGBToRGB24(c)); }
  void Fill(double value);

  // --- palette
  std::vector<TRGB>& Palette() { return palette_; }
  const std::vector<TRGB>& Palette() const { return palette_; }
  int PaletteLength() const { return static_cast<int>(palette_.size()); }
  std::optional<TRGB> PaletteEntry(int index) const;
  void SetPaletteEntry(int index, TRGB colour);
  int PaletteUsed() const { return paletteUsed_; }
  void SetPaletteUsed(int used) { paletteUsed_ = used; }
  void CopyPaletteTo(TPxBitmap& other) const;

  // --- alpha channel (px8g, 255 = opaque)
  // Creates the channel (filled with 255) when missing; null for an alpha channel itself.
  TPxBitmap* AlphaChannel();
  // The channel or null; never creates.
  TPxBitmap* AlphaChannelIfAny() const { return alpha_.get(); }
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  bool IsAlphaChannel() const { return isAlphaChannel_; }
  void RemoveAlphaChannel(bool merge = false, TColor background = 0);
  uint8_t Alpha(int32_t x, int32_t y) const;
  void SetAlpha(int32_t x, int32_t y, uint8_t value);
  void FillAlpha(uint8_t value);
  // Takes over Channel as the alpha channel (it must be px8g of the same size).
  void SetAlphaChannel(std::unique_ptr<TPxBitmap> channel);

  // --- copying
  void Assign(const TPxBitmap& source);
  void AssignImage(const TPxBitmap& source);

  // --- flags
  bool Full = false;
  int BlackWhiteMethod = 1;  // 0 ordered dither, 1 threshold
  double DisplayRangeLow = 0.0;
  double DisplayRangeHigh = 0.0;
  bool RowsFlipped = false;

  // Parameters that travel with the bitmap (optional).
  TIOParams* Params() const { return params_.get(); }
  TIOParams& EnsureParams();

  // Colour profiles copied along with the pixels (raw ICC data).
  std::vector<uint8_t> InputProfile;
  std::vector<uint8_t> OutputProfile;

 private:
  friend class TPxBitmapAccess;
  bool AllocateStorage();
  bool AllocateMemoryBlock(int64_t size);
  // Hands the pixels, palette and layout to Other and leaves this empty
  // (alpha channel untouched).
  void MoveStorageTo(TPxBitmap& other);
  // Pixels, palette, flags and profiles of Source; the alpha channel stays
  // (resized to the new size when it differs).
  void CopyImageFrom(const TPxBitmap& source);
  void ConvertTo(TPxPixelFormat target);

  int32_t width_ = 0;
  int32_t height_ = 0;
  TPxPixelFormat format_ = pxNone;
  int bitCount_ = 0;
  int channelCount_ = 0;
  int64_t rowLen_ = 0;
  int rowAlignment_ = 32;
  TPxLocation location_ = TPxLocation::File;
  int64_t minFileSize_ = -1;
  int paletteUsed_ = 256;
  bool isAlphaChannel_ = false;

  // Memory storage: one block, rows bottom-up, start aligned to 64 bytes.
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* base_ = nullptr;
  // File storage.
  std::unique_ptr<TPxFileBuffer> file_;
  TPxRowBand* band_ = nullptr;

  std::vector<TRGB> palette_;
  std::unique_ptr<TPxBitmap> alpha_;
  std::unique_ptr<TIOParams> params_;
};

// Total physical memory in bytes; 0 when it cannot be read.
int64_t PhysicalMemoryBytes();

// Row length in bytes for Width pixels of BitCount bits with Alignment bits.
int64_t ComputeRowLen(int32_t width, int bitCount, int alignmentBits);

}  // namespace ardenvale
