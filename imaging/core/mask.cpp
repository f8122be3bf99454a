/*
 * Holds a 1-bit or 8-bit mask plane and copies it to and from a bitmap's alpha channel. Allocate
 * sets the size, depth and row length that the pixel methods index with, so it comes first. Beside
 * the pixels the class keeps a bounding box of nonzero pixels and a Full flag: SetPixel can only
 * widen the box and clear the flag, while Fill and FromAlphaChannel set both afresh.
 */
#include "imaging/core/mask.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap.h"

namespace ardenvale {

void TPxMask::Allocate(int32_t width, int32_t height, int bitsPerPixel) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  bpp_ = bitsPerPixel == 1 ? 1 : 8;
  rowLen_ = ComputeRowLen(width_, bpp_, 32);
  bits_.assign(static_cast<size_t>(rowLen_ * height_), 0);
  // INT32_MAX in left_ marks an empty box; Include tests for it to start a new one.
  left_ = INT32_MAX;
  top_ = right_ = bottom_ = 0;
  Full = false;
}

uint8_t* TPxMask::Row(int32_t y) {
  // Rows are stored bottom up: with height 4, row 0 starts at 3 * rowLen_. There is no range
  // check, so callers must pass a valid y.
  return bits_.data() + static_cast<int64_t>(height_ - 1 - y) * rowLen_;
}
const uint8_t* TPxMask::Row(int32_t y) const {
  return bits_.data() + static_cast<int64_t>(height_ - 1 - y) * rowLen_;
}

uint8_t TPxMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* r = Row(y);
  // The leftmost pixel is the top bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
  if (bpp_ == 1) return (r[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
  return r[x];
}

void TPxMask::SetPixel(int32_t x, int32_t y, uint8_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* r = Row(y);
  if (bpp_ == 1) {
    if (value)
      r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    else
      r[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  } else {
    r[x] = value;
  }
  if (bpp_ == 1 ? value == 0 : value != 255) Full = false;
  if (value) Include(x, y);
}

void TPxMask::Include(int32_t x, int32_t y) {
  if (left_ == INT32_MAX) {
    left_ = right_ = x;
    top_ = bottom_ = y;
  } else {
    left_ = std::min(left_, x);
    right_ = std::max(right_, x);
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y);
  }
}

void TPxMask::Fill(uint8_t value) {
  const uint8_t byte = bpp_ == 1 ? (value ? 0xFF : 0x00) : value;
  std::fill(bits_.begin(), bits_.end(), byte);
  Full = bpp_ == 1 ? value != 0 : value == 255;
  UpdateBoundingBox();
}

void TPxMask::UpdateBoundingBox() {
  left_ = INT32_MAX;
  top_ = right_ = bottom_ = 0;
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x)
      if (GetPixel(x, y)) Include(x, y);
}

void TPxMask::FromAlphaChannel(const TPxBitmap& alpha) {
  const int bpp = alpha.PixelFormat() == px1g ? 1 : 8;
  Allocate(alpha.Width(), alpha.Height(), bpp);
  // Row lengths may differ, so only the shorter one is copied.
  const int64_t bytes = std::min(rowLen_, alpha.RowLen());
  for (int32_t y = 0; y < height_; ++y) std::memcpy(Row(y), alpha.Scanline(y), bytes);
  Full = alpha.Full;
  UpdateBoundingBox();
}

void TPxMask::ToAlphaChannel(TPxBitmap& bitmap) const {
  TPxBitmap* a = bitmap.AlphaChannel();
  if (!a) return;
  if (!a->Allocate(width_, height_, bpp_ == 1 ? px1g : px8g)) return;
  const int64_t bytes = std::min(rowLen_, a->RowLen());
  for (int32_t y = 0; y < height_; ++y) std::memcpy(a->Scanline(y), Row(y), bytes);
  a->Full = Full;
  // The bits are copied as px1g first, then the channel is converted, so it ends up 8-bit either
  // way.
  if (bpp_ == 1) a->SetPixelFormat(px8g);
}

void MaskToAlphaChannel(const TPxMask* mask, TPxBitmap& bitmap) {
  if (mask) {
    mask->ToAlphaChannel(bitmap);
  } else if (TPxBitmap* a = bitmap.AlphaChannel()) {
    // Without a mask, an existing alpha channel becomes fully opaque.
    a->Fill(255);
  }
}

}  // namespace ardenvale
