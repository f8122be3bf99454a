// PCX and DCX through the load and save driver: by extension and by
// content, parameter reads, page selection and counting, the stream header,
// and the conversion the driver makes before the PCX writer.

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/register_formats.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

// Round trips through TImageIO: each test draws a pattern or ramp, saves it to a file in the
// fixture's temporary directory or to a memory stream, loads it with a second TImageIO and
// compares pixels and parameters. Page index, resolution and the stream header flag are set on the
// TImageIO before the call that uses them. The built-in formats and the quantizer are registered
// before each test body, because saving and loading by type depend on them.
class PcxDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    formats::RegisterBuiltinFormats();
    EnsureQuantizerInstalled();
    ASSERT_TRUE(dir_.Valid());
  }
  TTempDir dir_;
};

TEST_F(PcxDriver, SavesAndLoadsByExtensionAndByContent) {
  TPxBitmap source;
  FillPattern(source, 21, 9, 5);
  TImageIO writer(&source);
  writer.Params().SetDpi(120);
  ASSERT_TRUE(writer.SaveToFile(dir_ / "a.pcx"));
  EXPECT_EQ(writer.Params().FileType, ftPCX);

  TPxBitmap loaded;
  TImageIO io(&loaded);
  ASSERT_TRUE(io.LoadFromFile(dir_ / "a.pcx", false)) << io.Status.Failure.Text();
  EXPECT_TRUE(SamePixels(loaded, source));
  EXPECT_EQ(io.Params().FileType, ftPCX);
  EXPECT_EQ(io.Params().DpiX(), 120);

  // Named as something else, it is found by its content.
  std::filesystem::copy_file(dir_ / "a.pcx", dir_ / "a.bin");
  // The .bin extension gives no hint, so a match here can only come from the bytes.
  EXPECT_EQ(FindFileFormat(dir_ / "a.bin", 0), ftPCX);
  TPxBitmap again;
  TImageIO byContent(&again);
  ASSERT_TRUE(byContent.LoadFromFile(dir_ / "a.bin", true));
  EXPECT_TRUE(SamePixels(again, source));

  // No bitmap is attached: the size, depth and page count must come from reading parameters alone.
  TImageIO probe;
  ASSERT_TRUE(probe.ReadParamsFromFile(dir_ / "a.pcx", true));
  EXPECT_EQ(probe.Params().Width, 21);
  EXPECT_EQ(probe.Params().Height, 9);
  EXPECT_EQ(probe.Params().BitsPerSample, 8);
  EXPECT_EQ(probe.Params().SamplesPerPixel, 3);
  EXPECT_EQ(probe.Params().ImageCount(), 1);
  EXPECT_EQ(ImageCountInFile(dir_ / "a.pcx"), 1);
}

TEST_F(PcxDriver, DcxPagesAreCountedAndChosenByIndex) {
  std::vector<std::unique_ptr<TPxBitmap>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<TPxBitmap>());
    // Every page gets its own size and seed (10x6, 11x8, 12x10), so loading the wrong page cannot
    // pass the pixel comparison.
    FillPattern(*pages.back(), 10 + i, 6 + 2 * i, 20 + i);
  }
  const std::string path = dir_ / "pages.dcx";
  TImageIO writer(pages[0].get());
  ASSERT_TRUE(writer.SaveToFile(path));
  EXPECT_EQ(writer.Params().FileType, ftDCX);
  for (int i = 1; i < 3; ++i) {
    bool aborting = false;
    TProgressRec progress(aborting);
    TIOParams params;
    params.SetImageIndex(i);
    // The return value is the new page count: inserting at index 1 gives 2 pages, at index 2 gives
    // 3.
    ASSERT_EQ(InsertDcxPage(path, *pages[i], params, progress), i + 1);
  }
  EXPECT_EQ(ImageCountInFile(path), 3);
  std::filesystem::copy_file(path, dir_ / "pages.bin");
  EXPECT_EQ(FindFileFormat(dir_ / "pages.bin", 0), ftDCX);

  for (int i = 0; i < 3; ++i) {
    TPxBitmap loaded;
    TImageIO io(&loaded);
    io.Params().SetImageIndex(i);
    ASSERT_TRUE(io.LoadFromFile(path, false)) << io.Status.Failure.Text();
    EXPECT_TRUE(SamePixels(loaded, *pages[i])) << i;
    EXPECT_EQ(io.Params().ImageCount(), 3);
  }
  TImageIO probe;
  probe.Params().SetImageIndex(1);
  ASSERT_TRUE(probe.ReadParamsFromFile(path, true));
  // Page 1 is 10 + 1 = 11 wide, which proves that the chosen page was probed and not the first
  // one.
  EXPECT_EQ(probe.Params().Width, 11);
  EXPECT_EQ(probe.Params().ImageCount(), 3);
}

TEST_F(PcxDriver, StreamHeaderFramesTheImage) {
  TPxBitmap source;
  FillPattern(source, 7, 5, 9);
  TImageIO writer(&source);
  writer.StreamHeaders = true;
  TPxMemoryStream stream;
  ASSERT_TRUE(writer.SaveToStream(stream, ftPCX));
  const std::vector<uint8_t> d = stream.Data();
  // 12 bytes of stream header and 128 of PCX header; anything beyond them is image data.
  ASSERT_GT(d.size(), 12u + 128u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "PCX2");
  EXPECT_EQ(LE32At(d, 4), 0u);
  // The stored length leaves out the 12 header bytes themselves.
  EXPECT_EQ(LE32At(d, 8), d.size() - 12);
  // The PCX file starts directly behind the stream header; 10 is the first byte of every PCX
  // header.
  EXPECT_EQ(d[12], 10);

  // More data after the image: the load stops where the header says.
  std::vector<uint8_t> followed = d;
  followed.insert(followed.end(), {1, 2, 3, 4, 5});
  TPxMemoryStream in(followed);
  TPxBitmap loaded;
  TImageIO io(&loaded);
  // The reader is given type 0 and its StreamHeaders is not set, so it has to find the format from
  // the data.
  ASSERT_TRUE(io.LoadFromStream(in, 0)) << io.Status.Failure.Text();
  EXPECT_EQ(io.Params().FileType, ftPCX);
  EXPECT_TRUE(SamePixels(loaded, source));
  // The position ends at the old size, with the five added bytes still unread.
  EXPECT_EQ(in.Position(), static_cast<int64_t>(d.size()));
}

TEST_F(PcxDriver, OnlyThePcxWriterGetsItsInputConverted) {
  // The bitmap's format is checked after saving because the driver converts the attached bitmap in
  // place: grey becomes px24RGB for PCX and stays px8g for DCX, even though one sample per pixel
  // is asked for in both cases.
  for (const auto& [type, format] : {std::pair{ftPCX, px24RGB}, std::pair{ftDCX, px8g}}) {
    TPxBitmap grey;
    grey.Allocate(5, 3, px8g);
    // The largest value is 40 * 4 + 2 = 162, so no pixel wraps around in a byte.
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) grey.Scanline(y)[x] = static_cast<uint8_t>(40 * x + y);
    TImageIO io(&grey);
    io.Params().SamplesPerPixel = 1;
    TPxMemoryStream stream;
    ASSERT_TRUE(io.SaveToStream(stream, type));
    EXPECT_EQ(grey.PixelFormat(), format) << type;
    TPxBitmap loaded;
    TImageIO reader(&loaded);
    stream.Seek(0);
    ASSERT_TRUE(reader.LoadFromStream(stream, type));
    EXPECT_TRUE(SamePixels(loaded, grey)) << type;
  }
}

}  // namespace
}  // namespace ardenvale::test
