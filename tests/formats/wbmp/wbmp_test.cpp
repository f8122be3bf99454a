// WBMP reader and writer: header integers, size limit on writing, bad
// input, netpbm and ImageMagick as independent codecs, and the driver.

#include <gtest/gtest.h>

#include "formats/wbmp/wbmp.h"
#include "imaging/core/global_settings.h"
#include "imaging/io/image_io.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

// Keeps the flag beside the results, so a test can still ask after the call whether the reader
// gave up.
struct TWbmpRead {
  TPxBitmap bitmap;
  TIOParams params;
  bool aborting = false;
};

// Failure is not returned separately: the progress record is built on r->aborting, and callers
// check that before they trust the bitmap or the parameters.
std::unique_ptr<TWbmpRead> ReadWbmpBytes(const std::vector<uint8_t>& data,
                                         bool paramsOnly = false) {
  auto r = std::make_unique<TWbmpRead>();
  TPxMemoryStream stream(data);
  TProgressRec progress(r->aborting);
  ReadWbmp(stream, r->bitmap, r->params, paramsOnly, progress);
  return r;
}

// A caller that passes no flag gets whatever bytes were written and no word of a failure.
std::vector<uint8_t> WriteWbmpBytes(TPxBitmap& b, bool* failed = nullptr) {
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  WriteWbmp(stream, b, params, progress);
  if (failed) *failed = aborting;
  return stream.Data();
}

// A 1-bit image with a diagonal pattern of black pixels.
void Pattern1(TPxBitmap& b, int32_t w, int32_t h) {
  // The assertion leaves only this helper, which therefore has to return void; the calling test
  // goes on.
  ASSERT_TRUE(b.Allocate(w, h, px1g));
  b.Fill(1);
  // Black falls where x + 2y is a multiple of 5: x = 0, 5, 10 in row 0 and x = 3, 8, 13 in row 1.
  // The shift makes swapped or skewed rows show up.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if ((x + 2 * y) % 5 == 0) b.SetPixel(x, y, 0u);
}

TEST(Wbmp, HeaderIntegersAndRoundTrip) {
  TPxBitmap b;
  Pattern1(b, 200, 100);
  // Starts as true, so the check below passes only if the helper really stored a result.
  bool failed = true;
  const auto d = WriteWbmpBytes(b, &failed);
  ASSERT_FALSE(failed);
  // Two zero bytes, two bytes of width and one of height, then 200 / 8 = 25 bytes for each of the
  // 100 rows. Integers carry 7 bits a byte, high part first, with the top bit set on all but the
  // last: 200 = 1 x 128 + 72 gives 0x81 0x48.
  ASSERT_EQ(d.size(), 5u + 25 * 100);
  EXPECT_EQ((std::vector<uint8_t>(d.begin(), d.begin() + 5)),
            (std::vector<uint8_t>{0x00, 0x00, 0x81, 0x48, 0x64}));
  auto r = ReadWbmpBytes(d);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.Width, 200);
  EXPECT_EQ(r->params.Height, 100);
  EXPECT_EQ(r->params.BitsPerSample, 1);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  // The format has no field for a resolution, so the reader falls back on the global default.
  EXPECT_EQ(r->params.DpiX(), PxGlobalSettings().DefaultDpiX);
  EXPECT_EQ(r->params.ImageCount(), 1);
  ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
  EXPECT_TRUE(SamePixels(r->bitmap, b));
}

TEST(Wbmp, OnePixelWideRowsAreOneByte) {
  TPxBitmap b;
  Pattern1(b, 1, 3);
  const auto d = WriteWbmpBytes(b);
  // Only the top bit of each row byte is a pixel, and the unused bits are zero. x + 2y is 0, 2 and
  // 4 here, so the first row is black and the others white.
  EXPECT_EQ(d, (std::vector<uint8_t>{0, 0, 1, 3, 0x00, 0x80, 0x80}));
  EXPECT_TRUE(SamePixels(ReadWbmpBytes(d)->bitmap, b));
}

TEST(Wbmp, LargeImagesAreCutToTheirTopLeft) {
  struct Case {
    int32_t w, h, ew, eh;
  };
  // The longer side becomes 255 and the other shrinks in proportion, truncated: 300 x 255 / 600 =
  // 127. For 2000 x 3 that would be 0, so one row is kept.
  for (const Case c : {Case{600, 300, 255, 127}, Case{300, 600, 127, 255}, Case{256, 256, 255, 255},
                       Case{2000, 3, 255, 1}}) {
    TPxBitmap b;
    Pattern1(b, c.w, c.h);
    b.SetPixelFormat(px24RGB);  // the writer converts to 1 bit itself
    auto r = ReadWbmpBytes(WriteWbmpBytes(b));
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(r->bitmap.Width(), c.ew);
    EXPECT_EQ(r->bitmap.Height(), c.eh);
    // Equal coordinates on both sides prove that the picture is cropped and not resampled,
    // although its size follows the proportions.
    for (int32_t y = 0; y < c.eh; ++y)
      for (int32_t x = 0; x < c.ew; ++x) ASSERT_EQ(r->bitmap.Pixel(x, y), b.Pixel(x, y));
    EXPECT_EQ(b.Width(), c.w);  // the caller's image keeps its size
  }
}

TEST(Wbmp, ParamsOnlyReadsHeader) {
  // The width is 1 x 128 + 0 = 128. No rows follow the header, so success shows that they were not
  // asked for.
  auto r = ReadWbmpBytes({0, 0, 0x81, 0x00, 7}, true);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.Width, 128);
  EXPECT_EQ(r->params.Height, 7);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(Wbmp, BadFilesFail) {
  // The cut header ends on a byte whose top bit promises another. The cut rows need 2 x 4 = 8
  // bytes and have 3. The huge sides are four groups of 7 set bits, 268435455 each.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"type 1", {1, 0, 2, 2, 0xC0, 0xC0}},
      {"fixed header field set", {0, 1, 2, 2, 0xC0, 0xC0}},
      {"zero width", {0, 0, 0, 2, 0, 0}},
      {"zero height", {0, 0, 2, 0}},
      {"header cut", {0, 0, 0x81}},
      {"rows cut", {0, 0, 16, 4, 1, 2, 3}},
      {"huge size, no data", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& [name, data] : cases) {
    auto r = ReadWbmpBytes(data);
    EXPECT_TRUE(r->aborting) << name;
    EXPECT_TRUE(r->bitmap.IsEmpty()) << name;
  }
}

class WbmpOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running. ImageMagick is not required here,
    // as its command is added only where it is found.
    if (!HaveTool("pbmtowbmp") || !HaveTool("wbmptopbm")) GTEST_SKIP() << "netpbm is missing";
    ASSERT_TRUE(dir_.Valid());
  }
  TTempDir dir_;
};

TEST_F(WbmpOracle, NetpbmAndImageMagickFilesReadIdentically) {
  // A 1-bit source written as PBM by hand: 1 = black.
  TPxBitmap b;
  Pattern1(b, 29, 11);
  std::string header = "P4\n29 11\n";
  std::vector<uint8_t> pbm(header.begin(), header.end());
  // 29 pixels take 4 bytes a row. The complement also flips the 3 padding bits, which PBM readers
  // ignore.
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t i = 0; i < 4; ++i) pbm.push_back(static_cast<uint8_t>(~b.Scanline(y)[i]));
  WriteFileBytes(dir_ / "src.pbm", pbm);
  std::vector<std::string> commands = {"pbmtowbmp {src} > {out}"};
  if (HaveTool("convert")) commands.push_back("convert {src} wbmp:{out}");
  // Each command is copied, because its placeholders are replaced in place. Both must occur in it,
  // since replacing at a position that was not found throws.
  for (std::string cmd : commands) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", Quote(dir_ / "src.pbm")},
                              std::pair<std::string, std::string>{"{out}", Quote(dir_ / "t.wbmp")}})
      cmd.replace(cmd.find(key), key.size(), value);
    ASSERT_TRUE(RunTool(cmd)) << cmd;
    auto r = ReadWbmpBytes(ReadFileBytes(dir_ / "t.wbmp"));
    ASSERT_FALSE(r->aborting) << cmd;
    EXPECT_TRUE(SamePixels(r->bitmap, b)) << cmd;
  }
}

TEST_F(WbmpOracle, OurFilesReadIdenticallyByNetpbm) {
  // The widths cover rows with padding bits, a row of exactly one byte, a single pixel, and 200,
  // which needs a two-byte integer in the header.
  for (const auto& [w, h] :
       {std::pair{29, 11}, std::pair{8, 3}, std::pair{1, 5}, std::pair{200, 9}}) {
    TPxBitmap b;
    Pattern1(b, w, h);
    WriteFileBytes(dir_ / "ours.wbmp", WriteWbmpBytes(b));
    TRefImage ref;
    ASSERT_TRUE(DecodeWith("wbmptopbm " + Quote(dir_ / "ours.wbmp") + " > " + Quote(dir_ / "o.pbm"),
                           dir_ / "o.pbm", ref));
    EXPECT_TRUE(SamePixels(b, ref)) << w << "x" << h;
  }
}

TEST(WbmpDriver, SavesAndLoadsThroughTheDriver) {
  // The driver has to be registered before the save and the load, which go through TImageIO and
  // not through the WBMP functions directly.
  formats::Register_wbmp();
  TTempDir dir;
  TPxBitmap image;
  Pattern1(image, 13, 6);
  TImageIO saver(&image);
  const std::string file = dir / "t.wbmp";
  ASSERT_TRUE(saver.SaveToFile(file));
  TPxBitmap loaded;
  TImageIO loader(&loaded);
  ASSERT_TRUE(loader.LoadFromFile(file, false));
  EXPECT_EQ(loader.Params().FileType, ftWBMP);
  EXPECT_TRUE(SamePixels(loaded, image));
}

}  // namespace
}  // namespace ardenvale::test
