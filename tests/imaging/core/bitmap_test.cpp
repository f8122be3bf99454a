#include "imaging/core/bitmap.h"

#include <gtest/gtest.h>

namespace ardenvale {
namespace {

TEST(BitmapRowLen, FollowsThirtyTwoBitAlignment) {
  struct Case {
    int32_t width;
    TPxPixelFormat format;
    int64_t rowLen;
  };
  for (const Case& c : {Case{1, px1g, 4}, Case{33, px1g, 8}, Case{3, px24RGB, 12},
                        Case{5, px8g, 8}, Case{2, pxRGB48, 12}}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
    EXPECT_EQ(b.RowLen(), c.rowLen) << "width " << c.width << " format " << int(c.format);
  }
}

TEST(BitmapStorage, MemoryRowsAreBottomUp) {
  TPxBitmap b;
  b.SetMinFileSize(1 << 30);
  ASSERT_TRUE(b.Allocate(4, 3, px8g));
  EXPECT_FALSE(b.IsFileStored());
  // Row 0 is the last row of the block.
  EXPECT_EQ(b.Scanline(0), b.Scanline(2) + 2 * b.RowLen());
  b.Scanline(0)[1] = 77;
  EXPECT_EQ(b.Pixel(1, 0), (TRGB{77, 77, 77}));
}

TEST(BitmapStorage, AllocateSameSizeKeepsPixels) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  b.Fill(9);
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  EXPECT_EQ(b.Scanline(1)[1], 9);
}

TEST(BitmapPixels, GreyWeights) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(255, 255, 255));
  b.SetPixel(1, 0, MakeRGB(255, 0, 0));
  b.SetPixel(2, 0, MakeRGB(0, 255, 0));
  b.SetPixel(3, 0, MakeRGB(0, 0, 255));
  b.SetPixelFormat(px8g);
  const uint8_t* row = b.Scanline(0);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[1], 53);
  EXPECT_EQ(row[2], 181);
  EXPECT_EQ(row[3], 20);
}

TEST(BitmapAlpha, RemoveWithMergeBlendsOneLevelShort) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(0, 0, 0));
  b.SetPixel(1, 0, MakeRGB(0, 0, 0));
  b.SetPixel(2, 0, MakeRGB(200, 200, 200));
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(1, 0, 255);
  b.SetAlpha(2, 0, 255);
  TPxBitmap black;
  black.Assign(b);
  b.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_FALSE(b.HasAlphaChannel());
  black.RemoveAlphaChannel(true, 0x000000);
  EXPECT_EQ(black.Pixel(2, 0), MakeRGB(199, 199, 199));
}

TEST(BitmapStorage, LocationTBitmapRejectsRgb48) {
  TPxBitmap b;
  b.SetLocation(TPxLocation::TBitmap);
  EXPECT_THROW(
      {
        try {
          b.Allocate(2, 2, pxRGB48);
        } catch (const EPxException& e) {
          EXPECT_STREQ(e.what(), "pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap");
          throw;
        }
      },
      EPxException);
}

}  // namespace
}  // namespace ardenvale
