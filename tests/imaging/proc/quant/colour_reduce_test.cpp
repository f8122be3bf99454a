/*
 * Checks reducing images to few colours, to grey and to 1-bit black and white, and the quantizer
 * that palette conversion calls. Small images are converted in place and compared with
 * hand-computed values or with a quantizer run on an untouched copy. Free functions take a bitmap
 * directly, while TImageProc adds format conversion and undo around the same work. The quantizer
 * is reached through a process-wide setting, so the last tests clear or install it before relying
 * on it.
 */
#include "imaging/proc/colour_reduce.h"

#include <gtest/gtest.h>

#include <set>

#include "imaging/core/global_settings.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/quantizer.h"
#include "quant_fixtures.h"

namespace ardenvale {
namespace {

using testing::MakeRGB24;
using testing::MakeWobbleGradient;
using testing::PixelsOf;

// The leftmost pixel is the top bit: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20. A set bit is
// white.
bool Bit(const TPxBitmap& bw, int32_t x, int32_t y) {
  return (bw.Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void Uniform(TPxBitmap& b, int32_t w, int32_t h, TRGB c) {
  MakeRGB24(b, w, h, std::vector<TRGB>(static_cast<size_t>(w * h), c));
}

void Grey8(TPxBitmap& b, int32_t w, int32_t h, const std::vector<uint8_t>& values) {
  b.Allocate(w, h, px8g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.Scanline(y)[x] = values[static_cast<size_t>(y * w + x)];
}

// --- colour reduction

TEST(ConvertToColours, FewColoursAreKeptExactly) {
  std::vector<TRGB> c;
  for (int i = 0; i < 40; ++i) {
    // 7 and 10 share no factor, so k runs through all ten values and the 40 pixels hold ten
    // colours, below the limit of 16.
    const int k = (i * 7) % 10;
    c.push_back(MakeRGB(static_cast<uint8_t>(25 * k), static_cast<uint8_t>(255 - 20 * k),
                        static_cast<uint8_t>(k * k)));
  }
  TPxBitmap img;
  MakeRGB24(img, 8, 5, c);
  ConvertToColours(img, 16, 0);
  EXPECT_EQ(img.PixelFormat(), px24RGB);
  EXPECT_EQ(PixelsOf(img), c);
}

TEST(ConvertToColours, GreyImageGoesToRampLevels) {
  TPxBitmap img;
  MakeRGB24(
      img, 4, 1,
      {MakeRGB(100, 100, 100), MakeRGB(255, 255, 255), MakeRGB(15, 15, 15), MakeRGB(16, 16, 16)});
  // Only four colours are present, but a pure grey image is not kept as it is: 16 levels lie 16
  // apart and a grey drops to the level at or below it, 100 to 6 x 16 = 96 and 255 to 240.
  ConvertToColours(img, 16, 0);
  EXPECT_EQ(PixelsOf(img), (std::vector<TRGB>{MakeRGB(96, 96, 96), MakeRGB(240, 240, 240),
                                              MakeRGB(0, 0, 0), MakeRGB(16, 16, 16)}));
}

TEST(ConvertToColours, ManyColoursBecomePaletteColours) {
  TPxBitmap original;
  MakeWobbleGradient(original, 30, 20);
  for (int count : {16, 64, 256}) {
    TPxBitmap img;
    img.Assign(original);
    std::vector<int> percents;
    ConvertToColours(img, count, 0, [&](int p) { percents.push_back(p); });
    // The quantizer has to be built from the untouched original, with the same count, to yield the
    // palette the conversion used.
    const TPxQuantizer q(original, count);
    std::set<uint32_t> distinct;
    for (int32_t y = 0; y < img.Height(); ++y)
      for (int32_t x = 0; x < img.Width(); ++x) {
        const TRGB expected = q.Palette()[static_cast<size_t>(q.Map(original.Pixel(x, y)))];
        ASSERT_EQ(img.Pixel(x, y), expected) << count << " colours at " << x << "," << y;
        distinct.insert(RGBToRGB24(expected));
      }
    EXPECT_LE(distinct.size(), static_cast<size_t>(count));
    // trunc((row + 1) x 100 / (Height + 0.5)) after each row.
    ASSERT_EQ(percents.size(), 20u);
    // With 20 rows the first report is 100 / 20.5 = 4.87 and the last 2000 / 20.5 = 97.56, so 100
    // is not reached here.
    EXPECT_EQ(percents.front(), 4);
    EXPECT_EQ(percents.back(), 97);
  }
}

TEST(ConvertToColours, FileStoredImageGivesSameResult) {
  TPxBitmap memory, file;
  MakeWobbleGradient(memory, 30, 20);
  // The size limit must be set before Assign, which then puts the pixels in a file. The two checks
  // below make sure the runs really use different storage.
  file.SetMinFileSize(0);
  file.Assign(memory);
  ASSERT_TRUE(file.IsFileStored());
  ASSERT_FALSE(memory.IsFileStored());
  ConvertToColours(memory, 16, 0);
  ConvertToColours(file, 16, 0);
  EXPECT_EQ(PixelsOf(file), PixelsOf(memory));
}

TEST(ConvertToColours, DitherTwoMakesPaletteImage) {
  TPxBitmap img;
  MakeRGB24(img, 3, 2,
            {MakeRGB(9, 0, 0), MakeRGB(0, 9, 0), MakeRGB(9, 0, 0), MakeRGB(0, 0, 9),
             MakeRGB(0, 9, 0), MakeRGB(1, 2, 3)});
  img.FillAlpha(100);
  ConvertToColours(img, 16, 2);
  ASSERT_EQ(img.PixelFormat(), px8p);
  // Entries follow first appearance, row by row: (9, 0, 0), (0, 9, 0), (0, 0, 9), (1, 2, 3). The
  // palette still has 256 slots, of which 4 are used.
  EXPECT_EQ(img.PaletteUsed(), 4);
  EXPECT_EQ(img.PaletteLength(), 256);
  EXPECT_EQ(img.Palette()[0], MakeRGB(9, 0, 0));
  EXPECT_EQ(img.Palette()[3], MakeRGB(1, 2, 3));
  EXPECT_EQ(img.Scanline(0)[0], 0);
  EXPECT_EQ(img.Scanline(0)[1], 1);
  EXPECT_EQ(img.Scanline(1)[0], 2);
  EXPECT_EQ(img.Scanline(1)[2], 3);
  ASSERT_TRUE(img.HasAlphaChannel());
  EXPECT_EQ(img.Alpha(2, 1), 100);

  // Above 256 colours a palette image is impossible: reduced in place instead.
  TPxBitmap wide;
  MakeWobbleGradient(wide, 30, 20);
  ConvertToColours(wide, 300, 2);
  EXPECT_EQ(wide.PixelFormat(), px24RGB);
}

TEST(ConvertToColours, CountBelowThreeGivesBlackAndWhite) {
  // Dither 0: ordered dither. (250, 250, 250) has level 62.
  TPxBitmap ordered;
  Uniform(ordered, 8, 8, MakeRGB(250, 250, 250));
  ConvertToColours(ordered, 2, 0);
  ASSERT_EQ(ordered.PixelFormat(), px1g);
  // The mirrored positions show that the matrix row is picked by x: (3, 4) is black and (4, 3)
  // white, although the image is uniform.
  EXPECT_FALSE(Bit(ordered, 3, 4));
  EXPECT_TRUE(Bit(ordered, 4, 3));
  // Dither non-zero: threshold by the average colour, so a uniform image is white.
  TPxBitmap threshold;
  Uniform(threshold, 8, 8, MakeRGB(250, 250, 250));
  // The average is 250, and a grey equal to the threshold counts as white.
  ConvertToColours(threshold, 0, 1);
  ASSERT_EQ(threshold.PixelFormat(), px1g);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_TRUE(Bit(threshold, x, y));
}

TEST(ConvertToColours, AboveLimitDoesNothing) {
  TPxBitmap original;
  MakeWobbleGradient(original, 30, 20);
  TPxBitmap img;
  img.Assign(original);
  ConvertToColours(img, 1025, 0);
  EXPECT_EQ(PixelsOf(img), PixelsOf(original));
}

// --- 1-bit to 24-bit

TEST(ConvertTo24Bit, ExpandsBitsAndKeepsAlpha) {
  TPxBitmap bw;
  // Eleven pixels cross into a second byte, whose lower five bits are padding and must not become
  // pixels.
  ASSERT_TRUE(bw.Allocate(11, 2, px1g));
  bw.Scanline(0)[0] = 0b10100000;
  bw.Scanline(0)[1] = 0b01100000;  // pixels 8..10: 0 1 1
  bw.Scanline(1)[0] = 0xFF;
  bw.Scanline(1)[1] = 0x00;
  bw.SetAlpha(10, 1, 7);
  ConvertTo24Bit(bw);
  ASSERT_EQ(bw.PixelFormat(), px24RGB);
  const TRGB k = MakeRGB(0, 0, 0), w = MakeRGB(255, 255, 255);
  EXPECT_EQ(PixelsOf(bw), (std::vector<TRGB>{w, k, w, k, k, k, k, k, k, w, w,  //
                                             w, w, w, w, w, w, w, w, k, k, k}));
  EXPECT_EQ(bw.Alpha(10, 1), 7);
}

TEST(ConvertTo24Bit, LeavesOtherFormatsAlone) {
  TPxBitmap p;
  ASSERT_TRUE(p.Allocate(2, 2, px8p));
  p.Fill(3);
  TImageProc proc(&p);
  proc.ConvertTo24Bit();
  EXPECT_EQ(p.PixelFormat(), px8p);
  EXPECT_EQ(p.Scanline(1)[1], 3);
}

// --- grey and black and white

TEST(ConvertToGray, WeightsTwentyOneSeventyOneEight) {
  TPxBitmap img;
  MakeRGB24(img, 4, 1,
            {MakeRGB(255, 0, 0), MakeRGB(0, 0, 255), MakeRGB(255, 255, 255), MakeRGB(0, 255, 0)});
  // Results are truncated: 255 x 0.21 = 53.55 gives 53, 255 x 0.08 = 20.4 gives 20 and 255 x 0.71
  // = 181.05 gives 181. White keeps 255 because the weights add up to 1.
  ConvertToGray(img);
  EXPECT_EQ(PixelsOf(img), (std::vector<TRGB>{MakeRGB(53, 53, 53), MakeRGB(20, 20, 20),
                                              MakeRGB(255, 255, 255), MakeRGB(181, 181, 181)}));
}

TEST(ConvertToGray, OneBitImageBecomesBlackAndWhiteRGB) {
  TPxBitmap bw;
  ASSERT_TRUE(bw.Allocate(3, 1, px1g));
  bw.Scanline(0)[0] = 0b01000000;
  TImageProc proc(&bw);
  proc.UndoLimit = 0;
  proc.ConvertToGray();
  ASSERT_EQ(bw.PixelFormat(), px24RGB);
  EXPECT_EQ(PixelsOf(bw),
            (std::vector<TRGB>{MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(0, 0, 0)}));
}

TEST(ConvertToBlackWhite, OrderedDitherLevels) {
  struct Case {
    TRGB colour;
    std::set<std::pair<int, int>> black;  // (x, y) of black pixels in an 8 x 8 tile
    bool allBlack;
  };
  // Level 62: the matrix holds 62 at row 3, column 4 and 63 at row 7,
  // column 0; the row is picked by x.
  const std::vector<Case> cases = {
      {MakeRGB(255, 255, 255), {}, false},
      {MakeRGB(251, 251, 251), {}, false},  // near white counts as white
      {MakeRGB(250, 250, 250), {{3, 4}, {7, 0}}, false},
      {MakeRGB(251, 251, 250), {{3, 4}, {7, 0}}, false},  // grey 250
      {MakeRGB(0, 0, 0), {}, true},
  };
  for (const Case& c : cases) {
    TPxBitmap img;
    // A pixel is black where the matrix value is at least its level, so level 62 blackens two of
    // 64 positions. 16 x 9 is larger than one tile both ways: row 8 must repeat row 0, which makes
    // (7, 8) black too.
    Uniform(img, 16, 9, c.colour);
    img.FillAlpha(9);
    ConvertToBlackWhite(img);
    ASSERT_EQ(img.PixelFormat(), px1g);
    EXPECT_EQ(img.Alpha(3, 3), 9);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const bool black = c.allBlack || c.black.contains({x % 8, y % 8});
        EXPECT_EQ(Bit(img, x, y), !black) << int(c.colour.r) << " at " << x << "," << y;
      }
  }
}

TEST(Threshold, ExplicitThresholdSplitsAtGrey) {
  // Greys 53, 20, 255, 127, 128.
  TPxBitmap img;
  MakeRGB24(img, 5, 1,
            {MakeRGB(255, 0, 0), MakeRGB(0, 0, 255), MakeRGB(255, 255, 255), MakeRGB(127, 127, 127),
             MakeRGB(128, 128, 128)});
  ThresholdToBlackWhite(img, 128);
  ASSERT_EQ(img.PixelFormat(), px1g);
  // Greys below 128 turn black and 128 itself white, so the pixels read 0 0 1 0 1; 0xF8 masks off
  // the three unused bits.
  EXPECT_EQ(img.Scanline(0)[0] & 0xF8, 0b00101000);
}

TEST(Threshold, AverageOfHalfBlackHalfWhiteIs127) {
  TPxBitmap img;
  MakeRGB24(img, 2, 2,
            {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)});
  EXPECT_EQ(AverageColour(img), MakeRGB(127, 127, 127));
  ThresholdToBlackWhite(img, kThresholdAverage);
  EXPECT_FALSE(Bit(img, 0, 0));
  EXPECT_TRUE(Bit(img, 1, 0));
  EXPECT_FALSE(Bit(img, 0, 1));
  EXPECT_TRUE(Bit(img, 1, 1));
}

TEST(Threshold, AverageIsTakenOverRowAverages) {
  // Rows average 5/3 -> 1 and 7/3 -> 2, then (1 + 2) div 2 = 1; over all
  // pixels it would be 12/6 = 2, which would turn the 1s black.
  TPxBitmap img;
  Grey8(img, 3, 2, {2, 2, 1, 3, 2, 2});
  EXPECT_EQ(AverageColour(img), MakeRGB(1, 1, 1));
  ThresholdToBlackWhite(img, kThresholdAverage);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_TRUE(Bit(img, x, y));
}

TEST(Threshold, MaximumEntropy) {
  TPxBitmap img;
  Grey8(img, 12, 1, {10, 10, 10, 20, 60, 200, 200, 220, 220, 90, 90, 130});
  // The cut falls between 90 and 130 and is returned as the last dark grey plus one, 90 + 1 = 91,
  // since a grey equal to the threshold turns white.
  EXPECT_EQ(MaxEntropyThreshold(img), 91);
  ThresholdToBlackWhite(img, kThresholdMaxEntropy);
  const std::vector<bool> white = {false, false, false, false, false, true,
                                   true,  true,  true,  false, false, true};
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(Bit(img, x, 0), white[static_cast<size_t>(x)]) << x;
}

TEST(Threshold, MaximumEntropyOfTwoGreysKeepsBoth) {
  // Every cut between two greys scores 0; the image must not turn white.
  TPxBitmap img;
  Grey8(img, 4, 1, {0, 255, 255, 0});
  // Grey 0 is below a threshold of 1 and turns black, while 255 turns white; a threshold of 0
  // would make both white.
  EXPECT_EQ(MaxEntropyThreshold(img), 1);
  ThresholdToBlackWhite(img, kThresholdMaxEntropy);
  EXPECT_EQ(img.Scanline(0)[0] & 0xF0, 0b01100000);
  // A single grey has no cut at all: everything becomes white.
  TPxBitmap flat;
  Grey8(flat, 2, 1, {0, 0});
  // With no cut to choose, the function hands back the constant that asks for this method, and the
  // conversion then paints even grey 0 white.
  EXPECT_EQ(MaxEntropyThreshold(flat), kThresholdMaxEntropy);
  ThresholdToBlackWhite(flat, kThresholdMaxEntropy);
  EXPECT_TRUE(Bit(flat, 0, 0));
  EXPECT_TRUE(Bit(flat, 1, 0));
}

TEST(Threshold, PaletteSourceUsesGreyOfEntry) {
  TPxBitmap p;
  ASSERT_TRUE(p.Allocate(2, 1, px8p));
  p.SetPaletteEntry(0, MakeRGB(255, 0, 0));  // grey 53
  p.SetPaletteEntry(1, MakeRGB(0, 255, 0));  // grey 181
  p.Scanline(0)[0] = 0;
  p.Scanline(0)[1] = 1;
  // The threshold meets the grey of the palette entry: 53 is below 54 and 181 above. Compared as
  // raw indexes, 0 and 1 would both turn black.
  ThresholdToBlackWhite(p, 54);
  ASSERT_EQ(p.PixelFormat(), px1g);
  EXPECT_FALSE(Bit(p, 0, 0));
  EXPECT_TRUE(Bit(p, 1, 0));
}

// --- the processing object and the global hook

TEST(ImageProcColours, ConvertsOtherFormatsFirst) {
  TPxBitmap g;
  Grey8(g, 2, 1, {100, 200});
  TImageProc proc(&g);
  proc.UndoLimit = 0;
  proc.ConvertToColours(16, 0);
  ASSERT_EQ(g.PixelFormat(), px24RGB);
  EXPECT_EQ(PixelsOf(g), (std::vector<TRGB>{MakeRGB(96, 96, 96), MakeRGB(192, 192, 192)}));

  TPxBitmap t;
  Grey8(t, 2, 1, {0, 255});
  TImageProc thresholds(&t);
  thresholds.ConvertToBWThreshold(kThresholdAverage);
  ASSERT_EQ(t.PixelFormat(), px1g);
  EXPECT_FALSE(Bit(t, 0, 0));
  EXPECT_TRUE(Bit(t, 1, 0));
  // A copy is kept here because this processor, unlike the one above, leaves UndoLimit at its
  // default of 1.
  EXPECT_EQ(thresholds.UndoCount(), 1);
}

TEST(QuantizerHook, ProcessorInstallsQuantizerForPaletteConversion) {
  // The setting is shared by the whole process, so it is cleared first; otherwise a processor
  // built by an earlier test could make the check pass. The hook must outlive the temporary
  // processor that installed it.
  PxGlobalSettings().QuantizeToPalette = nullptr;
  { TImageProc proc; }
  ASSERT_TRUE(static_cast<bool>(PxGlobalSettings().QuantizeToPalette));
  TPxBitmap img;
  MakeRGB24(img, 3, 1, {MakeRGB(5, 6, 7), MakeRGB(200, 1, 1), MakeRGB(5, 6, 7)});
  TPxBitmap out;
  ASSERT_TRUE(out.Allocate(3, 1, px8p));
  PxGlobalSettings().QuantizeToPalette(img, out, 256);
  EXPECT_EQ(out.PaletteUsed(), 2);
  EXPECT_EQ(out.Palette()[0], MakeRGB(5, 6, 7));
  EXPECT_EQ(out.Palette()[1], MakeRGB(200, 1, 1));
  EXPECT_EQ(out.Scanline(0)[0], 0);
  EXPECT_EQ(out.Scanline(0)[1], 1);
  EXPECT_EQ(out.Scanline(0)[2], 0);
}

TEST(QuantizerHook, PaletteConversionOfTheBitmapUsesQuantizer) {
  // Installed directly, so that the test does not depend on an earlier one having built a
  // processor.
  InstallQuantizer();
  // Seven colours: the exact palette, where a fixed colour cube would move them.
  std::vector<TRGB> c;
  // Fourteen pixels make two equal rows of seven colours, so palette entry k is colour k and both
  // rows read 0 to 6.
  for (int i = 0; i < 14; ++i) {
    const int k = i % 7;
    c.push_back(MakeRGB(static_cast<uint8_t>(13 + 30 * k), static_cast<uint8_t>(200 - 9 * k),
                        static_cast<uint8_t>(77)));
  }
  TPxBitmap img;
  MakeRGB24(img, 7, 2, c);
  img.SetPixelFormat(px8p);
  ASSERT_EQ(img.PixelFormat(), px8p);
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(img.Palette()[static_cast<size_t>(k)], c[static_cast<size_t>(k)]);
  for (int32_t x = 0; x < 7; ++x) {
    EXPECT_EQ(img.Scanline(0)[x], x);
    EXPECT_EQ(img.Scanline(1)[x], x);
  }
}

}  // namespace
}  // namespace ardenvale
