#include "imaging/core/exif_orientation.h"

#include <cstring>
#include <memory>

namespace ardenvale {

namespace {

// Where the pixels of one destination row come from: the source pixel of
// destination column x is (x0 + x * dx, y0 + x * dy). Either dx or dy is 0.
struct TSourceRun {
  int32_t x0, y0, dx, dy;
};

TSourceRun SourceRun(int orientation, int32_t w, int32_t h, int32_t y) {
  switch (orientation) {
    case 2:
      return {w - 1, y, -1, 0};
    case 3:
      return {w - 1, h - 1 - y, -1, 0};
    case 4:
      return {0, h - 1 - y, 1, 0};
    case 5:
      return {y, 0, 0, 1};
    case 6:
      return {y, h - 1, 0, -1};
    case 7:
      return {w - 1 - y, h - 1, 0, -1};
    default:  // 8
      return {w - 1 - y, 0, 0, 1};
  }
}

// The turned copy of Src, or null when it cannot be allocated.
std::unique_ptr<TPxBitmap> Turned(const TPxBitmap& src, int orientation) {
  const int32_t w = src.Width(), h = src.Height();
  const bool swap = orientation >= 5;
  const int32_t dw = swap ? h : w, dh = swap ? w : h;
  auto out = std::make_unique<TPxBitmap>();
  if (!out->Allocate(dw, dh, src.PixelFormat())) return nullptr;
  out->Palette() = src.Palette();
  out->SetPaletteUsed(src.PaletteUsed());
  const bool bits = src.PixelFormat() == px1g;
  const size_t bpp = static_cast<size_t>(src.BitCount() / 8);
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* d = out->Scanline(y);
    const TSourceRun run = SourceRun(orientation, w, h, y);
    int32_t sx = run.x0, sy = run.y0;
    if (bits) {
      std::memset(d, 0, static_cast<size_t>(out->RowLen()));
      for (int32_t x = 0; x < dw; ++x, sx += run.dx, sy += run.dy)
        if (src.Scanline(sy)[sx >> 3] & (0x80 >> (sx & 7)))
          d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (run.dy == 0) {  // a source row read forwards or backwards
      const uint8_t* s = src.Scanline(sy);
      for (int32_t x = 0; x < dw; ++x, sx += run.dx)
        std::memcpy(d + static_cast<size_t>(x) * bpp, s + static_cast<size_t>(sx) * bpp, bpp);
    } else {  // a source column
      for (int32_t x = 0; x < dw; ++x, sy += run.dy)
        std::memcpy(d + static_cast<size_t>(x) * bpp,
                    src.Scanline(sy) + static_cast<size_t>(sx) * bpp, bpp);
    }
  }
  return out;
}

}  // namespace

bool ApplyExifOrientation(TPxBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
  std::unique_ptr<TPxBitmap> turned = Turned(bitmap, orientation);
  if (!turned) return false;
  std::unique_ptr<TPxBitmap> alpha;
  if (const TPxBitmap* a = bitmap.AlphaChannelIfAny()) {
    alpha = Turned(*a, orientation);
    if (!alpha) return false;
  }
  bitmap.Assign(*turned);
  if (alpha) {
    // A fresh channel of the turned size, then the turned alpha into it.
    bitmap.RemoveAlphaChannel();
    TPxBitmap* a = bitmap.AlphaChannel();
    for (int32_t y = 0; y < alpha->Height(); ++y)
      std::memcpy(a->Scanline(y), alpha->Scanline(y), static_cast<size_t>(alpha->Width()));
  }
  return true;
}

}  // namespace ardenvale
