// The BMP codecs plugged into the load and save driver.

#include <gtest/gtest.h>

#include "formats/bmp/bmp.h"
#include "imaging/io/image_io.h"
#include "tests/formats/bmp/bmp_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

// Fixture for the driver tests. SetUp runs before each of them, so the codecs are registered and a
// new temporary directory exists before a TImageIO touches a file.
class BmpDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    formats::Register_bmp();
    ASSERT_TRUE(dir_.Valid());
  }
  TTempDir dir_;
};

TEST_F(BmpDriver, SavesAndLoadsThroughTheDriver) {
  TPxBitmap image;
  FillPattern(image, 9, 5);
  TImageIO saver(&image);
  saver.Params().BitsPerSample = 8;
  saver.Params().SamplesPerPixel = 3;
  saver.Params().SetDpi(150);
  const std::string file = dir_ / "out.bmp";
  ASSERT_TRUE(saver.SaveToFile(file));

  TPxBitmap loaded;
  TImageIO loader(&loaded);
  ASSERT_TRUE(loader.LoadFromFile(file, false));
  EXPECT_EQ(loader.Params().FileType, ftBMP);
  EXPECT_EQ(loader.Params().DpiX(), 150);
  EXPECT_EQ(loader.Params().BmpHeaderVersion, 1);
  EXPECT_TRUE(SamePixels(loaded, image));

  // A separate bitmap shows that reading only the parameters reports the 9 x 5 size and still
  // leaves the attached bitmap empty.
  TPxBitmap untouched;
  TImageIO probe(&untouched);
  ASSERT_TRUE(probe.ReadParamsFromFile(file, true));
  EXPECT_EQ(probe.Params().Width, 9);
  EXPECT_EQ(probe.Params().Height, 5);
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST_F(BmpDriver, KeepAlphaMovesTheMaskIntoTheAlphaChannel) {
  TPxBitmap image;
  FillPattern(image, 4, 3);
  image.SetAlpha(1, 2, 10);
  TImageIO saver(&image);
  saver.Params().BmpKeepAlpha = true;
  saver.Params().SamplesPerPixel = 4;
  const std::string file = dir_ / "alpha.bmp";
  ASSERT_TRUE(saver.SaveToFile(file));

  TPxBitmap loaded;
  TImageIO loader(&loaded);
  ASSERT_TRUE(loader.LoadFromFile(file, false));
  EXPECT_FALSE(loaded.HasAlphaChannel());  // the default ignores file alpha
  // Only this flag differs between the two loads of the same file, so it alone decides whether
  // alpha reaches the bitmap. Pixel (1, 2) then carries the 10 set before saving, and the
  // untouched (0, 0) reads as opaque.
  loader.Params().BmpKeepAlpha = true;
  ASSERT_TRUE(loader.LoadFromFile(file, false));
  ASSERT_TRUE(loaded.HasAlphaChannel());
  EXPECT_EQ(loaded.Alpha(1, 2), 10);
  EXPECT_EQ(loaded.Alpha(0, 0), 255);
}

TEST_F(BmpDriver, CorruptFileFailsTheLoad) {
  const std::string file = dir_ / "bad.bmp";
  // The header promises 100 rows of 100 * 3 = 300 bytes, 30,000 in total, but only 30 bytes of
  // pixel data follow.
  TBmpSpec s;
  s.width = 100;
  s.height = 100;
  s.pixels.assign(30, 0);
  WriteFileBytes(file, BuildBmp(s));
  TPxBitmap loaded;
  TImageIO loader(&loaded);
  EXPECT_FALSE(loader.LoadFromFile(file, false));
  EXPECT_TRUE(loader.Aborting);
}

}  // namespace
}  // namespace ardenvale::test
