/*
 * Checks drawing one bitmap onto another, resizing a canvas and making a colour range transparent.
 * Drawing tests fill a target with a flat colour or a few pixels, blend a small mark into it and
 * compare covered and uncovered pixels with values worked out by hand. Canvas tests go through a
 * TImageProc that holds a pointer to the bitmap and changes it in place, while SetTransparentColor
 * takes the bitmap directly.
 */
#include "imaging/proc/composite.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/proc/imageproc.h"
#include "proc_fixtures.h"

namespace ardenvale {
namespace {

using testing_proc::ColoursOf;
using testing_proc::Grey;
using testing_proc::GreysOf;
using testing_proc::MakeColour;
using testing_proc::MakeGrey;
using testing_proc::MakePattern;
using testing_proc::Rgb;
using testing_proc::Rows;

// A W x H image whose pixel (x, y) is (x, y, 7).
void MakeCoordinates(TPxBitmap& b, int32_t w, int32_t h) {
  // A failed ASSERT_TRUE returns only from this helper, so the calling test runs on.
  ASSERT_TRUE(b.Allocate(w, h, px24RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Rgb(x, y, 7));
}

TEST(StretchDraw, OpaqueWatermarkChangesOnlyTheCoveredCorner) {
  TPxBitmap target, mark;
  ASSERT_TRUE(target.Allocate(100, 100, 0x00FFFFFF));
  ASSERT_TRUE(mark.Allocate(10, 10, 0x00000000));
  // The rectangle is x, y, width, height, so only 5 x 5 pixels of the mark fit. Source and
  // destination sizes match, so the Lanczos filter must not soften the edge.
  StretchDrawTo(mark, target, TPxRect{95, 95, 10, 10}, rfLanczos3, TPxRect{0, 0, 10, 10});
  int changed = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const bool corner = x >= 95 && y >= 95;
      EXPECT_EQ(target.Pixel(x, y), corner ? Grey(0) : Grey(255)) << x << "," << y;
      changed += corner;
    }
  EXPECT_EQ(changed, 25);
}

TEST(StretchDraw, HalfAlphaBlackOnWhiteGives127) {
  TPxBitmap target, mark;
  ASSERT_TRUE(target.Allocate(8, 8, 0x00FFFFFF));
  ASSERT_TRUE(mark.Allocate(4, 4, 0x00000000, 128));
  target.FillAlpha(200);
  StretchDrawTo(mark, target, TPxRect{2, 2, 4, 4}, rfLanczos3, TPxRect{0, 0, 4, 4});
  // 255 + floor(128 * (0 - 255) / 256) = 255 - 128 = 127; rounding -127.5 towards zero would give
  // 128.
  EXPECT_EQ(target.Pixel(3, 3), Grey(127));
  EXPECT_EQ(target.Pixel(1, 1), Grey(255));
  EXPECT_EQ(target.Alpha(3, 3), 200);  // the destination's alpha stays
}

TEST(StretchDraw, BlendUsesFloorOfTheShiftedDifference) {
  // d + floor(a (s - d) / 256) for both signs of s - d.
  TPxBitmap target, mark;
  MakeColour(target, {{Rgb(10, 200, 100)}});
  MakeColour(mark, {{Rgb(250, 0, 100)}});
  mark.FillAlpha(100);
  // Red rises, green falls and blue has no difference to blend. Truncating -78.125 instead of
  // flooring it would make green 122.
  DrawTo(mark, target, 0, 0);
  // 10 + floor(100 * 240 / 256) = 103; 200 + floor(-20000 / 256) = 121.
  EXPECT_EQ(target.Pixel(0, 0), Rgb(103, 121, 100));

  TPxBitmap t2;
  MakeColour(t2, {{Rgb(10, 200, 100)}});
  TPxBitmap plain;
  MakeColour(plain, {{Rgb(250, 0, 100)}});
  // No alpha: transparency x opacity = trunc(0.5 x 200) = 100.
  StretchDrawTo(plain, t2, TPxRect{0, 0, 1, 1}, rfNone, TPxRect{0, 0, 1, 1}, 0.5, 200);
  EXPECT_EQ(t2.Pixel(0, 0), Rgb(103, 121, 100));
}

// Four ways to have nothing to draw: a destination without width, a source without height, a
// destination starting at the target's right edge and a source starting past the mark's last
// column. Black on white makes a stray pixel show.
TEST(StretchDraw, EmptyRectanglesDrawNothing) {
  TPxBitmap target, mark;
  ASSERT_TRUE(target.Allocate(8, 8, 0x00FFFFFF));
  ASSERT_TRUE(mark.Allocate(4, 4, 0x00000000));
  StretchDrawTo(mark, target, TPxRect{0, 0, 0, 4}, rfNone, TPxRect{0, 0, 4, 4});
  StretchDrawTo(mark, target, TPxRect{0, 0, 4, 4}, rfNone, TPxRect{0, 0, 4, 0});
  StretchDrawTo(mark, target, TPxRect{8, 0, 4, 4}, rfNone, TPxRect{0, 0, 4, 4});
  StretchDrawTo(mark, target, TPxRect{0, 0, 4, 4}, rfNone, TPxRect{4, 0, 4, 4});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(target.Pixel(x, y), Grey(255));
}

TEST(StretchDraw, LargerThanTargetIsClippedOnBothSides) {
  // A 20 x 20 watermark centred on a 10 x 10 image starts at (-5, -5): the
  // visible part is its middle.
  for (TResampleFilter filter : {rfNone, rfLanczos3}) {
    TPxBitmap target, mark;
    ASSERT_TRUE(target.Allocate(10, 10, 0x00FFFFFF));
    MakeCoordinates(mark, 20, 20);
    // Both sizes are 20 x 20, so the scale is 1 and clipping shifts the source by 5: target (0, 0)
    // shows source (5, 5), and (9, 9) shows (14, 14).
    StretchDrawTo(mark, target, TPxRect{-5, -5, 20, 20}, filter, TPxRect{0, 0, 20, 20});
    EXPECT_EQ(target.Pixel(0, 0), Rgb(5, 5, 7)) << int(filter);
    EXPECT_EQ(target.Pixel(9, 9), Rgb(14, 14, 7)) << int(filter);
  }
}

TEST(StretchDraw, ClippedScaledSourceIsCutByTheScale) {
  // 4 x 1 source drawn 8 wide from x = -2: the two removed pixels remove
  // round(2 x 0.5) = 1 source column; the rest maps column by column.
  TPxBitmap target, mark;
  ASSERT_TRUE(target.Allocate(10, 1, 0x00FFFFFF));
  MakeCoordinates(mark, 4, 1);
  // Ties round to the even neighbour: 1.5 and 2.5 both give 2, and 3.5 gives 4, one past the last
  // column, hence the clamp. Rounding half up would put column 3 at x = 3.
  StretchDrawTo(mark, target, TPxRect{-2, 0, 8, 1}, rfNone, TPxRect{0, 0, 4, 1});
  // Source columns round(x x 3 / 6 + 1) for x = 0..5: 1 2 2 2 3 4 -> 4 clamped to 3.
  Rows expected = {{Rgb(1, 0, 7), Rgb(2, 0, 7), Rgb(2, 0, 7), Rgb(2, 0, 7), Rgb(3, 0, 7),
                    Rgb(3, 0, 7), Grey(255), Grey(255), Grey(255), Grey(255)}};
  EXPECT_EQ(ColoursOf(target), expected);
}

TEST(StretchDraw, ScalingResamplesSourceAndAlpha) {
  TPxBitmap mark;
  MakeColour(mark, {{Rgb(255, 0, 0), Rgb(0, 0, 0)}, {Rgb(0, 0, 255), Rgb(255, 255, 255)}});
  TPxBitmap expected;
  // Drawing with a scale must equal a separate resample with the same filter, so the expected
  // pixels are computed here.
  ResampleInto(mark, expected, 4, 4, rfLanczos3);
  TPxBitmap target;
  ASSERT_TRUE(target.Allocate(6, 6, 0x00808080));
  StretchDrawTo(mark, target, TPxRect{1, 1, 4, 4}, rfLanczos3, TPxRect{0, 0, 2, 2});
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(target.Pixel(x + 1, y + 1), expected.Pixel(x, y)) << x << "," << y;

  // A fully transparent watermark leaves the target as it was.
  mark.FillAlpha(0);
  // Alpha 0 has to survive the scaling from 2 x 2 to 4 x 4, or the mark could tint the grey 128.
  TPxBitmap untouched;
  ASSERT_TRUE(untouched.Allocate(6, 6, 0x00808080));
  StretchDrawTo(mark, untouched, TPxRect{1, 1, 4, 4}, rfFastLinear, TPxRect{0, 0, 2, 2});
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(untouched.Pixel(x, y), Grey(128));
}

TEST(StretchDraw, GreyTargetBecomesColourAndGreySourceReadsAsColour) {
  TPxBitmap target, mark;
  MakeGrey(target, {{10, 20}, {30, 40}});
  MakeGrey(mark, {{200}});
  DrawTo(mark, target, 1, 1);
  ASSERT_EQ(target.PixelFormat(), px24RGB);
  EXPECT_EQ(target.Pixel(0, 0), Grey(10));
  EXPECT_EQ(target.Pixel(1, 1), Grey(200));
}

// The 100 extra columns split evenly: the old image lands on x = 50..249 and the border takes
// 0..49 and 250..299. A fill alpha of 255 needs no alpha channel, so none may appear.
TEST(ResizeCanvas, CentredEnlargementBordersBothSides) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(200, 200, 0x00FFFFFF));
  TImageProc proc(&b);
  proc.Background = 0x0000FF00;  // green
  proc.ResizeCanvas(300, 200, 255, 1, 1);
  ASSERT_EQ(b.Width(), 300);
  ASSERT_EQ(b.Height(), 200);
  EXPECT_EQ(b.Pixel(49, 100), Rgb(0, 255, 0));
  EXPECT_EQ(b.Pixel(50, 100), Grey(255));
  EXPECT_EQ(b.Pixel(249, 0), Grey(255));
  EXPECT_EQ(b.Pixel(250, 199), Rgb(0, 255, 0));
  EXPECT_FALSE(b.HasAlphaChannel());
}

// Alignment 0 keeps the left edge, 1 centres and 2 keeps the right edge. An odd difference is
// truncated: 5 to 8 centred gives 3 div 2 = 1 new column on the left and 2 on the right.
TEST(ResizeCanvas, AlignmentsOnOneRow) {
  struct Case {
    int32_t width;
    int align;
    std::vector<int> expected;  // grey values; 0 is the background
  };
  const Case cases[] = {
      {3, 0, {1, 2, 3}},
      {3, 1, {2, 3, 4}},
      {3, 2, {3, 4, 5}},
      {8, 0, {1, 2, 3, 4, 5, 0, 0, 0}},
      {8, 1, {0, 1, 2, 3, 4, 5, 0, 0}},
      {8, 2, {0, 0, 0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    TPxBitmap b;
    MakeGrey(b, {{1, 2, 3, 4, 5}});
    TImageProc proc(&b);
    proc.ResizeCanvas(c.width, 1, 255, c.align, 0);
    EXPECT_EQ(GreysOf(b), (std::vector<std::vector<int>>{c.expected}))
        << c.width << " align " << c.align;
  }
}

TEST(ResizeCanvas, FillAlphaCreatesChannelForTheNewArea) {
  TPxBitmap b;
  MakePattern(b, 4, 4);
  TImageProc proc(&b);
  // Columns 0 and 5 are new and take the fill alpha 0; the old pixels had no channel and count as
  // opaque, 255.
  proc.ResizeCanvas(6, 4, 0, 1, 1);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_EQ(b.Alpha(1, 0), 255);
  EXPECT_EQ(b.Alpha(4, 3), 255);
  EXPECT_EQ(b.Alpha(5, 3), 0);
  EXPECT_FALSE(b.AlphaChannelIfAny()->Full);
}

TEST(ResizeCanvas, OneBitRowsShiftByBits) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(5, 1, px1g));
  b.Scanline(0)[0] = 0b10100000;
  TImageProc proc(&b);
  proc.Background = 0;  // black
  // Right alignment shifts the content by 11 - 5 = 6 bits, across a byte boundary: the set pixels
  // 0 and 2 move to 6 and 8. The mask 0xE0 keeps pixels 8 to 10, as the rest of that byte lies
  // outside the image.
  proc.ResizeCanvas(11, 1, 255, 2, 0);
  ASSERT_EQ(b.PixelFormat(), px1g);
  EXPECT_EQ(b.Scanline(0)[0], 0b00000010);  // content starts at x = 6
  EXPECT_EQ(b.Scanline(0)[1] & 0xE0, 0b10000000);
}

TEST(ResizeCanvas, NothingForBadOrSameSize) {
  TPxBitmap b;
  MakePattern(b, 4, 4);
  TImageProc proc(&b);
  bool finished = false;
  proc.OnFinishWork = [&](TImageProc&) { finished = true; };
  // A zero width and an unchanged size both end without a finish event, and the second call's fill
  // alpha 0 must not create a channel.
  proc.ResizeCanvas(0, 5, 255, 1, 1);
  proc.ResizeCanvas(4, 4, 0, 1, 1);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(SetTransparentColor, ExactColourBecomesTransparent) {
  TPxBitmap b;
  MakeColour(b, {{Rgb(1, 2, 3), Rgb(1, 2, 4), Rgb(1, 2, 3)}});
  // Red is the highest of the three bytes. The value serves as both bounds, so the middle pixel,
  // whose blue differs by one, stays opaque.
  const uint32_t c = 0x010203;
  SetTransparentColor(b, 0, c, c);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_EQ(b.Alpha(1, 0), 255);
  EXPECT_EQ(b.Alpha(2, 0), 0);
  EXPECT_FALSE(b.AlphaChannelIfAny()->Full);
}

TEST(SetTransparentColor, RangesAndFormats) {
  TPxBitmap b;
  MakeColour(b, {{Rgb(10, 20, 30), Rgb(11, 20, 30), Rgb(10, 20, 31)}});
  b.SetPixelFormat(px32RGB);
  SetTransparentColor(b, 40, 0x0A141E, 0x0B141E);  // red 10..11, green 20, blue 30
  EXPECT_EQ(b.Alpha(0, 0), 40);
  EXPECT_EQ(b.Alpha(1, 0), 40);
  EXPECT_EQ(b.Alpha(2, 0), 255);
  EXPECT_EQ(b.Scanline(0)[3], 40);  // fourth byte follows the alpha channel
  EXPECT_EQ(b.Scanline(0)[11], 255);

  TPxBitmap bits;
  ASSERT_TRUE(bits.Allocate(3, 1, px1g));
  bits.Scanline(0)[0] = 0b01000000;
  SetTransparentColor(bits, 0, 0x000000, 0x000000);  // black pixels
  EXPECT_EQ(GreysOf(*bits.AlphaChannelIfAny()), (std::vector<std::vector<int>>{{0, 255, 0}}));
  TPxBitmap bits2;
  bits2.Assign(bits);
  bits2.RemoveAlphaChannel();
  SetTransparentColor(bits2, 0, 0xFFFFFF, 0xFFFFFF);  // white pixels
  EXPECT_EQ(GreysOf(*bits2.AlphaChannelIfAny()), (std::vector<std::vector<int>>{{255, 0, 255}}));

  TPxBitmap grey;
  MakeGrey(grey, {{0, 0}});
  // Both pixels are black and inside the range, yet a px8g image is expected to get only an opaque
  // channel.
  SetTransparentColor(grey, 0, 0, 0);
  ASSERT_TRUE(grey.HasAlphaChannel());
  EXPECT_TRUE(grey.AlphaChannelIfAny()->Full);
  EXPECT_EQ(grey.Alpha(0, 0), 255);
}

}  // namespace
}  // namespace ardenvale
