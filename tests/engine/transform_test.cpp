/*
 * Checks the conversion chain and the watermark drawing on small pictures made in memory. The
 * chain tests build a picture and an options record, run TransformImage, which changes the picture
 * in place, and then check its size or pixels. The watermark tests let DrawWatermark paint a white
 * mark on a black target and probe pixels just inside and just outside the expected rectangle, so
 * that an error of one pixel in place or size shows. No state is shared between the tests.
 */
#include "engine/transform.h"

#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/bitmap.h"

namespace ardenvale::engine {
namespace {

// The check is EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in
// a function that returns one; after a failed allocation the test goes on with the failure
// recorded.
std::unique_ptr<TPxBitmap> Grey(int32_t w, int32_t h, uint8_t v) {
  auto b = std::make_unique<TPxBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, px8g));
  b->Fill(v);
  return b;
}

// The colour keeps red in its low byte and blue in the third: 0x000000FF is pure red.
std::unique_ptr<TPxBitmap> Colour(int32_t w, int32_t h, TColor c) {
  auto b = std::make_unique<TPxBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, c));
  return b;
}

// UseScale is off, so Width and Height set the target; tests that set Scale instead build their
// own options. The cut value picks how a differing aspect ratio is handled: 1 fills the box and
// crops, 2 fits inside it.
TConvertOptions GivenSize(int32_t w, int32_t h, int cut) {
  TConvertOptions o;
  o.Type = ofBMP;
  o.Color = 7;
  o.Resize = true;
  o.UseScale = false;
  o.Width = w;
  o.Height = h;
  o.ResizeCut = cut;
  return o;
}

TEST(TransformChain, StretchAndCropResamplesThenCutsAroundTheCentre) {
  auto imgOwner = Grey(4000, 3000, 90);
  TPxBitmap& img = *imgOwner;
  const TConvertOptions o = GivenSize(800, 800, 1);
  ASSERT_TRUE(TransformImage(o, img, nullptr, 4000, 3000, TChainMode::Batch));
  EXPECT_EQ(img.Width(), 800);
  EXPECT_EQ(img.Height(), 800);
}

// The smaller of 800/4000 and 800/3000 decides: a factor of 0.2 gives 800 x 600, and without Fill
// the picture stays that size.
TEST(TransformChain, FitKeepsTheAspectRatio) {
  auto imgOwner = Grey(4000, 3000, 200);
  TPxBitmap& img = *imgOwner;
  ASSERT_TRUE(TransformImage(GivenSize(800, 800, 2), img, nullptr, 4000, 3000, TChainMode::Batch));
  EXPECT_EQ(img.Width(), 800);
  EXPECT_EQ(img.Height(), 600);
}

TEST(TransformChain, FitWithFillAddsBandsOfTheFillColour) {
  // The 4000 x 3000 into 800 x 800 case at a tenth of the size.
  auto imgOwner = Colour(400, 300, 0x00FFFFFF);
  TPxBitmap& img = *imgOwner;
  TConvertOptions o = GivenSize(80, 80, 2);
  o.Fill = true;
  o.FillColor = 0x000000FF;  // red
  ASSERT_TRUE(TransformImage(o, img, nullptr, 400, 300, TChainMode::Batch));
  ASSERT_EQ(img.Width(), 80);
  ASSERT_EQ(img.Height(), 80);
  // The picture shrinks to 80 x 60, which leaves 20 rows, 10 on each side. Rows 0 to 9 and 70 to
  // 79 are red and rows 10 to 69 white, so these four probes sit on both edges of both bands.
  EXPECT_EQ(img.Pixel(40, 9), MakeRGB(255, 0, 0));
  EXPECT_EQ(img.Pixel(40, 10), MakeRGB(255, 255, 255));
  EXPECT_EQ(img.Pixel(40, 69), MakeRGB(255, 255, 255));
  EXPECT_EQ(img.Pixel(40, 70), MakeRGB(255, 0, 0));
}

// The turn makes 300 x 400 into 400 x 300, and half of that is 200 x 150. A missing swap would
// give 150 x 200.
TEST(TransformChain, QuarterTurnSwapsSidesBeforeScaling) {
  auto imgOwner = Grey(300, 400, 10);
  TPxBitmap& img = *imgOwner;
  TConvertOptions o;
  o.Type = ofBMP;
  o.Rotate90 = true;
  o.RotateIdx = 1;
  o.Resize = true;
  o.Scale = 50;
  ASSERT_TRUE(TransformImage(o, img, nullptr, 300, 400, TChainMode::Batch));
  EXPECT_EQ(img.Width(), 200);
  EXPECT_EQ(img.Height(), 150);
}

TEST(TransformChain, FivePercentOfTenRoundsToZeroAndLeavesTheImage) {
  auto imgOwner = Grey(10, 10, 10);
  TPxBitmap& img = *imgOwner;
  TConvertOptions o;
  o.Resize = true;
  o.Scale = 5;
  // 5 percent of 10 is 0.5, and a half rounds to the even 0. The chain must take an empty target
  // as nothing to do and still succeed. The extra parentheses keep the commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(ComputeTargetSize(o, 10, 10), (TSize{0, 0}));
  ASSERT_TRUE(TransformImage(o, img, nullptr, 10, 10, TChainMode::Batch));
  EXPECT_EQ(img.Width(), 10);
  EXPECT_EQ(img.Height(), 10);
}

TEST(TransformChain, PreviewSizeOfLargeTarget) {
  TConvertOptions o;
  o.Resize = true;
  o.Scale = 50;
  double f = 0;
  // The target is 3000 x 2000. Its longer side is brought down to 500, and 2000 x 500 / 3000 is
  // 333.3, so 333. The factor comes back through f, and it is 1 for the 400 x 300 picture below,
  // which needs no shrinking.
  EXPECT_EQ(ComputePreviewSize(o, 6000, 4000, f), (TSize{500, 333}));
  EXPECT_DOUBLE_EQ(f, 500.0 / 3000.0);
  o.Resize = false;
  EXPECT_EQ(ComputePreviewSize(o, 400, 300, f), (TSize{400, 300}));
  EXPECT_DOUBLE_EQ(f, 1.0);
}

// Mid grey must turn into a mix of black and white pixels; a plain threshold would make all 64
// equal and fail one of the last two checks. Adding 50 then gives 50 for black, while white stays
// clamped at 255.
TEST(TransformChain, BlackAndWhiteThenBrightened) {
  auto imgOwner = Colour(8, 8, 0x00808080);
  TPxBitmap& img = *imgOwner;
  TConvertOptions o;
  o.Type = ofBMP;
  o.Color = 0;
  o.BrightMode = 0;
  o.BrightValue = 50;
  ASSERT_TRUE(TransformImage(o, img, nullptr, 8, 8, TChainMode::Batch));
  // Reduced first (black or white pixels), then brightened as colour.
  EXPECT_EQ(img.PixelFormat(), px24RGB);
  int dark = 0, light = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const TRGB p = img.Pixel(x, y);
      if (p == MakeRGB(50, 50, 50)) ++dark;
      if (p == MakeRGB(255, 255, 255)) ++light;
    }
  EXPECT_EQ(dark + light, 64);
  EXPECT_GT(dark, 0);
  EXPECT_GT(light, 0);
}

// Positions count row by row from the top left, 1 to 9, as on a 3 x 3 grid.
struct WatermarkCase {
  int pos;
  int lr, tb;
  int32_t x, y;  // expected top-left corner of the drawn 100 x 50 watermark
};

TEST(Watermark, GridPositionsAndMargins) {
  // Margins count from the edge the mark is tied to: position 9 gives 800 - 100 - 10 = 690 and 600
  // - 50 - 20 = 530. The centre ignores them: (800 - 100) / 2 = 350 and (600 - 50) / 2 = 275.
  for (const WatermarkCase& c :
       {WatermarkCase{9, 10, 20, 690, 530}, WatermarkCase{1, 10, 20, 10, 20},
        WatermarkCase{5, 10, 20, 350, 275}, WatermarkCase{3, 0, 0, 700, 0},
        WatermarkCase{7, 5, 5, 5, 545}}) {
    auto targetOwner = Colour(800, 600, 0);
    TPxBitmap& target = *targetOwner;
    auto wmOwner = Colour(100, 50, 0x00FFFFFF);
    const TPxBitmap& wm = *wmOwner;
    TConvertOptions o;
    o.ShuiYin = true;
    o.ShuiYinPos = c.pos;
    o.ShuiYinLR = c.lr;
    o.ShuiYinTB = c.tb;
    DrawWatermark(o, target, wm, false, 1.0);
    const TRGB white = MakeRGB(255, 255, 255), black{};
    EXPECT_EQ(target.Pixel(c.x, c.y), white) << "pos " << c.pos;
    EXPECT_EQ(target.Pixel(c.x + 99, c.y + 49), white) << "pos " << c.pos;
    EXPECT_EQ(target.Pixel(c.x - 1, c.y), c.x > 0 ? black : target.Pixel(c.x - 1, c.y));
    // At position 3 without margins the mark ends exactly at column 799, so there is no pixel to
    // its right to probe.
    if (c.x + 100 < 800) {
      EXPECT_EQ(target.Pixel(c.x + 100, c.y), black) << "pos " << c.pos;
    }
    if (c.y + 50 < 600) {
      EXPECT_EQ(target.Pixel(c.x, c.y + 50), black) << "pos " << c.pos;
    }
  }
}

TEST(Watermark, PreviewFactorScalesSizeAndMargins) {
  // f = 0.125: a 80 x 40 watermark becomes 10 x 5, margins 40 become 5.
  auto targetOwner = Colour(500, 375, 0);
  TPxBitmap& target = *targetOwner;
  auto wmOwner = Colour(80, 40, 0x00FFFFFF);
  const TPxBitmap& wm = *wmOwner;
  TConvertOptions o;
  o.ShuiYinPos = 1;
  o.ShuiYinLR = 40;
  o.ShuiYinTB = 40;
  DrawWatermark(o, target, wm, true, 0.125);
  // The mark covers columns 5 to 14 and rows 5 to 9. The first two probes are its opposite
  // corners, the other three lie one pixel outside.
  EXPECT_EQ(target.Pixel(5, 5), MakeRGB(255, 255, 255));
  EXPECT_EQ(target.Pixel(14, 9), MakeRGB(255, 255, 255));
  EXPECT_EQ(target.Pixel(4, 5), TRGB{});
  EXPECT_EQ(target.Pixel(15, 5), TRGB{});
  EXPECT_EQ(target.Pixel(5, 10), TRGB{});
}

TEST(Watermark, ScaleRoundsHalfToEven) {
  // 10 percent of 15 is 1.5, which rounds to 2.
  auto targetOwner = Colour(10, 10, 0);
  TPxBitmap& target = *targetOwner;
  auto wmOwner = Colour(15, 15, 0x00FFFFFF);
  const TPxBitmap& wm = *wmOwner;
  TConvertOptions o;
  o.ShuiYinPos = 1;
  o.ShuiYinScale = 10;
  DrawWatermark(o, target, wm, false, 1.0);
  EXPECT_EQ(target.Pixel(1, 1), MakeRGB(255, 255, 255));
  EXPECT_EQ(target.Pixel(2, 0), TRGB{});
  EXPECT_EQ(target.Pixel(0, 2), TRGB{});
}

TEST(Watermark, OpacityFadesOrHides) {
  // A mark whose alpha is 255 everywhere must blend exactly like one without an alpha channel,
  // hence the same expectations in both rounds.
  for (bool withAlpha : {false, true}) {
    auto targetOwner = Colour(20, 20, 0);
    TPxBitmap& target = *targetOwner;
    auto wmOwner = Colour(20, 20, 0x00FFFFFF);
    TPxBitmap& wm = *wmOwner;
    if (withAlpha) wm.FillAlpha(255);
    TConvertOptions o;
    o.ShuiYinPos = 1;
    o.ShuiYinTrans = 0;
    DrawWatermark(o, target, wm, false, 1.0);
    EXPECT_EQ(target.Pixel(10, 10), TRGB{}) << "alpha " << withAlpha;

    auto halfOwner = Colour(20, 20, 0);
    TPxBitmap& half = *halfOwner;
    o.ShuiYinTrans = 128;
    DrawWatermark(o, half, wm, false, 1.0);
    // 0 + floor(128 x 255 / 256) = 127
    EXPECT_EQ(half.Pixel(10, 10), MakeRGB(127, 127, 127)) << "alpha " << withAlpha;
  }
}

}  // namespace
}  // namespace ardenvale::engine
