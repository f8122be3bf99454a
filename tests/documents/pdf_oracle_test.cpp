/*
 * Builds PDF files from bitmaps and has outside tools judge them: qpdf checks the structure,
 * pdfinfo and pdfimages report sizes and codings, and rendered pages are compared with the source
 * pixels. Each test fills bitmaps, sets up a TIOParams and calls Write, which puts the finished
 * file in the fixture's temporary folder for the tools to read. Where only the placement matters,
 * the image is black and the box of dark pixels on the rendered page is measured.
 */
#include <gtest/gtest.h>

#include "documents/pdf.h"
#include "tests/documents/document_test_util.h"
#include "tests/documents/oracle_util.h"

namespace ardenvale::pdf {
namespace {

using test::TRefImage;

class PdfOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine lacking a tool reports skips
    // rather than failures.
    for (const char* tool : {"qpdf", "pdfinfo", "pdfimages", "pdftoppm", "pdftocairo", "convert"})
      if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Writes one document with a page per image.
  std::string Write(const std::string& name, std::vector<TPxBitmap*> images, TIOParams& p) {
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream s;
    TPdfDocument doc;
    BeginPDFDocument(doc, s);
    for (TPxBitmap* b : images) AddPDFPage(doc, *b, p, progress);
    EndPDFDocument(doc, p, progress);
    EXPECT_FALSE(aborting);
    const std::string path = dir_ / name;
    EXPECT_TRUE(test::WriteFileBytes(path, s.Data()));
    return path;
  }

  // The filter of object Number as qpdf reads it.
  std::string FilterOf(const std::string& pdf, int number) {
    std::string out;
    test::RunStatus("qpdf --show-object=" + std::to_string(number) + " " + test::Quote(pdf), &out);
    // The optional first group takes the bracket of a filter array, so the name is group 2, and in
    // an array the first filter counts. Output without a match, an error message included, gives
    // "none".
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("/Filter (\\[ ?)?/([A-Za-z]+)"))) return "none";
    return m[2];
  }

  test::TTempDir dir_;
};

// Every kind of page with every compression: qpdf finds nothing to complain
// about, poppler names the coding we chose and renders our pixels (exactly
// for the lossless codings).
TEST_F(PdfOracleTest, EveryCompressionOfEveryKindOfPageRendersToOurPixels) {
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
  struct Coding {
    int32_t compression;
    const char* colourFilter;
    const char* bilevelFilter;
  };
  // Colour pages leave run length and both fax codings unfiltered, while a bilevel page asked for
  // JPEG goes out as fax.
  const Coding codings[] = {
      {pcNone, "none", "none"},
      {pcRunLength, "none", "RunLengthDecode"},
      {pcG4, "none", "CCITTFaxDecode"},
      {pcG3_2D, "none", "CCITTFaxDecode"},
      {pcJpeg, "DCTDecode", "CCITTFaxDecode"},
      {pcLzw, "LZWDecode", "LZWDecode"},
  };
  for (const Kind& kind : kinds)
    for (const Coding& c : codings) {
      SCOPED_TRACE(std::string(kind.name) + " compression " + std::to_string(c.compression));
      TPxBitmap b;
      // 61 pixels do not fill whole bytes in a bilevel row: 61 = 7 x 8 + 5, so the eighth byte has
      // three spare bits.
      kind.fill(b, 61, 47);
      TIOParams p;
      p.PdfPaperWidth = p.PdfPaperHeight = 0;  // the page is the image
      p.PdfCompression = c.compression;
      p.JpegQuality = 90;
      const std::string pdf = Write("page.pdf", {&b}, p);
      ASSERT_TRUE(test::QpdfClean(pdf));
      EXPECT_EQ(test::PdfInfoField(pdf, "Page size"), "61 x 47 pts");

      const bool bilevel = b.PixelFormat() == px1g;
      const bool jpeg = !bilevel && c.compression == pcJpeg;
      // 6 is the number the image object has in a one-page file; a change to the builder's
      // numbering must be followed here.
      EXPECT_EQ(FilterOf(pdf, 6), bilevel ? c.bilevelFilter : c.colourFilter);
      const std::vector<std::string> cols = test::PdfImageListing(pdf);
      // The columns are those of pdfimages -list: 3 and 4 are width and height, 5 the colour, 7
      // the bits per component, 8 the encoding. Any format but px1g is expected as 8-bit rgb.
      ASSERT_GE(cols.size(), 9u);
      EXPECT_EQ(cols[3], "61");
      EXPECT_EQ(cols[4], "47");
      EXPECT_EQ(cols[5], bilevel ? "gray" : "rgb");
      EXPECT_EQ(cols[7], bilevel ? "1" : "8");
      // pdfimages lists LZW, run length and unfiltered data alike as "image", so only the filter
      // check above tells them apart.
      const std::string enc = jpeg ? "jpeg"
                              : bilevel && (c.compression == pcG4 || c.compression == pcG3_2D ||
                                            c.compression == pcJpeg)
                                  ? "ccitt"
                                  : "image";
      EXPECT_EQ(cols[8], enc);

      EXPECT_TRUE(test::SplashRenders(pdf, 1, dir_.Path().string()));
      TRefImage page;
      ASSERT_TRUE(test::RenderPdfPage(pdf, 1, 72, dir_.Path().string(), page));
      if (!jpeg) {
        EXPECT_TRUE(test::SamePixels(b, page));
        continue;
      }
      // JPEG: poppler's picture is libjpeg's decoding of the stream we
      // wrote (ImageMagick reading the stream pdfimages takes out), within
      // the rounding of two decoders...
      TRefImage stream;
      ASSERT_TRUE(
          test::RunTool("pdfimages -j " + test::Quote(pdf) + " " + test::Quote(dir_ / "stream")));
      ASSERT_TRUE(test::DecodeWith("convert " + test::Quote(dir_ / "stream-000.jpg") +
                                       " -depth 8 " + test::Quote("ppm:" + (dir_ / "stream.ppm")),
                                   dir_ / "stream.ppm", stream));
      ASSERT_EQ(stream.width, page.width);
      for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x) {
          const TRGB a = page.Colour(x, y), c = stream.Colour(x, y);
          // The limit is on the sum of the three channels: differences of 2, 2 and 2 pass, 3, 2
          // and 2 do not. ASSERT stops at the first bad pixel instead of reporting up to 61 x 47 =
          // 2867 of them.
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

TEST_F(PdfOracleTest, EveryPaperSizeGivesItsPageSizeAndFitsTheImage) {
  TPxBitmap b;
  b.Allocate(300, 200, px24RGB);
  b.Fill(0);  // black, so the drawn area shows on the white page
  for (int i = 0; i < kPaperSizeCount - 1; ++i) {
    const TPxPaperSize& paper = kPaperSizes[i];
    SCOPED_TRACE(paper.Name);
    TIOParams p;
    p.SetPdfPaperSize(i);
    p.PdfCompression = pcLzw;
    const std::string pdf = Write("paper.pdf", {&b}, p);
    ASSERT_TRUE(test::QpdfClean(pdf));
    const std::string size = test::PdfInfoField(pdf, "Page size");
    // pdfinfo may add the paper's name, as in "297 x 421 pts (A6)", so only the part before " pts"
    // is compared.
    EXPECT_EQ(size.substr(0, size.find(" pts")),
              std::to_string(paper.Width) + " x " + std::to_string(paper.Height));
    // At 36 dpi every drawn point is half a pixel: the drawn area starts at
    // the top-left corner and fills the paper's width or height.
    TRefImage page;
    ASSERT_TRUE(test::RenderPdfPage(pdf, 1, 36, dir_.Path().string(), page));
    const test::TBox box = test::DarkBox(page);
    // Cross-multiplied form of Width / 300 <= Height / 200, true when the width limits the scale.
    // For A5, 421 x 595, 84200 <= 178500 holds, so the area is 421 wide and 84200 / 300 = 280
    // high, and at 36 dpi the box should end near 210.5 and 140.
    const bool wide = paper.Width * 200 <= paper.Height * 300;
    const int drawnW = wide ? paper.Width : paper.Height * 300 / 200;
    const int drawnH = wide ? paper.Width * 200 / 300 : paper.Height;
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_NEAR(box.right, drawnW / 2.0, 1.0);
    EXPECT_NEAR(box.bottom, drawnH / 2.0, 1.0);
  }
}

TEST_F(PdfOracleTest, EveryMarginPlacesTheImageInsideIt) {
  TPxBitmap b;
  b.Allocate(100, 50, px24RGB);
  b.Fill(0);
  // The margins of 0 to 5 cm in points.
  for (const int margin : {0, 28, 57, 85, 113, 142}) {
    SCOPED_TRACE(margin);
    TIOParams p;
    p.SetPdfPaperSize(5);  // A5, 421 x 595
    // One centimetre is 28.35 points, so 2 cm is 56.7, rounded to 57.
    p.PdfMargin = margin;
    p.PdfCompression = pcNone;
    const std::string pdf = Write("margin.pdf", {&b}, p);
    ASSERT_TRUE(test::QpdfClean(pdf));
    TRefImage page;
    ASSERT_TRUE(test::RenderPdfPage(pdf, 1, 72, dir_.Path().string(), page));
    ASSERT_EQ(page.width, 421);
    // The margin comes off both sides and the height follows from the width: for 57, 421 - 114 =
    // 307 wide and 307 x 50 / 100 = 153 high, the half point dropped.
    const int drawnW = 421 - 2 * margin, drawnH = drawnW * 50 / 100;
    const test::TBox box = test::DarkBox(page);
    EXPECT_EQ(box.left, margin);
    EXPECT_EQ(box.top, margin);
    EXPECT_EQ(box.right, margin + drawnW);
    EXPECT_EQ(box.bottom, margin + drawnH);
  }
}

TEST_F(PdfOracleTest, AHugeImageOnSmallPaperAndATinyOneOnLargePaper) {
  // 4000 x 3000 on A6 (297 x 421) is reduced to 297 x 222 points.
  TPxBitmap huge;
  huge.Allocate(4000, 3000, px24RGB);
  huge.Fill(0);
  // Three bytes make a pixel, so columns 2000 to 3999 turn white. The edge in the middle shows
  // that the whole image was scaled down; a crop to 297 pixels would be black across the full
  // width.
  for (int32_t y = 0; y < 3000; ++y)
    std::fill(huge.Scanline(y) + 3 * 2000, huge.Scanline(y) + 3 * 4000, uint8_t{255});
  TIOParams p;
  p.SetPdfPaperSize(6);
  p.PdfCompression = pcLzw;
  const std::string pdf = Write("huge.pdf", {&huge}, p);
  ASSERT_TRUE(test::QpdfClean(pdf));
  EXPECT_EQ(test::PdfInfoField(pdf, "Page size"), "297 x 421 pts (A6)");
  TRefImage page;
  ASSERT_TRUE(test::RenderPdfPage(pdf, 1, 72, dir_.Path().string(), page));
  const test::TBox box = test::DarkBox(page);
  // The left half of the image is black: 148.5 points wide, 222 high.
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_NEAR(box.right, 148.5, 1.0);
  // 297 x 3000 / 4000 is 222.75, cut down to 222.
  EXPECT_EQ(box.bottom, 222);

  // One pixel grows to the width of A4, in every coding.
  for (const int32_t compression : {pcNone, pcRunLength, pcG4, pcG3_2D, pcJpeg, pcLzw}) {
    for (const TPxPixelFormat format : {px1g, px24RGB}) {
      SCOPED_TRACE(std::to_string(compression) + " format " + std::to_string(format));
      TPxBitmap dot;
      dot.Allocate(1, 1, format);
      dot.Fill(0);
      // The paper size is left at its default, which the checks below take to be 595 points wide.
      TIOParams q;
      q.PdfCompression = compression;
      const std::string one = Write("dot.pdf", {&dot}, q);
      ASSERT_TRUE(test::QpdfClean(one));
      TRefImage r;
      // At 18 dpi a pixel covers four points, so the square dot should measure 595 / 4 = 148.75
      // each way.
      ASSERT_TRUE(test::RenderPdfPage(one, 1, 18, dir_.Path().string(), r));
      const test::TBox box = test::DarkBox(r);
      EXPECT_EQ(box.left, 0);
      EXPECT_EQ(box.top, 0);
      EXPECT_NEAR(box.right, 595 / 4.0, 1.0);
      EXPECT_NEAR(box.bottom, 595 / 4.0, 1.0);
      // And alone on a page of its own size it is that one pixel.
      q.PdfPaperWidth = q.PdfPaperHeight = 0;
      const std::string own = Write("dot-auto.pdf", {&dot}, q);
      ASSERT_TRUE(test::QpdfClean(own));
      ASSERT_TRUE(test::RenderPdfPage(own, 1, 72, dir_.Path().string(), r));
      // A limit of 0 demands equal pixels, so the average only matters for JPEG.
      EXPECT_TRUE(test::ClosePixels(dot, r, compression == pcJpeg ? 8 : 0, 8.0));
    }
  }
}

TEST_F(PdfOracleTest, ThreePagesAndTheDocumentInformation) {
  TPxBitmap colour, bilevel, grey;
  test::FillPattern(colour, 40, 30);
  test::FillBilevel(bilevel, 33, 20);
  test::FillGrey(grey, 25, 25);
  TIOParams p;
  p.PdfPaperWidth = p.PdfPaperHeight = 0;
  p.PdfCompression = pcLzw;
  // The title's parentheses and the author's letters beyond ASCII exercise both string forms,
  // escaped literal and UTF-16BE hex, which pdfinfo must turn back into the same text.
  p.PdfTitle = "Three pages (scan)";
  p.PdfAuthor = "J\xC3\xBCrgen M\xC3\xBCller";
  p.PdfSubject = "Subject";
  p.PdfKeywords = "one, two";
  p.PdfCreator = "Ardenvale";
  p.PdfProducer = "Ardenvale PDF";
  const std::string pdf = Write("three.pdf", {&colour, &bilevel, &grey}, p);
  ASSERT_TRUE(test::QpdfClean(pdf));
  EXPECT_EQ(test::PdfInfoField(pdf, "Pages"), "3");
  EXPECT_EQ(test::PdfInfoField(pdf, "Title"), "Three pages (scan)");
  EXPECT_EQ(test::PdfInfoField(pdf, "Author"), "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(test::PdfInfoField(pdf, "Subject"), "Subject");
  EXPECT_EQ(test::PdfInfoField(pdf, "Keywords"), "one, two");
  EXPECT_EQ(test::PdfInfoField(pdf, "Creator"), "Ardenvale");
  EXPECT_EQ(test::PdfInfoField(pdf, "Producer"), "Ardenvale PDF");
  EXPECT_FALSE(test::PdfInfoField(pdf, "CreationDate").empty());
  const char* sizes[] = {"40 x 30 pts", "33 x 20 pts", "25 x 25 pts"};
  TPxBitmap* images[] = {&colour, &bilevel, &grey};
  for (int i = 0; i < 3; ++i) {
    // The field name is a pattern: + matches the run of spaces with which pdfinfo pads the page
    // number. -f and -l make it list a size for each page.
    EXPECT_EQ(test::PdfInfoField(pdf, "Page +" + std::to_string(i + 1) + " size", "-f 1 -l 3"),
              sizes[i]);
    TRefImage page;
    ASSERT_TRUE(test::RenderPdfPage(pdf, i + 1, 72, dir_.Path().string(), page));
    EXPECT_TRUE(test::SamePixels(*images[i], page)) << "page " << i + 1;
  }
}

TEST_F(PdfOracleTest, ADocumentWithoutPagesIsValid) {
  TIOParams p;
  const std::string pdf = Write("empty.pdf", {}, p);
  EXPECT_TRUE(test::QpdfClean(pdf));
  std::string pages;
  EXPECT_EQ(test::RunStatus("qpdf --show-npages " + test::Quote(pdf), &pages), 0);
  EXPECT_EQ(pages, "0\n");
}

TEST_F(PdfOracleTest, ASoftMaskBlendsTheImageOverThePage) {
  TPxBitmap b;
  b.Allocate(20, 10, px24RGB);
  b.Fill(0);
  // Each pixel is black, so only the alpha can end the dark box at 10; with the mask ignored it
  // would reach 20.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) b.SetAlpha(x, y, x < 10 ? 255 : 0);
  TIOParams p;
  p.PdfPaperWidth = p.PdfPaperHeight = 0;
  p.PdfCompression = pcNone;
  const std::string pdf = Write("mask.pdf", {&b}, p);
  ASSERT_TRUE(test::QpdfClean(pdf));
  TRefImage page;
  ASSERT_TRUE(test::RenderPdfPage(pdf, 1, 72, dir_.Path().string(), page));
  const test::TBox box = test::DarkBox(page);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 10);  // the transparent half shows the white page
  EXPECT_EQ(box.bottom, 10);
}

}  // namespace
}  // namespace ardenvale::pdf
