// The TIFF codec through the load and save driver.

#include <gtest/gtest.h>

#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tiff_test_util.h"

namespace ardenvale::tifftest {
namespace {

// Exercises the TIFF codec by way of TImageIO, from saving and page insertion to loading, probing
// and content detection. SetUp registers the codec before each test, because the driver has to
// know the format before it can pick it by file name or content. Image indexes count from 0, and
// the results come back in the params of the TImageIO that did the work.
class TiffThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override { formats::Register_tiff(); }
};

TEST_F(TiffThroughDriver, SavesLoadsAndCountsPages) {
  TPxBitmap image;
  image.Allocate(64, 40, px24RGB);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 64; ++x) image.SetPixel(x, y, MakeRGB(x * 4, y * 6, 77));
  const fs::path file = ScratchDir() / "driver.tif";
  {
    // This TImageIO lives in its own block, so it is gone before pages are added to the same file.
    TImageIO io(&image);
    io.Params().TiffCompression = 5;
    io.Params().SetDpi(150);
    ASSERT_TRUE(io.SaveToFile(file.string()));
    EXPECT_FALSE(io.Aborting);
  }
  // Two more pages, then the driver sees three.
  for (int page = 1; page <= 2; ++page) {
    // The result is the new page count: inserting at index 1 gives 2 pages, at index 2 gives 3.
    TIOParams p;
    p.SetImageIndex(page);
    bool aborting = false;
    TProgressRec progress(aborting);
    EXPECT_EQ(tiff::InsertTiffPage(file.string(), image, p, progress), page + 1);
  }
  EXPECT_EQ(ImageCountInFile(file.string()), 3);

  TPxBitmap loaded;
  TImageIO io(&loaded);
  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.LoadFromFile(file.string(), false));
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_EQ(io.Params().FileType, 1);
  EXPECT_EQ(io.Params().DpiX(), 300);  // the inserted pages carry the default
  EXPECT_EQ(loaded.Width(), 64);
  EXPECT_EQ(loaded.Pixel(10, 5), image.Pixel(10, 5));

  TImageIO probe;
  // The image index is left unset here, so the probe describes the first page, which was saved at
  // 150 dpi.
  ASSERT_TRUE(probe.ReadParamsFromFile(file.string(), true));
  EXPECT_EQ(probe.Params().Width, 64);
  EXPECT_EQ(probe.Params().Height, 40);
  EXPECT_EQ(probe.Params().ImageCount(), 3);
  EXPECT_EQ(probe.Params().BitsPerSample, 8);
  EXPECT_EQ(probe.Params().SamplesPerPixel, 3);
  EXPECT_EQ(probe.Params().DpiX(), 150);
}

TEST_F(TiffThroughDriver, ContentDetectionAndAlphaChannel) {
  TPxBitmap image;
  image.Allocate(20, 10, px24RGB);
  image.Fill(0x00FF00);
  TPxBitmap* alpha = image.AlphaChannel();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(x * 10);
  // A TIFF under a misleading name: found by content.
  const fs::path file = ScratchDir() / "looks-like.png";
  {
    TImageIO io(&image);
    // The explicit type 1 overrides the file extension; the load passes true to look at the
    // content instead.
    ASSERT_TRUE(io.SaveToFile(file.string(), 1));
  }
  TPxBitmap loaded;
  TImageIO io(&loaded);
  ASSERT_TRUE(io.LoadFromFile(file.string(), true));
  EXPECT_EQ(io.Params().FileType, 1);
  ASSERT_TRUE(loaded.HasAlphaChannel());
  EXPECT_EQ(loaded.Alpha(7, 3), 70);
  EXPECT_EQ(loaded.Pixel(7, 3), MakeRGB(0, 255, 0));
}

TEST_F(TiffThroughDriver, BrokenFileFailsTheLoad) {
  const fs::path file = ScratchDir() / "broken.tif";
  WriteFileBytes(file, {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  TPxBitmap loaded;
  TImageIO io(&loaded);
  // A failed load is reported twice, by the result and by Aborting.
  EXPECT_FALSE(io.LoadFromFile(file.string(), false));
  EXPECT_TRUE(io.Aborting);
}

}  // namespace
}  // namespace ardenvale::tifftest
