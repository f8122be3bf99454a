#include <gtest/gtest.h>

#include "documents/ps.h"
#include "formats/jpeg/jpeg.h"
#include "tests/documents/document_test_util.h"
#include "tests/documents/oracle_util.h"

namespace ardenvale::ps {
namespace {

using test::TRefImage;

class PsOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"gs", "ps2pdf", "qpdf", "pdfinfo"})
      if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  std::string Write(const std::string& name, std::vector<TPxBitmap*> images, TIOParams& p) {
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream s;
    TPsDocument doc;
    BeginPSDocument(doc, s, p, progress);
    for (TPxBitmap* b : images) AddPSPage(doc, *b, p, progress);
    EndPSDocument(doc, progress);
    EXPECT_FALSE(aborting);
    const std::string path = dir_ / name;
    EXPECT_TRUE(test::WriteFileBytes(path, s.Data()));
    return path;
  }

  bool Page(int n, TRefImage& img) {
    return test::ParseRefPnm(test::ReadFileBytes(dir_ / ("page-" + std::to_string(n) + ".ppm")),
                             img);
  }

  // ps2pdf converts the file, and the result is a clean PDF of Pages pages.
  ::testing::AssertionResult ConvertsToPdf(const std::string& ps, int pages) {
    const std::string pdf = dir_ / "converted.pdf";
    std::string out;
    if (test::RunStatus("ps2pdf " + test::Quote(ps) + " " + test::Quote(pdf), &out) != 0)
      return ::testing::AssertionFailure() << "ps2pdf: " << out;
    if (auto r = test::QpdfClean(pdf); !r) return r;
    const std::string count = test::PdfInfoField(pdf, "Pages");
    if (count != std::to_string(pages))
      return ::testing::AssertionFailure() << "ps2pdf made " << count << " pages";
    return ::testing::AssertionSuccess();
  }

  test::TTempDir dir_;
};

// The paper is set to the image's size, so Ghostscript draws every pixel
// of the image onto one device pixel at 72 dpi.
TEST_F(PsOracleTest, EveryCompressionOfEveryKindOfPageRendersToOurPixels) {
  struct Kind {
    const char* name;
    void (*fill)(TPxBitmap&, int32_t, int32_t);
  };
  const Kind kinds[] = {
      {"colour", [](TPxBitmap& b, int32_t w, int32_t h) { test::FillPattern(b, w, h); }},
      {"smooth", test::FillSmooth},
      {"grey", test::FillGrey},
      {"bilevel", test::FillBilevel},
  };
  for (const Kind& kind : kinds)
    for (const int32_t compression : {pscRunLength, pscG4, pscG3_2D, pscJpeg}) {
      SCOPED_TRACE(std::string(kind.name) + " compression " + std::to_string(compression));
      TPxBitmap b;
      // Wider than the decoders' buffers, so the per-row blocks must each
      // be read to their end.
      kind.fill(b, 1203, 37);
      TIOParams p;
      p.PsPaperWidth = 1203;
      p.PsPaperHeight = 37;
      p.PsCompression = compression;
      p.JpegQuality = 90;
      const std::string ps = Write("page.ps", {&b}, p);
      ASSERT_TRUE(test::GhostscriptRenders(ps, 1203, 37, dir_.Path().string()));
      TRefImage page;
      ASSERT_TRUE(Page(1, page));
      EXPECT_TRUE(ConvertsToPdf(ps, 1));
      const bool jpeg = b.PixelFormat() != px1g && compression == pscJpeg;
      if (!jpeg) {
        EXPECT_TRUE(test::SamePixels(b, page));
        continue;
      }
      // JPEG: Ghostscript's picture is libjpeg's decoding (through
      // ImageMagick) of the same JPEG data, within the rounding of two
      // decoders...
      bool aborting = false;
      TProgressRec progress(aborting);
      TPxMemoryStream jpegData;
      jpeg::WriteJpegStream(jpegData, b, p, progress);
      ASSERT_TRUE(test::WriteFileBytes(dir_ / "same.jpg", jpegData.Data()));
      TRefImage decoded;
      ASSERT_TRUE(test::DecodeWith("convert " + test::Quote(dir_ / "same.jpg") + " -depth 8 " +
                                       test::Quote("ppm:" + (dir_ / "same.ppm")),
                                   dir_ / "same.ppm", decoded));
      ASSERT_EQ(decoded.width, page.width);
      for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x) {
          const TRGB a = page.Colour(x, y), c = decoded.Colour(x, y);
          ASSERT_LE(std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b), 6)
              << x << "," << y;
        }
      // ...and, for a smooth picture at quality 90, near our pixels: no
      // sample more than 12 away, 2 on average.
      if (std::string(kind.name) == "smooth") {
        EXPECT_TRUE(test::ClosePixels(b, page, 12, 2.0));
      }
    }
}

TEST_F(PsOracleTest, PagesFillThePaperFromTheTopLeftCorner) {
  TPxBitmap b;
  b.Allocate(300, 100, px24RGB);
  b.Fill(0);
  for (int i = 0; i < kPaperSizeCount - 1; ++i) {
    const TPxPaperSize& paper = kPaperSizes[i];
    SCOPED_TRACE(paper.Name);
    TIOParams p;
    p.SetPsPaperSize(i);
    p.PsCompression = pscRunLength;
    const std::string ps = Write("paper.ps", {&b}, p);
    // At 18 dpi a device pixel is four points (a page height that is not a
    // multiple of four leaves part of a pixel above the paper's top).
    ASSERT_TRUE(test::GhostscriptRenders(ps, paper.Width, paper.Height, dir_.Path().string(), 18));
    TRefImage page;
    ASSERT_TRUE(Page(1, page));
    const bool wide = paper.Width * 100 <= paper.Height * 300;
    const test::TBox box = test::DarkBox(page);
    EXPECT_EQ(box.left, 0);
    EXPECT_NEAR(box.top, 0, 1);
    EXPECT_NEAR(box.right, (wide ? paper.Width : paper.Height * 3) / 4.0, 1.0);
    EXPECT_NEAR(box.bottom, (wide ? paper.Width / 3 : paper.Height) / 4.0, 1.0);
  }
}

TEST_F(PsOracleTest, AHugeImageOnSmallPaperATinyOneAndThreePages) {
  TPxBitmap huge;
  huge.Allocate(4000, 3000, px24RGB);
  huge.Fill(0);
  for (int32_t y = 0; y < 3000; ++y)
    std::fill(huge.Scanline(y) + 3 * 2000, huge.Scanline(y) + 3 * 4000, uint8_t{255});
  TPxBitmap dot, bilevel, grey;
  dot.Allocate(1, 1, px24RGB);
  dot.Fill(0);
  test::FillBilevel(bilevel, 50, 80);
  test::FillGrey(grey, 64, 64);
  TIOParams p;
  p.SetPsPaperSize(6);  // A6, 297 x 421
  p.PsCompression = pscRunLength;
  const std::string ps = Write("three.ps", {&huge, &dot, &bilevel, &grey}, p);
  ASSERT_TRUE(test::GhostscriptRenders(ps, 297, 421, dir_.Path().string()));
  TRefImage page;
  ASSERT_TRUE(Page(1, page));
  test::TBox box = test::DarkBox(page);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_NEAR(box.right, 148.5, 1.0);
  EXPECT_EQ(box.bottom, 222);
  // One pixel fills the paper's width.
  ASSERT_TRUE(Page(2, page));
  box = test::DarkBox(page);
  EXPECT_EQ(box.right, 297);
  EXPECT_EQ(box.bottom, 297);
  ASSERT_TRUE(Page(4, page));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "page-5.ppm"));
  EXPECT_TRUE(ConvertsToPdf(ps, 4));
}

TEST_F(PsOracleTest, ADocumentWithoutPagesIsValid) {
  TIOParams p;
  const std::string ps = Write("empty.ps", {}, p);
  EXPECT_TRUE(test::GhostscriptRenders(ps, 595, 842, dir_.Path().string()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "page-1.ppm"));
}

}  // namespace
}  // namespace ardenvale::ps
