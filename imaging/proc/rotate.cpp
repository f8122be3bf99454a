// Rotation and flipping of the attached image, alpha channel included.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/pixel_fill.h"

namespace ardenvale {

namespace {

enum class TTurn { Left, Right, Half };

// The leftmost pixel sits in the highest bit of its byte: x = 10 is found in byte 1 at bit 5.
// SetBit and FlipBitRow rely on the same order.
bool GetBit(const uint8_t* row, int32_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
// Only turns a bit on. A caller must have cleared the row before, as TurnBits does, or clear the
// bit itself, as GeneralRotate does for dark pixels.
void SetBit(uint8_t* row, int32_t x) {
  row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// Source position of destination pixel (x, y) for a turn of a W x H source.
struct TTurnMap {
  TTurn Turn;
  int32_t W, H;
  // W and H are the source's size, while x and y count in the turned image. For a source 3 wide
  // and 2 high, the left turn takes destination (0, 0) from source (2, 0), the top right corner,
  // and the right turn takes it from (0, 1), the bottom left.
  void SourceOf(int32_t x, int32_t y, int32_t& sx, int32_t& sy) const {
    switch (Turn) {
      case TTurn::Left:  // counter-clockwise: source column W-1-y becomes row y
        sx = W - 1 - y;
        sy = x;
        break;
      case TTurn::Right:  // clockwise
        sx = y;
        sy = H - 1 - x;
        break;
      case TTurn::Half:
        sx = W - 1 - x;
        sy = H - 1 - y;
        break;
    }
  }
};

// Quarter turns read the source across its rows; working in tiles keeps the
// rows of one tile in cache while their columns are gathered.
template <int Bytes>
void TurnPixels(const TPxBitmap& source, TPxBitmap& destination, TTurn turn) {
  constexpr int32_t kTile = 64;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = destination.Width(), dh = destination.Height();
  // The row pointers are gathered once, because a quarter turn visits a different source row for
  // each pixel it writes and would otherwise call Scanline every time.
  std::vector<const uint8_t*> rows(static_cast<size_t>(sh));
  for (int32_t y = 0; y < sh; ++y) rows[static_cast<size_t>(y)] = source.Scanline(y);
  // A half turn reads one source row backwards for each destination row, so it is already kind to
  // the cache and needs no tiles.
  if (turn == TTurn::Half) {
    for (int32_t y = 0; y < dh; ++y) {
      uint8_t* d = destination.Scanline(y);
      const uint8_t* s = rows[static_cast<size_t>(sh - 1 - y)];
      for (int32_t x = 0; x < dw; ++x)
        std::memcpy(d + static_cast<int64_t>(x) * Bytes,
                    s + static_cast<int64_t>(sw - 1 - x) * Bytes, Bytes);
    }
    return;
  }
  // The destination is walked tile by tile, with the last tile cut off at the edge: a width of 100
  // gives columns 0 to 63 and 64 to 99. The destination must have the source's sides swapped,
  // since x below indexes the source rows and y picks a source column.
  for (int32_t ty = 0; ty < dh; ty += kTile) {
    const int32_t yEnd = std::min(dh, ty + kTile);
    for (int32_t tx = 0; tx < dw; tx += kTile) {
      const int32_t xEnd = std::min(dw, tx + kTile);
      for (int32_t y = ty; y < yEnd; ++y) {
        uint8_t* d = destination.Scanline(y);
        if (turn == TTurn::Left) {
          // Destination row y is source column W-1-y, read top to bottom.
          const int64_t column = static_cast<int64_t>(sw - 1 - y) * Bytes;
          for (int32_t x = tx; x < xEnd; ++x)
            std::memcpy(d + static_cast<int64_t>(x) * Bytes, rows[static_cast<size_t>(x)] + column,
                        Bytes);
        } else {
          // Destination row y is source column y, read bottom to top.
          const int64_t column = static_cast<int64_t>(y) * Bytes;
          for (int32_t x = tx; x < xEnd; ++x)
            std::memcpy(d + static_cast<int64_t>(x) * Bytes,
                        rows[static_cast<size_t>(sh - 1 - x)] + column, Bytes);
        }
      }
    }
  }
}

// Pixels of one bit cannot be moved with memcpy, so each one is looked up through TTurnMap and
// copied by itself.
void TurnBits(const TPxBitmap& source, TPxBitmap& destination, TTurn turn) {
  const TTurnMap map{turn, source.Width(), source.Height()};
  for (int32_t y = 0; y < destination.Height(); ++y) {
    uint8_t* d = destination.Scanline(y);
    // Needed because SetBit never clears. It also leaves the unused bits at the end of the row at
    // zero.
    std::memset(d, 0, static_cast<size_t>(destination.RowLen()));
    for (int32_t x = 0; x < destination.Width(); ++x) {
      int32_t sx = 0, sy = 0;
      map.SourceOf(x, y, sx, sy);
      if (GetBit(source.Scanline(sy), sx)) SetBit(d, x);
    }
  }
}

// Gives destination the source's format and settings at a new size. The file size and alignment
// settings are handed over before Allocate; palette, methods and profiles follow only when it
// succeeded. With the palette copied, 8-bit pixel values can be moved unchanged. The pixels are
// left for the caller to write.
bool AllocateTurned(const TPxBitmap& source, TPxBitmap& destination, int32_t w, int32_t h) {
  destination.SetMinFileSize(source.MinFileSize());
  destination.SetRowAlignment(source.RowAlignment());
  if (!destination.Allocate(w, h, source.PixelFormat())) return false;
  source.CopyPaletteTo(destination);
  destination.Full = source.Full;
  destination.BlackWhiteMethod = source.BlackWhiteMethod;
  destination.InputProfile = source.InputProfile;
  destination.OutputProfile = source.OutputProfile;
  return true;
}

// An exact quarter or half turn of Source into Destination.
void Turn(const TPxBitmap& source, TPxBitmap& destination, TTurn turn) {
  // Quarter turns exchange the sides, so 300 x 200 becomes 200 x 300; a half turn keeps them.
  const bool swap = turn != TTurn::Half;
  if (!AllocateTurned(source, destination, swap ? source.Height() : source.Width(),
                      swap ? source.Width() : source.Height()))
    return;
  // The pixel size is chosen here as a template argument, so that each memcpy in TurnPixels has a
  // length known at compile time.
  switch (source.BitCount()) {
    case 1:
      TurnBits(source, destination, turn);
      break;
    case 8:
      TurnPixels<1>(source, destination, turn);
      break;
    case 16:
      TurnPixels<2>(source, destination, turn);
      break;
    case 24:
      TurnPixels<3>(source, destination, turn);
      break;
    case 32:
      TurnPixels<4>(source, destination, turn);
      break;
    case 48:
      TurnPixels<6>(source, destination, turn);
      break;
    default:
      break;
  }
}

// Turns by Angle (degrees, counter-clockwise) around the centres, nearest
// source pixel; uncovered pixels get the background.
void GeneralRotate(const TPxBitmap& source, TPxBitmap& destination, double cosA, double sinA,
                   const TPixelValue& background) {
  const int32_t sw = source.Width(), sh = source.Height();
  // The canvas is the box around the turned image, at least one pixel on each side. With cosine 0
  // and sine 1, a source of 100 x 50 gives 50 x 100. SmoothRotate uses the same formula, and the
  // two must stay alike.
  const auto dw = static_cast<int32_t>(
      std::max<int64_t>(1, RoundHalfEven(std::abs(sw * cosA) + std::abs(sh * sinA))));
  const auto dh = static_cast<int32_t>(
      std::max<int64_t>(1, RoundHalfEven(std::abs(sw * sinA) + std::abs(sh * cosA))));
  if (!AllocateTurned(source, destination, dw, dh)) return;
  // The whole canvas is filled first, so the loop can skip a pixel that has no source and leave
  // the background there.
  FillPixels(destination, background);
  // Centres are given in pixel indices: a width of 4 has its centre at 1.5, between pixels 1 and
  // 2.
  const double scx = (sw - 1) / 2.0, scy = (sh - 1) / 2.0;
  const double dcx = (dw - 1) / 2.0, dcy = (dh - 1) / 2.0;
  const bool bits = source.PixelFormat() == px1g;
  const int bytes = source.BitCount() / 8;
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* d = destination.Scanline(y);
    const double ry = y - dcy;
    for (int32_t x = 0; x < dw; ++x) {
      const double rx = x - dcx;
      // Works backwards from each destination pixel to its source, which leaves no holes in the
      // result. With cosine 0 and sine 1, a 3 x 2 source has a 2 x 3 canvas; destination (0, 0)
      // has rx = -0.5 and ry = -1, so it reads source (2, 0), just as the exact left turn does.
      const int64_t sx = RoundHalfEven(scx + rx * cosA - ry * sinA);
      const int64_t sy = RoundHalfEven(scy + rx * sinA + ry * cosA);
      if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
      const uint8_t* s = source.Scanline(static_cast<int32_t>(sy));
      // Both values have to be written here, because the fill may already have set the bit for a
      // light background.
      if (bits) {
        if (GetBit(s, static_cast<int32_t>(sx)))
          SetBit(d, x);
        else
          d[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      } else {
        std::memcpy(d + static_cast<int64_t>(x) * bytes, s + sx * bytes,
                    static_cast<size_t>(bytes));
      }
    }
  }
}

// Turn by an angle within +-45 degrees with bilinear interpolation, for
// px24RGB images and their px8g alpha channels; edge pixels blend into the
// background. The canvas is that of the nearest-pixel rotation.
void SmoothRotate(const TPxBitmap& source, TPxBitmap& destination, double degrees,
                  TColor backgroundColour) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double cosA = std::cos(a), sinA = std::sin(a);
  const int32_t sw = source.Width(), sh = source.Height();
  const auto dw = static_cast<int32_t>(
      std::max<int64_t>(1, RoundHalfEven(std::abs(sw * cosA) + std::abs(sh * sinA))));
  const auto dh = static_cast<int32_t>(
      std::max<int64_t>(1, RoundHalfEven(std::abs(sw * sinA) + std::abs(sh * cosA))));
  if (!AllocateTurned(source, destination, dw, dh)) return;
  // The sums below have room for three channels, so the source must have 8 or 24 bits per pixel.
  const int channels = source.BitCount() / 8;
  const TPixelValue bg = BackgroundValue(source, backgroundColour);
  // Here the centres are measured from the image edge and pixel x has its middle at x + 0.5. The
  // half is added before the turn and taken off again after it, so fx and fy are pixel indices
  // once more.
  const double scx = sw / 2.0, scy = sh / 2.0, dcx = dw / 2.0, dcy = dh / 2.0;
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* d = destination.Scanline(y);
    const double ry = y + 0.5 - dcy;
    for (int32_t x = 0; x < dw; ++x) {
      const double rx = x + 0.5 - dcx;
      const double fx = scx + rx * cosA - ry * sinA - 0.5;
      const double fy = scy + rx * sinA + ry * cosA - 0.5;
      // Rounds down for negative positions too, which keeps tx and ty from 0 up to 1. At fx =
      // -0.3, x0 is -1 and tx is 0.7, so the left neighbours, lying outside, weigh 0.3 in all.
      const int64_t x0 = Floor(fx), y0 = Floor(fy);
      const double tx = fx - static_cast<double>(x0), ty = fy - static_cast<double>(y0);
      double acc[3] = {0, 0, 0};
      // The low bit of k picks the left or right neighbour, the next bit the upper or lower one.
      // The four weights add up to 1: tx = 0.25 and ty = 0.5 give 0.375, 0.125, 0.375 and 0.125.
      for (int k = 0; k < 4; ++k) {
        const int64_t px = x0 + (k & 1), py = y0 + (k >> 1);
        const double w = ((k & 1) ? tx : 1.0 - tx) * ((k >> 1) ? ty : 1.0 - ty);
        // A neighbour outside the source counts with the background colour instead of being left
        // out, which gives the soft edge and keeps the weights complete.
        const bool outside = px < 0 || py < 0 || px >= sw || py >= sh;
        const uint8_t* p =
            outside ? bg.Bytes : source.Scanline(static_cast<int32_t>(py)) + px * channels;
        for (int c = 0; c < channels; ++c) acc[c] += w * p[c];
      }
      for (int c = 0; c < channels; ++c)
        d[static_cast<int64_t>(x) * channels + c] = ClampByte(RoundHalfEven(acc[c]));
    }
  }
}

bool IsQuarterMultiple(double angle) {
  return std::fmod(angle, 90.0) == 0.0;
}

// Exact cosine and sine for multiples of 90 degrees.
void CosSin(double degrees, double& c, double& s) {
  // The library cosine of 90 degrees is a tiny number rather than 0, which could push a position
  // lying on a rounding limit to the wrong pixel. The tables avoid that.
  if (IsQuarterMultiple(degrees)) {
    const int64_t q = FloorDiv(static_cast<int64_t>(degrees / 90.0), 1) % 4;
    // The remainder of a negative number is negative in C++, so 4 is added first: -90 degrees
    // gives q = -1 and quarter 3, with cosine 0 and sine -1.
    const int quarter = static_cast<int>((q + 4) % 4);
    const double cs[4] = {1, 0, -1, 0};
    const double sn[4] = {0, 1, 0, -1};
    c = cs[quarter];
    s = sn[quarter];
    return;
  }
  const double a = degrees * std::numbers::pi / 180.0;
  c = std::cos(a);
  s = std::sin(a);
}

// Quarter turns first, then the remainder within +-45 degrees (px24RGB and
// the px8g alpha channel that goes with it). The quarter turns are combined
// into one exact move.
void RotateByQuarters(TPxBitmap& image, double angle, TColor background) {
  // Drops whole turns and anything finer than a thousandth of a degree. The sign stays, which is
  // why both loops below are needed.
  double a = static_cast<double>(Trunc(angle * 1000.0) % 360000) / 1000.0;
  int quarters = 0;  // counter-clockwise
  // An angle of 100 becomes one left turn and a remainder of 10; -200 becomes two right turns and
  // -20. Exactly 45 or -45 is left as it is.
  while (a > 45.0) {
    a -= 90.0;
    ++quarters;
  }
  while (a < -45.0) {
    a += 90.0;
    --quarters;
  }
  static constexpr TTurn kTurns[4] = {TTurn::Half, TTurn::Left, TTurn::Half, TTurn::Right};
  TPxBitmap turned;
  // Brings the count into 0 to 3, so that -1 becomes 3, a right turn. Entry 0 of kTurns is not
  // used, because q = 0 skips the turn.
  const int q = ((quarters % 4) + 4) % 4;
  if (q != 0) Turn(image, turned, kTurns[q]);
  // May refer to image itself, so image is replaced only after SmoothRotate has finished reading.
  // When neither step applies, image stays untouched.
  const TPxBitmap& current = q != 0 ? turned : image;
  if (a != 0.0) {
    TPxBitmap smooth;
    SmoothRotate(current, smooth, a, background);
    image.AssignImage(smooth);
  } else if (q != 0) {
    image.AssignImage(turned);
  }
}

// The 1-bit rotation (also applied to the alpha channel of a 1-bit image):
// exact for the listed angles, otherwise nearest pixel with cosine and sine
// rounded to four decimals.
void RotateExactOrRounded(TPxBitmap& image, double angle, const TPixelValue& background) {
  TPxBitmap turned;
  if (angle == 90.0) {
    Turn(image, turned, TTurn::Left);
  } else if (angle == -90.0 || angle == 270.0) {
    Turn(image, turned, TTurn::Right);
  } else if (angle == 180.0 || angle == -180.0) {
    Turn(image, turned, TTurn::Half);
  } else {
    const double a = angle * std::numbers::pi / 180.0;
    // Cosine and sine of 30 degrees become 0.866 and 0.5. Multiples of 90 that are not listed
    // above, such as 450, also come here, and rounding turns their almost zero cosine into exactly
    // 0.
    const double c = static_cast<double>(RoundHalfEven(std::cos(a) * 10000.0)) / 10000.0;
    const double s = static_cast<double>(RoundHalfEven(std::sin(a) * 10000.0)) / 10000.0;
    GeneralRotate(image, turned, c, s, background);
  }
  image.AssignImage(turned);
}

// Rotation of any format by the exact permutation or the nearest pixel.
void RotateNearest(TPxBitmap& image, double angle, TColor background) {
  TPxBitmap turned;
  double c, s;
  // For multiples of 90 degrees the exact values make GeneralRotate hit one source pixel for each
  // destination pixel, so no background shows.
  CosSin(angle, c, s);
  GeneralRotate(image, turned, c, s, BackgroundValue(image, background));
  image.AssignImage(turned);
}

// The way to rotate, chosen once from the image's format and then used for its alpha channel as
// well, so that both go through the same size calculation.
enum class TRotation { Nearest, Quarters, Bits };

void ApplyRotation(TRotation how, TPxBitmap& image, double angle, TColor background) {
  switch (how) {
    case TRotation::Nearest:
      RotateNearest(image, angle, background);
      break;
    case TRotation::Quarters:
      RotateByQuarters(image, angle, background);
      break;
    case TRotation::Bits: {
      TPixelValue bg = BackgroundValue(image, background);
      if (image.PixelFormat() == px1g) {
        // Uncovered bits are white only when all three channels are lit.
        const TRGB c = ColorToRGB(background);
        // Pure red therefore gives 0, while even the very dark (1, 1, 1) gives 1.
        bg.Bit = c.r != 0 && c.g != 0 && c.b != 0;
      }
      RotateExactOrRounded(image, angle, bg);
      break;
    }
  }
}

void FlipRowBytes(uint8_t* row, int32_t width, int bytes, std::vector<uint8_t>& scratch) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(bytes);
  // The row is copied first because the loop overwrites it from the left while reading from the
  // right. The caller passes the same vector for each row, so its memory is used again. Padding
  // after the last pixel is not touched.
  scratch.assign(row, row + n);
  for (int32_t x = 0; x < width; ++x)
    std::memcpy(row + static_cast<int64_t>(x) * bytes,
                scratch.data() + static_cast<int64_t>(width - 1 - x) * bytes,
                static_cast<size_t>(bytes));
}

// Swaps the halves of the byte, then pairs of bits, then neighbouring bits: 0x16 becomes 0x61,
// 0x94 and finally 0x68.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Bytes reversed with their bits, then shifted so that the row starts at
// bit 7 of the first byte again (the padding bits were at the end).
void FlipBitRow(uint8_t* row, int32_t width) {
  const int32_t n = (width + 7) / 8;
  std::reverse(row, row + n);
  for (int32_t i = 0; i < n; ++i) row[i] = ReverseBits(row[i]);
  // The number of unused bits, which the reversal has moved to the front. A width of 10 takes two
  // bytes with 6 unused bits; shifting left by 6 puts pixel 9 at bit 7 of the first byte.
  const int shift = width % 8 == 0 ? 0 : 8 - width % 8;
  if (shift == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    // Takes the following byte before it is shifted itself, so the loop must run upwards. The last
    // byte is filled up with zeros.
    const uint8_t next = i + 1 < n ? row[i + 1] : 0;
    row[i] = static_cast<uint8_t>((row[i] << shift) | (next >> (8 - shift)));
  }
}

// Direction 1 turns the image upside down by swapping whole rows from the outside in; with an odd
// height the middle row stays. Otherwise each row is mirrored left to right.
void FlipImage(TPxBitmap& image, int direction) {
  const int32_t h = image.Height();
  if (direction == 1) {
    std::vector<uint8_t> scratch(static_cast<size_t>(image.RowLen()));
    for (int32_t y = 0; y < h / 2; ++y) {
      uint8_t* a = image.Scanline(y);
      uint8_t* b = image.Scanline(h - 1 - y);
      std::memcpy(scratch.data(), a, scratch.size());
      std::memcpy(a, b, scratch.size());
      std::memcpy(b, scratch.data(), scratch.size());
    }
    return;
  }
  std::vector<uint8_t> scratch;
  for (int32_t y = 0; y < h; ++y) {
    if (image.PixelFormat() == px1g)
      FlipBitRow(image.Scanline(y), image.Width());
    else
      FlipRowBytes(image.Scanline(y), image.Width(), image.BitCount() / 8, scratch);
  }
}

}  // namespace

void TImageProc::Rotate(double angle, uint8_t antiAlias, int64_t background) {
  if (angle == 0.0 || !std::isfinite(angle)) return;
  TPxBitmap* image = BeginOperation(kAnyPixelFormat);
  if (!image) return;
  // A background of -1 stands for the object's own Background colour.
  const TColor bg = background == -1 ? Background : static_cast<TColor>(background);
  const TPxPixelFormat format = image->PixelFormat();
  TRotation how = TRotation::Nearest;
  if (antiAlias != 0 && format == px24RGB)
    how = TRotation::Quarters;  // AntiAlias 2 and more share the smooth turn
  else if (antiAlias != 0 && format == px1g)
    how = TRotation::Bits;
  // The alpha channel is copied before the image is turned, since the rotation replaces the
  // image's contents. The copy is then turned on its own.
  std::unique_ptr<TPxBitmap> alpha;
  if (const TPxBitmap* a = image->AlphaChannelIfAny(); a && !a->IsEmpty()) {
    alpha = std::make_unique<TPxBitmap>();
    alpha->Assign(*a);
    alpha->Full = a->Full;
  }
  ApplyRotation(how, *image, angle, bg);
  // New corners of the alpha channel are opaque, showing the background.
  if (alpha) ApplyRotation(how, *alpha, angle, 0xFFFFFF);
  // The channel is put back only if it still matches the image in size. In the other case it is
  // removed, so that no channel of the old size stays attached.
  if (alpha && alpha->Width() == image->Width() && alpha->Height() == image->Height())
    image->SetAlphaChannel(std::move(alpha));
  else
    image->RemoveAlphaChannel();
  EndOperation();
}

void TImageProc::Flip(int direction) {
  if (direction != 0 && direction != 1) return;
  TPxBitmap* image = BeginOperation(kAnyPixelFormat);
  if (!image) return;
  FlipImage(*image, direction);
  // Flipping keeps the size, so the alpha channel can be changed in place and stays attached.
  if (TPxBitmap* alpha = image->AlphaChannelIfAny(); alpha && !alpha->IsEmpty())
    FlipImage(*alpha, direction);
  EndOperation();
}

}  // namespace ardenvale
