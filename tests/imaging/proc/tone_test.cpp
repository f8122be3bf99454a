/*
 * Checks brightness and contrast changes on bitmaps of a few pixels, where each result can be
 * worked out by hand. A TImageProc alters the bitmap it was given, and the test then reads pixels,
 * format or progress reports. Contrast is measured from the average colour of the whole picture,
 * so the contrast tests choose pixels with a known mean or take the average before the call.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/proc/colour_reduce.h"
#include "imaging/proc/imageproc.h"
#include "proc_fixtures.h"

namespace ardenvale {
namespace {

using testing_proc::ColoursOf;
using testing_proc::Grey;
using testing_proc::MakeColour;
using testing_proc::MakePattern;
using testing_proc::Rgb;
using testing_proc::Rows;
using testing_proc::SamePixels;

TEST(IntensityRGB, AddsAndClamps) {
  struct Case {
    int v;
    TRGB expected;
  };
  // For -50 the channels give 250 - 50 = 200, 100 - 50 = 50 and 0 - 50, which is held at 0.
  for (const Case& c : {Case{50, Rgb(255, 150, 50)}, Case{-50, Rgb(200, 50, 0)},
                        Case{0, Rgb(250, 100, 0)}, Case{300, Rgb(255, 255, 255)}}) {
    TPxBitmap b;
    MakeColour(b, {{Rgb(250, 100, 0)}});
    TImageProc proc(&b);
    proc.IntensityRGB(c.v, c.v, c.v);
    EXPECT_EQ(b.Pixel(0, 0), c.expected) << c.v;
  }
  TPxBitmap b;
  MakeColour(b, {{Rgb(10, 20, 30)}});
  TImageProc proc(&b);
  proc.IntensityRGB(1, -5, 100);  // each channel its own table
  EXPECT_EQ(b.Pixel(0, 0), Rgb(11, 15, 130));
}

// An amount of zero must not skip the conversion to 24 bits.
TEST(IntensityRGB, OneBitImageBecomesColourEvenWithZero) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(9, 2, px1g));
  b.Scanline(0)[0] = 0x80;
  TImageProc proc(&b);
  proc.IntensityRGB(0, 0, 0);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), Grey(255));
  EXPECT_EQ(b.Pixel(1, 0), Grey(0));
}

TEST(IntensityRGB, ThirtyTwoBitKeepsFourthByteAndAlpha) {
  TPxBitmap b;
  MakeColour(b, {{Rgb(1, 2, 3), Rgb(4, 5, 6)}});
  b.SetPixelFormat(px32RGB);
  // The fourth byte of a pixel and the separate alpha channel are independent stores; both must
  // come through unchanged. Byte 4 is the blue of the second pixel, 6 + 10 = 16.
  b.Scanline(0)[3] = 77;
  b.SetAlpha(1, 0, 9);
  TImageProc proc(&b);
  proc.IntensityRGB(10, 10, 10);
  ASSERT_EQ(b.PixelFormat(), px32RGB);
  const uint8_t* p = b.Scanline(0);
  EXPECT_EQ(p[0], 13);  // blue
  EXPECT_EQ(p[2], 11);  // red
  EXPECT_EQ(p[3], 77);
  EXPECT_EQ(p[4], 16);
  EXPECT_EQ(b.Alpha(1, 0), 9);
  EXPECT_EQ(b.Alpha(0, 0), 255);
}

// Three rows give 100 / 2.5 = 40, then 80 and 120, so the reports are not limited to 100.
TEST(IntensityRGB, ProgressFollowsTheRowFormula) {
  TPxBitmap b;
  MakePattern(b, 4, 3);
  TImageProc proc(&b);
  std::vector<int> reports;
  proc.OnProgress = [&](TImageProc&, int p) { reports.push_back(p); };
  proc.IntensityRGB(1, 1, 1);
  // trunc(row x 100 / 2.5)
  EXPECT_EQ(reports, (std::vector<int>{40, 80, 120}));
}

TEST(Contrast, ZeroLeavesPixels) {
  TPxBitmap b, ref;
  MakePattern(b, 13, 7);
  ref.Assign(b);
  TImageProc proc(&b);
  proc.Contrast(0);
  EXPECT_TRUE(SamePixels(b, ref));
}

TEST(Contrast, MinusHundredGivesTheAverageColour) {
  TPxBitmap b;
  MakeColour(b, {{Rgb(0, 10, 200), Rgb(255, 30, 100)}, {Rgb(40, 50, 60), Rgb(70, 80, 90)}});
  // Taken before the call, since Contrast overwrites the pixels it is computed from.
  const TRGB mean = AverageColour(b);
  TImageProc proc(&b);
  proc.Contrast(-100);
  for (const auto& row : ColoursOf(b))
    for (const TRGB& p : row) EXPECT_EQ(p, mean);
}

TEST(Contrast, TablesRoundHalfToEvenAroundTheMean) {
  // Mean red 101: F = 1.5 for Amount 5.
  TPxBitmap b;
  // The red mean is (100 + 102 + 95 + 107) / 4 = 101. Green and blue have mean 0 and stay 0.
  MakeColour(b, {{Rgb(100, 0, 0), Rgb(102, 0, 0), Rgb(95, 0, 0), Rgb(107, 0, 0)}});
  ASSERT_EQ(AverageColour(b).r, 101);
  TImageProc proc(&b);
  proc.Contrast(5);
  // (100-101)*1.5+101 = 99.5 -> 100; 102 -> 102.5 -> 102; 95 -> 92; 107 -> 110
  EXPECT_EQ(ColoursOf(b), (Rows{{Rgb(100, 0, 0), Rgb(102, 0, 0), Rgb(92, 0, 0), Rgb(110, 0, 0)}}));
}

TEST(Contrast, HundredSaturatesFarFromTheMean) {
  TPxBitmap b;
  MakeColour(b, {{Grey(100), Grey(112), Grey(88), Grey(113), Grey(87)}});
  ASSERT_EQ(AverageColour(b), Grey(100));
  TImageProc proc(&b);
  // Grey 112 becomes (112 - 100) * 11 + 100 = 232, while 88 gives -32 and is held at 0. In the
  // second picture 115 gives 265 and is held at 255.
  proc.Contrast(100);  // F = 11
  EXPECT_EQ(ColoursOf(b), (Rows{{Grey(100), Grey(232), Grey(0), Grey(243), Grey(0)}}));
  TPxBitmap c;
  MakeColour(c, {{Grey(85), Grey(115)}});
  TImageProc pc(&c);
  pc.Contrast(100);
  EXPECT_EQ(ColoursOf(c), (Rows{{Grey(0), Grey(255)}}));
}

// Both pixels share one palette colour, so the mean equals that colour and any contrast leaves it
// alone; only the lookup through the palette can change the result.
TEST(Contrast, PaletteImageIsConvertedFirst) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, px8p));
  b.SetPaletteEntry(1, Rgb(50, 60, 70));
  b.Scanline(0)[0] = 1;
  b.Scanline(0)[1] = 1;
  TImageProc proc(&b);
  proc.Contrast(50);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), Rgb(50, 60, 70));
}

}  // namespace
}  // namespace ardenvale
