/*
 * Checks the turning and mirroring of bitmaps against small pictures whose pixels are known one by
 * one, or against index formulas. Each test builds a bitmap, hands its address to a TImageProc,
 * calls Rotate or Flip and reads the result from that same bitmap. Expected pictures are written
 * as rows of colours from the top down, so a wrong turning direction shows up as a wrong order.
 * Rows of one-bit pixels and separate alpha planes get their own tests, because their bytes do not
 * correspond to colour pixels.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/proc/imageproc.h"
#include "proc_fixtures.h"

namespace ardenvale {
namespace {

using testing_proc::ColoursOf;
using testing_proc::GreysOf;
using testing_proc::MakeColour;
using testing_proc::MakeGrey;
using testing_proc::MakePattern;
using testing_proc::Rgb;
using testing_proc::Rows;
using testing_proc::SamePixels;

// 3 x 2, every pixel different:  a b c / d e f
const Rows kThreeByTwo = {{Rgb(1, 0, 0), Rgb(2, 0, 0), Rgb(3, 0, 0)},
                          {Rgb(4, 0, 0), Rgb(5, 0, 0), Rgb(6, 0, 0)}};

// The picture is converted to the wanted format before the turn and back to 24 bits after it, so
// one expected table serves every format. This relies on the round trip returning the small red
// values 1 to 6 unchanged.
Rows Rotated(const Rows& rows, double angle, TPxPixelFormat format = px24RGB) {
  TPxBitmap b;
  MakeColour(b, rows);
  if (format != px24RGB) b.SetPixelFormat(format);
  TImageProc proc(&b);
  proc.Rotate(angle);
  // Checked before the conversion back, which would hide a format changed by the rotation.
  EXPECT_EQ(b.PixelFormat(), format);
  if (format != px24RGB) b.SetPixelFormat(px24RGB);
  return ColoursOf(b);
}

TEST(Rotate, QuarterTurnsMovePixelsExactly) {
  const TRGB a = Rgb(1, 0, 0), b = Rgb(2, 0, 0), c = Rgb(3, 0, 0), d = Rgb(4, 0, 0),
             e = Rgb(5, 0, 0), f = Rgb(6, 0, 0);
  struct Case {
    double angle;
    Rows expected;
  };
  const Case cases[] = {
      {90, {{c, f}, {b, e}, {a, d}}},   // counter-clockwise: top-left is the top-right
      {-90, {{d, a}, {e, b}, {f, c}}},  // clockwise: top-left is the bottom-left
      {180, {{f, e, d}, {c, b, a}}},    {270, {{d, a}, {e, b}, {f, c}}},
      {-180, {{f, e, d}, {c, b, a}}},   {450, {{c, f}, {b, e}, {a, d}}},  // reduced to 90
      {-450, {{d, a}, {e, b}, {f, c}}},                                   // reduced to -90
      {360, {{a, b, c}, {d, e, f}}},                                      // reduced to 0
  };
  // The 24-bit quarter-turn path and the general rotation of other formats
  // must agree.
  for (TPxPixelFormat format : {px24RGB, px32RGB, pxRGB48}) {
    // For 90 degrees the 3 x 2 picture becomes 2 x 3, and its first row is the old right column, c
    // then f. An angle of 450 gives the same table because 450 - 360 = 90.
    for (const Case& k : cases)
      EXPECT_EQ(Rotated(kThreeByTwo, k.angle, format), k.expected)
          << "angle " << k.angle << " format " << int(format);
  }
}

// Both sides are odd, so the middle row and column are covered, and the second bitmap passes
// through a 23 x 37 state on its way.
TEST(Rotate, HalfTurnEqualsTwoQuarterTurns) {
  TPxBitmap once, twice;
  MakePattern(once, 37, 23);
  twice.Assign(once);
  TImageProc p1(&once), p2(&twice);
  p1.Rotate(180);
  p2.Rotate(90);
  p2.Rotate(90);
  EXPECT_TRUE(SamePixels(once, twice));
}

TEST(Rotate, OneBitRowsKeepTheirBits) {
  // 10 x 2 so that rows have padding bits.
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(10, 2, px1g));
  b.Scanline(0)[0] = 0b10110000;
  b.Scanline(0)[1] = 0b01000000;  // pixels 0, 2, 3, 9 white
  b.Scanline(1)[0] = 0b00000001;
  b.Scanline(1)[1] = 0b10000000;  // pixels 7, 8 white
  // The leftmost pixel is the highest bit of its byte. Pixel 9 lies in byte 9 >> 3 = 1 and is
  // shifted down by 7 - (9 & 7) = 6.
  auto bit = [](const TPxBitmap& img, int x, int y) {
    return (img.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
  };
  for (double angle : {90.0, -90.0, 180.0, 270.0, -180.0}) {
    TPxBitmap r;
    r.Assign(b);
    TImageProc proc(&r);
    proc.Rotate(angle);
    ASSERT_EQ(r.PixelFormat(), px1g);
    const bool quarter = angle == 90.0 || angle == -90.0 || angle == 270.0;
    ASSERT_EQ(r.Width(), quarter ? 2 : 10);
    for (int y = 0; y < r.Height(); ++y) {
      for (int x = 0; x < r.Width(); ++x) {
        int sx = 0, sy = 0;
        // Each target pixel is traced back to its source in the 10 x 2 picture. For 90 degrees
        // target (0, 0) comes from (9, 0), the top right; for -90 it comes from (0, 1), the bottom
        // left.
        if (angle == 90.0) {
          sx = 9 - y;
          sy = x;
        } else if (angle == -90.0 || angle == 270.0) {
          sx = y;
          sy = 1 - x;
        } else {
          sx = 9 - x;
          sy = 1 - y;
        }
        EXPECT_EQ(bit(r, x, y), bit(b, sx, sy)) << angle << " at " << x << "," << y;
      }
    }
  }
  // 360 goes through the general rotation with rounded cosine and sine and
  // must still be the identity.
  TPxBitmap same;
  same.Assign(b);
  TImageProc proc(&same);
  proc.Rotate(360);
  EXPECT_TRUE(SamePixels(same, b));
}

TEST(Rotate, AlphaChannelTurnsWithThePixels) {
  TPxBitmap b;
  MakeColour(b, kThreeByTwo);
  // This pointer is used only before the turn; afterwards the plane is fetched again, so the test
  // does not depend on the same plane object surviving.
  TPxBitmap* a = b.AlphaChannel();
  for (int x = 0; x < 3; ++x) {
    a->Scanline(0)[x] = static_cast<uint8_t>(10 + x);
    a->Scanline(1)[x] = static_cast<uint8_t>(20 + x);
  }
  TImageProc proc(&b);
  proc.Rotate(90);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(GreysOf(*b.AlphaChannelIfAny()),
            (std::vector<std::vector<int>>{{12, 22}, {11, 21}, {10, 20}}));
}

TEST(Rotate, OtherAnglesFillTheCornersWithTheBackground) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(40, 40, 0x00FFFFFF));
  TImageProc proc(&b);
  // Red sits in the lowest byte of the colour number, as the corner check below confirms.
  proc.Background = 0x000000FF;  // red
  proc.Rotate(30);
  // round(40 cos 30 + 40 sin 30) = round(54.64)
  EXPECT_EQ(b.Width(), 55);
  EXPECT_EQ(b.Height(), 55);
  EXPECT_EQ(b.Pixel(0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(b.Pixel(27, 27), Rgb(255, 255, 255));

  TPxBitmap g;
  MakeGrey(g, std::vector<std::vector<int>>(20, std::vector<int>(20, 200)));
  TImageProc pg(&g);
  // The sides become round(20 cos 45 + 20 sin 45) = round(28.28) = 28, and (14, 14) lies in the
  // middle, well inside the turned square.
  pg.Rotate(45, 0, 0x00FFFFFF);  // nearest-pixel rotation, white corners
  EXPECT_EQ(g.PixelFormat(), px8g);
  EXPECT_EQ(g.Width(), 28);
  EXPECT_EQ(g.Scanline(0)[0], 255);
  EXPECT_EQ(g.Scanline(14)[14], 200);
}

TEST(Flip, DirectionsAndFormats) {
  TPxBitmap b;
  MakeColour(b, kThreeByTwo);
  const Rows original = ColoursOf(b);
  TImageProc proc(&b);
  proc.Flip(2);  // no such direction
  EXPECT_EQ(ColoursOf(b), original);
  proc.Flip(0);
  EXPECT_EQ(ColoursOf(b), (Rows{{original[0][2], original[0][1], original[0][0]},
                                {original[1][2], original[1][1], original[1][0]}}));
  // The second left-right flip undoes the first, so the top-bottom flip is checked against the
  // original picture.
  proc.Flip(0);
  proc.Flip(1);
  EXPECT_EQ(ColoursOf(b), (Rows{original[1], original[0]}));

  for (TPxPixelFormat format : {px8g, px16g, px32RGB, pxRGB48}) {
    TPxBitmap c;
    MakePattern(c, 7, 3);
    c.SetPixelFormat(format);
    TPxBitmap reference;
    // Copied after the format change, so a loss in that conversion affects both sides equally.
    reference.Assign(c);
    TImageProc pc(&c);
    pc.Flip(0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        ASSERT_EQ(c.Pixel(x, y), reference.Pixel(6 - x, y)) << int(format);
  }
}

// Pixel x moves to 9 - x: 0, 1, 3 and 9 go to 9, 8, 6 and 0. Reversing whole bytes alone would
// leave the six padding bits at the front of the row.
TEST(Flip, OneBitRowOfTenPixelsKeepsItsOrder) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(10, 1, px1g));
  b.Scanline(0)[0] = 0b11010000;  // pixels 0, 1, 3 white
  b.Scanline(0)[1] = 0b01000000;  // pixel 9 white
  TImageProc proc(&b);
  proc.Flip(0);
  // Pixels 0, 6, 8, 9 white; padding stays clear.
  EXPECT_EQ(b.Scanline(0)[0], 0b10000010);
  EXPECT_EQ(b.Scanline(0)[1], 0b11000000);
}

// The two flips together make a half turn, so the last alpha value of the bottom row, 12, comes
// first.
TEST(Flip, AlphaChannelMovesWithThePixels) {
  TPxBitmap b;
  MakeColour(b, kThreeByTwo);
  TPxBitmap* a = b.AlphaChannel();
  for (int x = 0; x < 3; ++x) {
    a->Scanline(0)[x] = static_cast<uint8_t>(x);
    a->Scanline(1)[x] = static_cast<uint8_t>(10 + x);
  }
  TImageProc proc(&b);
  proc.Flip(0);
  proc.Flip(1);
  EXPECT_EQ(GreysOf(*b.AlphaChannelIfAny()),
            (std::vector<std::vector<int>>{{12, 11, 10}, {2, 1, 0}}));
}

}  // namespace
}  // namespace ardenvale
