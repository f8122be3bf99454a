// Compositing: drawing with alpha, canvas changes and transparent colours.

#include "imaging/proc/composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_conv.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/pixel_fill.h"

namespace ardenvale {

namespace {

// Copies a W x H block of pixels between two images of the same format.
void CopyBlock(const TPxBitmap& source, int32_t sx, int32_t sy, TPxBitmap& dest, int32_t dx,
               int32_t dy, int32_t w, int32_t h) {
  // Nothing is clipped here: callers must pass blocks that lie inside both images.
  if (w <= 0 || h <= 0) return;
  if (source.PixelFormat() == px1g) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = source.Scanline(sy + y);
      uint8_t* d = dest.Scanline(dy + y);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t from = sx + x, to = dx + x;
        // The highest bit of a byte is its leftmost pixel: to = 10 gives byte 1 and mask 0x20.
        // Bits are moved one at a time because source and destination may start at different
        // places within a byte, and the neighbouring pixels in shared bytes must keep their
        // values.
        const auto mask = static_cast<uint8_t>(0x80 >> (to & 7));
        if (s[from >> 3] & (0x80 >> (from & 7)))
          d[to >> 3] |= mask;
        else
          d[to >> 3] &= static_cast<uint8_t>(~mask);
      }
    }
    return;
  }
  // The remaining formats use whole bytes per pixel, so rows can be copied as blocks. The 64-bit
  // type also keeps the offsets dx * bytes and sx * bytes from overflowing.
  const int64_t bytes = source.BitCount() / 8;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dest.Scanline(dy + y) + dx * bytes, source.Scanline(sy + y) + sx * bytes,
                static_cast<size_t>(w * bytes));
}

// The rectangle R of Source as an image of its own (alpha channel included).
void Crop(const TPxBitmap& source, const TPxRect& r, TPxBitmap& out) {
  out.SetMinFileSize(source.MinFileSize());
  if (!out.Allocate(r.Width, r.Height, source.PixelFormat())) return;
  source.CopyPaletteTo(out);
  CopyBlock(source, r.X, r.Y, out, 0, 0, r.Width, r.Height);
  // The alpha channel is a bitmap itself, so the same function crops it; the recursion ends at a
  // bitmap without an alpha channel.
  if (const TPxBitmap* a = source.AlphaChannelIfAny(); a && !a->IsEmpty()) {
    auto alpha = std::make_unique<TPxBitmap>();
    Crop(*a, r, *alpha);
    // Any part of a fully opaque channel is opaque too. The reverse is not checked: an opaque part
    // of a mixed channel stays marked as not full, which only costs a blend when drawing.
    alpha->Full = a->Full;
    out.SetAlphaChannel(std::move(alpha));
  }
}

// Clips one axis of the destination rectangle to 0 .. Limit and cuts the
// source span by the matching share.
bool ClipAxis(int32_t& d, int32_t& dl, int32_t& s, int32_t& sl, int32_t limit) {
  // Source pixels per destination pixel, taken before the lengths change so that both cuts use the
  // same ratio; dl must not be zero. Example: d = -10, dl = 40, s = 0, sl = 20, limit 100 gives
  // scale 0.5. Ten destination and five source pixels are cut, leaving d = 0, dl = 30, s = 5, sl =
  // 15.
  const double scale = static_cast<double>(sl) / static_cast<double>(dl);
  if (d < 0) {
    const int64_t cut = -static_cast<int64_t>(d);
    const int64_t sourceCut = RoundHalfEven(static_cast<double>(cut) * scale);
    d = 0;
    dl = static_cast<int32_t>(dl - cut);
    s = static_cast<int32_t>(s + sourceCut);
    sl = static_cast<int32_t>(sl - sourceCut);
  }
  // Measured after the cut at the start, so a span that overhangs on both sides loses both ends.
  // The sum is 64-bit because d + dl may exceed the 32-bit range.
  const int64_t over = static_cast<int64_t>(d) + dl - limit;
  if (over > 0) {
    dl = static_cast<int32_t>(dl - over);
    sl = static_cast<int32_t>(sl - RoundHalfEven(static_cast<double>(over) * scale));
  }
  // Rounding can use up the source span while destination pixels remain; that also counts as
  // nothing to draw.
  return dl > 0 && sl > 0;
}

// Source pixels of one destination row, gathered as B, G, R triples (and
// alpha values when blending).
void GatherRow(const TPxBitmap& source, int32_t sy, const std::vector<int32_t>& columns,
               uint8_t* rgb, uint8_t* alpha) {
  const uint8_t* row = source.Scanline(sy);
  const bool direct = source.PixelFormat() == px24RGB;
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t x = columns[i];
    // px24RGB rows already hold blue, green, red in the order wanted; other formats are converted
    // pixel by pixel, with the palette at hand for indexed ones.
    if (direct) {
      std::memcpy(rgb + 3 * i, row + static_cast<int64_t>(x) * 3, 3);
    } else {
      const TRGB c = PixelOfRow(source.PixelFormat(), row, x, source.Palette());
      rgb[3 * i] = c.b;
      rgb[3 * i + 1] = c.g;
      rgb[3 * i + 2] = c.r;
    }
  }
  if (alpha) {
    const TPxBitmap* a = source.AlphaChannelIfAny();
    const uint8_t* arow = a ? a->Scanline(sy) : nullptr;
    for (size_t i = 0; i < columns.size(); ++i) alpha[i] = arow ? arow[columns[i]] : 255;
  }
}

// Draws Source (already clipped: source span SX.., SW x SH) into the
// destination span DX.., DW x DH, mapping pixels by position.
void DrawMapped(const TPxBitmap& source, TPxBitmap& dest, const TPxRect& s, const TPxRect& d,
                double opacity, int transparency) {
  const TPxBitmap* sourceAlpha = source.AlphaChannelIfAny();
  const bool hasAlpha = sourceAlpha && !sourceAlpha->IsEmpty();
  // A channel marked Full is treated like no alpha at all, so opaque images take the plain copy
  // path unless transparency or opacity asks for blending.
  const bool blend = (hasAlpha && !sourceAlpha->Full) || transparency < 255 || opacity < 1.0;
  auto mapAxis = [](int32_t count, int32_t sourceStart, int32_t sourceLen, int32_t destLen,
                    int32_t limit) {
    std::vector<int32_t> map(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      // Nearest-pixel mapping with a clamp, since rounding can step past the end. Example: start
      // 5, length 15, destination 30, limit 20: i = 10 gives 10, while i = 29 gives 19.5, which
      // rounds to 20 and is clamped to 19.
      const int64_t v = RoundHalfEven(static_cast<double>(i) * sourceLen / destLen + sourceStart);
      map[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, limit - 1));
    }
    return map;
  };
  const std::vector<int32_t> columns = mapAxis(d.Width, s.X, s.Width, d.Width, source.Width());
  const std::vector<int32_t> rows = mapAxis(d.Height, s.Y, s.Height, d.Height, source.Height());
  std::vector<uint8_t> rgb(static_cast<size_t>(d.Width) * 3);
  std::vector<uint8_t> alpha(blend ? static_cast<size_t>(d.Width) : 0);
  const int transparencyLevel = std::clamp(transparency, 0, 255);
  for (int32_t y = 0; y < d.Height; ++y) {
    GatherRow(source, rows[static_cast<size_t>(y)], columns, rgb.data(),
              blend ? alpha.data() : nullptr);
    uint8_t* out = dest.Scanline(d.Y + y) + static_cast<int64_t>(d.X) * 3;
    // The plain copy is more than a short cut: the blend divides by 256, so drawing 255 over 0 at
    // level 255 would give 254.
    if (!blend) {
      std::memcpy(out, rgb.data(), rgb.size());
      continue;
    }
    for (int32_t x = 0; x < d.Width; ++x) {
      // The lower of the two levels counts, not their product: transparency 128 and pixel alpha
      // 200 give 128.
      const int level = hasAlpha ? std::min<int>(transparencyLevel, alpha[static_cast<size_t>(x)])
                                 : transparencyLevel;
      // Opacity is not clamped, so callers must keep it within 0..1. Example: opacity 0.5 and
      // level 128 give a = 64; drawing 200 over 100 then adds 6400 >> 8 = 25 and stores 125.
      const auto a = static_cast<int32_t>(Trunc(opacity * level));
      for (int c = 0; c < 3; ++c) {
        uint8_t& dv = out[3 * x + c];
        const int32_t sv = rgb[static_cast<size_t>(3 * x + c)];
        // d + floor(a (s - d) / 256), the shift keeping the low 8 bits.
        dv = static_cast<uint8_t>((dv + ((a * (sv - dv)) >> 8)) & 0xFF);
      }
    }
  }
}

}  // namespace

void StretchDrawTo(const TPxBitmap& source, TPxBitmap& dest, TPxRect destRect,
                   TResampleFilter filter, TPxRect sourceRect, double opacity, int transparency) {
  if (source.IsEmpty() || dest.IsEmpty()) return;
  if (destRect.Width <= 0 || destRect.Height <= 0 || sourceRect.Width <= 0 ||
      sourceRect.Height <= 0)
    return;
  // Clipping the source leaves the destination rectangle alone, so the part that exists is
  // stretched over the whole of it: X = -10 with Width 30 becomes X = 0 with Width 20.
  TPxRect s = sourceRect;
  if (s.X < 0) {
    s.Width += s.X;
    s.X = 0;
  }
  if (s.Y < 0) {
    s.Height += s.Y;
    s.Y = 0;
  }
  s.Width = std::min(s.Width, source.Width() - s.X);
  s.Height = std::min(s.Height, source.Height() - s.Y);
  if (s.Width <= 0 || s.Height <= 0) return;
  TPxRect d = destRect;
  if (!ClipAxis(d.X, d.Width, s.X, s.Width, dest.Width())) return;
  if (!ClipAxis(d.Y, d.Height, s.Y, s.Height, dest.Height())) return;
  // Converted only after all the clipping tests, so a drawing that misses the image leaves its
  // format unchanged. DrawMapped relies on 3-byte pixels.
  if (dest.PixelFormat() != px24RGB) dest.SetPixelFormat(px24RGB);
  if (filter != rfNone && (s.Width != d.Width || s.Height != d.Height)) {
    TPxBitmap cropped, scaled;
    const bool whole =
        s.X == 0 && s.Y == 0 && s.Width == source.Width() && s.Height == source.Height();
    // Cropping first keeps pixels outside the source rectangle from bleeding in through the
    // filter; the copy is spared when the whole image is used.
    if (!whole) Crop(source, s, cropped);
    ResampleInto(whole ? source : cropped, scaled, d.Width, d.Height, filter);
    if (scaled.IsEmpty()) return;
    // Source and destination spans now have the same size, so DrawMapped only blends and steps one
    // pixel at a time.
    DrawMapped(scaled, dest, TPxRect{0, 0, d.Width, d.Height}, d, opacity, transparency);
    return;
  }
  DrawMapped(source, dest, s, d, opacity, transparency);
}

void DrawTo(const TPxBitmap& source, TPxBitmap& dest, int32_t x, int32_t y) {
  StretchDrawTo(source, dest, TPxRect{x, y, source.Width(), source.Height()}, rfNone,
                TPxRect{0, 0, source.Width(), source.Height()});
}

void SetTransparentColor(TPxBitmap& image, uint8_t alpha, uint32_t low, uint32_t high) {
  if (image.IsEmpty()) return;
  TPxBitmap* channel = image.AlphaChannel();
  if (!channel || channel->IsEmpty()) return;
  const TRGB lo = RGB24ToRGB(low), hi = RGB24ToRGB(high);
  const TPxPixelFormat format = image.PixelFormat();
  const int32_t w = image.Width(), h = image.Height();
  bool full = true;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image.Scanline(y);
    uint8_t* a = channel->Scanline(y);
    if (format == px24RGB || format == px32RGB) {
      const int step = format == px32RGB ? 4 : 3;
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = row + static_cast<int64_t>(x) * step;
        // Both bounds are inclusive, and all three channels must lie within them.
        if (p[2] >= lo.r && p[2] <= hi.r && p[1] >= lo.g && p[1] <= hi.g && p[0] >= lo.b &&
            p[0] <= hi.b)
          a[x] = alpha;
        // Written for each pixel, matching or not, so the fourth byte of px32RGB agrees with the
        // alpha channel.
        if (step == 4) p[3] = a[x];
      }
    } else if (format == px1g) {
      const bool black = low < 0x010000;
      for (int32_t x = 0; x < w; ++x) {
        const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
        // A set bit is white, so the comparison picks the clear bits when black is wanted and the
        // set bits otherwise. High plays no part for 1-bit images.
        if (white != black) a[x] = alpha;
      }
    }
    // Looks at the untouched pixels too, because the channel may have held other values before.
    // The scan stops for good at the first value below 255.
    for (int32_t x = 0; x < w && full; ++x) full = a[x] == 255;
  }
  channel->Full = full;
}

void TImageProc::ResizeCanvas(int32_t width, int32_t height, uint8_t fillAlpha, int horizAlign,
                              int vertAlign) {
  TPxBitmap* current = AttachedBitmap();
  if (!current || width <= 0 || height <= 0) return;
  // Tested before BeginOperation, so a call that changes nothing makes no undo copy.
  if (width == current->Width() && height == current->Height()) return;
  TPxBitmap* image = BeginOperation(kAnyPixelFormat);
  if (!image) return;
  // Called for its side effect: the channel created here is the one found and carried over further
  // down.
  if (fillAlpha < 255) image->AlphaChannel();

  // Per axis: where the kept part starts in the old image and where it lands.
  auto place = [](int32_t oldLen, int32_t newLen, int align, int32_t& from, int32_t& to) {
    // At most one of from and to is non-zero. Centred, 100 to 60 gives from = 20 and to = 0; 60 to
    // 100 gives from = 0 and to = 20. With an odd difference the extra pixel falls on the right or
    // bottom.
    const int32_t diff = std::abs(newLen - oldLen);
    const int32_t shift = align == 1 ? diff / 2 : (align == 2 ? diff : 0);
    from = newLen < oldLen ? shift : 0;
    to = newLen > oldLen ? shift : 0;
  };
  int32_t fromX, toX, fromY, toY;
  place(image->Width(), width, horizAlign, fromX, toX);
  place(image->Height(), height, vertAlign, fromY, toY);
  const int32_t keepW = std::min(image->Width(), width);
  const int32_t keepH = std::min(image->Height(), height);

  // Built aside, so the pixels of the old image stay readable until the final Assign.
  TPxBitmap canvas;
  canvas.SetMinFileSize(image->MinFileSize());
  canvas.SetRowAlignment(image->RowAlignment());
  if (!canvas.Allocate(width, height, image->PixelFormat())) return;
  image->CopyPaletteTo(canvas);
  canvas.BlackWhiteMethod = image->BlackWhiteMethod;
  canvas.InputProfile = image->InputProfile;
  canvas.OutputProfile = image->OutputProfile;
  // The whole canvas is filled and the kept part drawn over it, which spares working out the
  // border strips. A palette index found in the old image is valid here because the palette has
  // been copied.
  FillPixels(canvas, BackgroundValue(*image, Background));
  CopyBlock(*image, fromX, fromY, canvas, toX, toY, keepW, keepH);
  if (const TPxBitmap* alpha = image->AlphaChannelIfAny(); alpha && !alpha->IsEmpty()) {
    auto newAlpha = std::make_unique<TPxBitmap>();
    newAlpha->SetMinFileSize(alpha->MinFileSize());
    if (newAlpha->Allocate(width, height, px8g)) {
      newAlpha->Fill(fillAlpha);
      CopyBlock(*alpha, fromX, fromY, *newAlpha, toX, toY, keepW, keepH);
      // Stays false when the canvas only shrinks with a FillAlpha below 255, even if the kept
      // values are all opaque; that costs only a blend.
      newAlpha->Full = alpha->Full && fillAlpha == 255;
      canvas.SetAlphaChannel(std::move(newAlpha));
    }
  }
  image->Assign(canvas);
  EndOperation();
}

}  // namespace ardenvale
