/*
 * Checks the mask class and the conversions between masks and a bitmap's alpha channel, in both
 * directions. The first test covers storage: row length, bit order, the bounding box of written
 * pixels and coordinates outside the mask. The others build a small bitmap or mask, convert it and
 * compare single pixels, the bit depth and the Full flag, which says that the mask is opaque
 * throughout.
 */
#include "imaging/core/mask.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"

namespace ardenvale {
namespace {

TEST(Mask, PixelsOutsideReadZeroAndWritesAreIgnored) {
  for (int bpp : {1, 8}) {
    TPxMask m(10, 3, bpp);
    // Rows are rounded up to 4 bytes: 10 pixels need 2 bytes at 1 bit and 10 bytes at 8 bits,
    // giving 4 and 12.
    EXPECT_EQ(m.RowLen(), 1 == bpp ? 4 : 12);
    // INT32_MAX marks an empty bounding box, so the first write inside the mask becomes its left
    // edge.
    EXPECT_EQ(m.Left(), INT32_MAX);
    m.SetPixel(9, 2, 200);
    m.SetPixel(10, 0, 200);
    m.SetPixel(-1, 0, 200);
    EXPECT_EQ(m.GetPixel(9, 2), bpp == 1 ? 1 : 200);
    EXPECT_EQ(m.GetPixel(10, 0), 0);
    EXPECT_EQ(m.GetPixel(0, 3), 0);
    m.SetPixel(2, 1, 1);
    // The box spans the two accepted writes, (9, 2) and (2, 1). Had the ignored write at (10, 0)
    // counted, Right would be 10 and Top 0.
    EXPECT_EQ(m.Left(), 2);
    EXPECT_EQ(m.Top(), 1);
    EXPECT_EQ(m.Right(), 9);
    EXPECT_EQ(m.Bottom(), 2);
  }
  // A 1-bit mask keeps the leftmost pixel in bit 7 of a bottom-up row.
  TPxMask bits(9, 2, 1);
  bits.SetPixel(0, 0, 1);
  // Pixel 8 is the first of the second byte, so it also lands in bit 7.
  bits.SetPixel(8, 0, 1);
  EXPECT_EQ(bits.Row(0)[0], 0x80);
  EXPECT_EQ(bits.Row(0)[1], 0x80);
  EXPECT_EQ(bits.Row(0), bits.Row(1) + bits.RowLen());
}

TEST(Mask, AlphaChannelToMask) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(5, 2, px24RGB));
  b.FillAlpha(255);
  b.SetAlpha(4, 1, 17);
  TPxMask m;
  m.FromAlphaChannel(*b.AlphaChannelIfAny());
  EXPECT_EQ(m.BitsPerPixel(), 8);
  EXPECT_EQ(m.Width(), 5);
  EXPECT_EQ(m.GetPixel(4, 1), 17);
  EXPECT_EQ(m.GetPixel(0, 0), 255);
  // One pixel of 17 among the 255s is enough to keep the flag off.
  EXPECT_FALSE(m.Full);

  // A 1-bit source stays 1-bit; it is not widened to 8.
  TPxBitmap bw;
  ASSERT_TRUE(bw.Allocate(9, 1, px1g));
  bw.Fill(0);
  bw.SetPixel(8, 0, MakeRGB(255, 255, 255));
  TPxMask one;
  one.FromAlphaChannel(bw);
  EXPECT_EQ(one.BitsPerPixel(), 1);
  EXPECT_EQ(one.GetPixel(8, 0), 1);
  EXPECT_EQ(one.GetPixel(7, 0), 0);

  TPxBitmap opaque;
  ASSERT_TRUE(opaque.Allocate(2, 2, px8g));
  opaque.Fill(255);
  TPxMask full;
  full.FromAlphaChannel(opaque);
  EXPECT_TRUE(full.Full);
}

TEST(Mask, MaskToAlphaChannel) {
  TPxMask m(3, 2, 8);
  m.SetPixel(2, 1, 90);
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, px24RGB));
  MaskToAlphaChannel(&m, b);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelIfAny()->PixelFormat(), px8g);
  EXPECT_EQ(b.Alpha(2, 1), 90);
  EXPECT_EQ(b.Alpha(0, 0), 0);

  // A 1-bit mask becomes 0 / 255.
  TPxMask bits(3, 2, 1);
  bits.SetPixel(1, 0, 1);
  bits.Full = false;
  TPxBitmap c;
  ASSERT_TRUE(c.Allocate(3, 2, px24RGB));
  MaskToAlphaChannel(&bits, c);
  EXPECT_EQ(c.AlphaChannelIfAny()->PixelFormat(), px8g);
  EXPECT_EQ(c.Alpha(1, 0), 255);
  EXPECT_EQ(c.Alpha(0, 0), 0);
  EXPECT_FALSE(c.AlphaChannelIfAny()->Full);

  // The Full flag is copied.
  TPxMask full(3, 2, 8);
  full.Fill(255);
  TPxBitmap d;
  ASSERT_TRUE(d.Allocate(3, 2, px24RGB));
  MaskToAlphaChannel(&full, d);
  EXPECT_TRUE(d.AlphaChannelIfAny()->Full);

  // A write below the maximum clears the flag.
  full.SetPixel(0, 0, 254);
  EXPECT_FALSE(full.Full);

  // No mask: an opaque channel.
  TPxBitmap e;
  ASSERT_TRUE(e.Allocate(3, 2, px24RGB));
  e.FillAlpha(0);
  // The channel was filled with 0 just before, so 255 proves that the null mask overwrites it.
  MaskToAlphaChannel(nullptr, e);
  EXPECT_EQ(e.Alpha(2, 1), 255);
}

}  // namespace
}  // namespace ardenvale
