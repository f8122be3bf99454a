#pragma once

#include <climits>
#include <cstdint>
#include <vector>

namespace ardenvale {

class TPxBitmap;

// Transparency plane carried between some codecs and the driver. Rows are
// stored bottom-up, padded to 32 bits; 1-bit masks keep the leftmost pixel in
// bit 7. Reads outside the mask give 0 and writes there are ignored.
class TPxMask {
 public:
  TPxMask() = default;
  TPxMask(int32_t width, int32_t height, int bitsPerPixel) {
    Allocate(width, height, bitsPerPixel);
  }

  void Allocate(int32_t width, int32_t height, int bitsPerPixel);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int BitsPerPixel() const { return bpp_; }
  int64_t RowLen() const { return rowLen_; }
  bool Full = false;

  uint8_t GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint8_t value);
  uint8_t* Row(int32_t y);
  const uint8_t* Row(int32_t y) const;
  void Fill(uint8_t value);

  // Bounding box of the non-zero pixels; empty while Left() is INT32_MAX.
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Right() const { return right_; }
  int32_t Bottom() const { return bottom_; }
  void UpdateBoundingBox();

  // From an alpha channel (px8g gives an 8-bit mask, px1g a 1-bit one).
  void FromAlphaChannel(const TPxBitmap& alpha);
  // Into the alpha channel of Bitmap (created at the mask's size).
  void ToAlphaChannel(TPxBitmap& bitmap) const;

 private:
  // Grows the bounding box to take in (X, Y).
  void Include(int32_t x, int32_t y);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int bpp_ = 8;
  int64_t rowLen_ = 0;
  std::vector<uint8_t> bits_;
  int32_t left_ = INT32_MAX, top_ = 0, right_ = 0, bottom_ = 0;
};

// With no mask, the alpha channel of Bitmap is filled with 255.
void MaskToAlphaChannel(const TPxMask* mask, TPxBitmap& bitmap);

}  // namespace ardenvale
