// The PNG codec plugged into the load and save driver.

#include <gtest/gtest.h>

#include "imaging/io/image_io.h"
#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// Runs the PNG codec through TImageIO with files and memory streams instead of calling the reader
// directly. The fixture registers the codec before each test and supplies a small image with three
// alpha levels and a temporary directory. The tests save and reload it, probe its parameters, and
// check that a failing writer reaches the caller as a failed save.
class PngThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override { formats::Register_png(); }

  // 6 x 4 colours with alpha 0, 100 and 255.
  static void Transparent(TPxBitmap& b) {
    ASSERT_TRUE(b.Allocate(6, 4, px24RGB));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        // The largest values are 5 * 40 = 200 and 3 * 60 = 180, so neither cast wraps.
        b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 60), 9));
        b.SetAlpha(x, y, x == 0 ? 0 : x == 1 ? 100 : 255);
      }
  }

  TTempDir dir_;
};

TEST_F(PngThroughDriver, AlphaSurvivesSaveAndLoad) {
  TPxBitmap source;
  Transparent(source);
  TImageIO out(&source);
  // Has to be set before saving; the loading side must report it as its Background.
  out.Params().PngBackground = MakeRGB(5, 6, 7);
  const std::string path = dir_ / "a.png";
  ASSERT_TRUE(out.SaveToFile(path));

  TPxBitmap loaded;
  TImageIO in(&loaded);
  ASSERT_TRUE(in.LoadFromFile(path, false));
  ASSERT_TRUE(loaded.HasAlphaChannel());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // Column 0 is fully transparent, and its colours must survive as well.
      EXPECT_EQ(loaded.Pixel(x, y), source.Pixel(x, y));
      EXPECT_EQ(loaded.Alpha(x, y), source.Alpha(x, y));
    }
  EXPECT_EQ(in.Background, RGBToColor(MakeRGB(5, 6, 7)));
  EXPECT_EQ(in.Params().FileType, 8);
}

TEST_F(PngThroughDriver, OpaqueImageLoadsWithoutAlphaAndKeepsBackgroundWithoutBkgd) {
  // Hand-made file without bKGD: the driver's background passes through.
  PngBuilder b;
  // One row: filter byte 0, then the grey pixels 10 and 20.
  b.Ihdr(2, 1, 8, 0).Idat({0, 10, 20}).Iend();
  TPxMemoryStream stream(b.Bytes());
  TPxBitmap loaded;
  loaded.Allocate(2, 1, 0u, 50);  // an old alpha channel must not survive
  TImageIO in(&loaded);
  in.Background = 0x00112233;
  ASSERT_TRUE(in.LoadFromStream(stream, 0));
  EXPECT_FALSE(loaded.HasAlphaChannel());
  EXPECT_EQ(in.Background, TColor{0x00112233});
  EXPECT_EQ(loaded.Pixel(1, 0), MakeRGB(20, 20, 20));
}

TEST_F(PngThroughDriver, PngNamedJpgLoadsByContent) {
  TPxBitmap source;
  Transparent(source);
  TImageIO out(&source);
  const std::string path = dir_ / "really-a-png.jpg";
  // The explicit type 8 selects PNG in spite of the .jpg extension, so the loader meets a name
  // that contradicts the content.
  ASSERT_TRUE(out.SaveToFile(path, 8));
  TPxBitmap loaded;
  TImageIO in(&loaded);
  EXPECT_TRUE(in.LoadFromFile(path, true));
  EXPECT_EQ(loaded.Width(), 6);
  EXPECT_EQ(in.Params().FileType, 8);
}

TEST_F(PngThroughDriver, ParamsOnlyLeavesTheBitmapAlone) {
  TPxBitmap source;
  Transparent(source);
  TImageIO out(&source);
  const std::string path = dir_ / "p.png";
  ASSERT_TRUE(out.SaveToFile(path));
  TPxBitmap untouched;
  TImageIO probe(&untouched);
  ASSERT_TRUE(probe.ReadParamsFromFile(path, true));
  EXPECT_TRUE(untouched.IsEmpty());
  EXPECT_EQ(probe.Params().Width, 6);
  EXPECT_EQ(probe.Params().Height, 4);
  // Four samples, because the saved image has an alpha channel besides its three colours.
  EXPECT_EQ(probe.Params().SamplesPerPixel, 4);
}

TEST_F(PngThroughDriver, WriterErrorFailsTheSave) {
  TPxBitmap colour;
  ASSERT_TRUE(colour.Allocate(3, 3, 0x000000FFu));
  colour.SetPixel(1, 1, MakeRGB(0, 0, 255));
  TImageIO out(&colour);
  out.Params().SamplesPerPixel = 1;
  out.Params().BitsPerSample = 16;  // a 16-bit palette does not exist
  const std::string path = dir_ / "bad.png";
  // The error must show twice: in the return value and in the Aborting flag.
  EXPECT_FALSE(out.SaveToFile(path));
  EXPECT_TRUE(out.Aborting);
}

}  // namespace
}  // namespace ardenvale::pngtest
