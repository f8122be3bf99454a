/*
 * Builds PDF documents in memory, parses them back and compares object numbers, dictionaries and
 * stream data with exact expectations. Most tests use the document calls in their required order:
 * begin, add pages, end; the bytes reach the stream only at the end, so parsing comes after it.
 * The fixed indices rest on the numbering: 1 catalog, 2 shared resources, 3 information, then
 * content, page and image for each page, and the page tree last. A soft mask goes before its image
 * and shifts what follows by one. A few tests drive the builder directly, for dates, rotation and
 * opacity that the page call does not take.
 */
#include <gtest/gtest.h>

#include <regex>

#include "documents/pdf.h"
#include "formats/tiff/ccitt.h"
#include "formats/tiff/lzw.h"
#include "tests/documents/document_test_util.h"
#include "tests/documents/pdf_parse.h"

namespace ardenvale::pdf {
namespace {

using test::StreamData;
using test::TParsedPdf;

// Builds a document with one page per image through the document calls.
struct TDocRun {
  // The order of these members matters: progress is bound to aborting and status, and the document
  // to the stream, so the things referred to are declared first and destroyed last.
  bool aborting = false;
  TIOStatus status;
  TProgressRec progress{aborting, &status};
  TPxMemoryStream stream;
  TPdfDocument doc;
  TDocRun() { BeginPDFDocument(doc, stream); }
  void Add(TPxBitmap& b, TIOParams& p) { AddPDFPage(doc, b, p, progress); }
  // Closes the document, which writes it, and parses the result. A parse failure is recorded
  // without stopping the test, so the caller still gets whatever was parsed.
  TParsedPdf End(const TIOParams& p) {
    EndPDFDocument(doc, p, progress);
    TParsedPdf parsed;
    EXPECT_TRUE(test::ParseOurPdf(test::AsText(stream.Data()), parsed));
    return parsed;
  }
};

// The parameters are not const because adding a page writes the format really used back into them;
// several tests read them afterwards.
TParsedPdf OnePage(TPxBitmap& b, TIOParams& p) {
  TDocRun run;
  run.Add(b, p);
  EXPECT_FALSE(run.aborting);
  return run.End(p);
}

TEST(PdfBuilderTest, EmptyDocumentHasTheFixedObjectsAndAnEmptyPageTree) {
  TIOParams p;
  TDocRun run;
  const TParsedPdf pdf = run.End(p);
  ASSERT_EQ(pdf.size, 5);  // four objects and the free entry
  EXPECT_EQ(pdf.objects.at(1), "<< /Type /Catalog\n/Pages 4 0 R\n>>");
  EXPECT_EQ(pdf.objects.at(2),
            "<< /ProcSet [/PDF /ImageB ]\n/XObject << >>\n/Font << >>\n/ExtGState << >>\n>>");
  // The date is D: and 14 digits, year to second. It comes from the clock, so only its shape can
  // be checked.
  EXPECT_TRUE(
      std::regex_match(pdf.objects.at(3), std::regex("<< /CreationDate \\(D:20[0-9]{12}\\)\n>>")))
      << pdf.objects.at(3);
  EXPECT_EQ(pdf.objects.at(4), "<< /Type /Pages\n/Kids []\n/Count 0\n>>");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      pdf.trailer, m,
      std::regex(
          "<< /Size 5\n/Root 1 0 R\n/Info 3 0 R\n/ID \\[(<[0-9A-F]{32}>) (<[0-9A-F]{32}>)\\]>>\n")))
      << pdf.trailer;
  // The two halves of the identifier are equal, as is usual for a file that has not been updated
  // since it was created.
  EXPECT_EQ(m[1], m[2]);
  // Closing again does nothing.
  const size_t size = run.stream.Data().size();
  // A second close must not append another trailer or cross-reference table, so the length of the
  // stream stays as it was.
  EndPDFDocument(run.doc, p, run.progress);
  EXPECT_EQ(run.stream.Data().size(), size);
}

TEST(PdfBuilderTest, FileIdentifiersDifferBetweenDocuments) {
  TIOParams p;
  TDocRun a, b;
  // Both documents are empty and share their parameters, so size, root and information entries
  // agree and only the identifiers can make the trailers differ.
  EXPECT_NE(a.End(p).trailer, b.End(p).trailer);
}

// Covers the page box, the fitted size and the position together. The image is centred across the
// area and sits at its top, while PDF measures y from the bottom: a height of 210 on an 842 point
// page puts the centre at 842 - 105 = 737. With a margin of 28 and a height of 100 it is 842 - 28
// - 50 = 764.
TEST(PdfBuilderTest, PageSizeFittingAndPlacement) {
  struct Case {
    int32_t iw, ih, paperW, paperH, margin;
    std::string mediaBox, cm;
  };
  const Case cases[] = {
      // Reduced by half, the height truncated from 210.5.
      {1190, 421, 595, 842, 0, "[0 0 595 842 ]",
       "1. 0. 0. 1. 297.50 737.00 cm\n595.00 0. 0. 210.00 0. 0. cm"},
      // Exactly the width inside the margin: drawn at its own size, 28
      // points from the top and left edges.
      {539, 100, 595, 842, 28, "[0 0 595 842 ]",
       "1. 0. 0. 1. 297.50 764.00 cm\n539.00 0. 0. 100.00 0. 0. cm"},
      // Paper "Auto": the page is the image's size, a pixel a point...
      {320, 200, 0, 0, 0, "[0 0 320 200 ]",
       "1. 0. 0. 1. 160.00 100.00 cm\n320.00 0. 0. 200.00 0. 0. cm"},
      // ...plus the margin on every side.
      {320, 200, 0, 0, 57, "[0 0 434 314 ]",
       "1. 0. 0. 1. 217.00 157.00 cm\n320.00 0. 0. 200.00 0. 0. cm"},
      // A small image grows to the area; a 1 x 1 image becomes a square.
      {1, 1, 297, 421, 0, "[0 0 297 421 ]",
       "1. 0. 0. 1. 148.50 272.50 cm\n297.00 0. 0. 297.00 0. 0. cm"},
      // A margin that leaves no room draws a point.
      {50, 50, 100, 100, 60, "[0 0 100 100 ]",
       "1. 0. 0. 1. 60.50 39.50 cm\n1.00 0. 0. 1.00 0. 0. cm"},
  };
  for (const Case& c : cases) {
    TPxBitmap b;
    test::FillPattern(b, c.iw, c.ih);
    TIOParams p;
    p.PdfPaperWidth = c.paperW;
    p.PdfPaperHeight = c.paperH;
    p.PdfMargin = c.margin;
    p.PdfCompression = pcNone;
    const TParsedPdf pdf = OnePage(b, p);
    // 4 content, 5 page, 6 image, 7 pages.
    ASSERT_EQ(pdf.size, 8) << c.iw;
    EXPECT_EQ(pdf.objects.at(5), "<< /Type /Page\n/Resources 2 0 R\n/MediaBox " + c.mediaBox +
                                     "\n/Contents 4 0 R\n/Parent 7 0 R\n>>");
    // PDF draws an image into the unit square. Read from the last matrix back, the square is
    // shifted by half so its centre is the origin, scaled to the fitted size, then moved to the
    // centre point on the page.
    EXPECT_EQ(StreamData(pdf.objects.at(4)),
              "\nq\n" + c.cm + "\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ")
        << c.iw << "x" << c.ih;
  }
}

// Three bytes a pixel, top row first and no padding between rows: the layout the uncompressed
// colour streams are compared with.
std::vector<uint8_t> RgbRows(const TPxBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixel(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

std::vector<uint8_t> BilevelRows(const TPxBitmap& b) {
  // Only the bytes that hold pixels are copied, 6 for a width of 45, without whatever alignment
  // the bitmap adds to its rows.
  const size_t rowBytes = (static_cast<size_t>(b.Width()) + 7) / 8;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.Scanline(y), b.Scanline(y) + rowBytes);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Clears the padding bits after the last pixel of each row.
std::vector<uint8_t> MaskPadding(std::vector<uint8_t> rows, int32_t width) {
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  // For a width of 45, 5 pixels fall in the last byte, the shift is 3 and the mask 0xF8. The outer
  // remainder makes the shift 0 when the width is a multiple of 8, so a full last byte is kept
  // whole.
  const uint8_t keep = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
  for (size_t i = rowBytes - 1; i < rows.size(); i += rowBytes) rows[i] &= keep;
  return rows;
}

// Run-length and the two fax settings leave colour data uncompressed and without a filter line;
// only LZW and JPEG change it. The caller's setting is nevertheless left alone in every case.
TEST(PdfBuilderTest, ColourPagesByCompression) {
  TPxBitmap source;
  test::FillPattern(source, 37, 23);
  const std::vector<uint8_t> rgb = RgbRows(source);
  struct Case {
    int32_t compression;
    const char* filter;  // the dictionary's /Filter line, empty for none
  };
  const Case cases[] = {{pcNone, ""},
                        {pcRunLength, ""},
                        {pcG4, ""},
                        {pcG3_2D, ""},
                        {pcLzw, "/Filter /LZWDecode\n"},
                        {pcJpeg, "/Filter /DCTDecode\n"}};
  for (const Case& c : cases) {
    TIOParams p;
    p.PdfCompression = c.compression;
    // Deliberately wrong starting values: the 8 and 3 expected below show that adding the page
    // overwrote them.
    p.BitsPerSample = 4;
    p.SamplesPerPixel = 1;
    const TParsedPdf pdf = OnePage(source, p);
    const std::string& image = pdf.objects.at(6);
    const std::string data = StreamData(image);
    EXPECT_EQ(test::DictionaryOf(image),
              "<< /Type /XObject\n/Subtype /Image\n/Length " + std::to_string(data.size()) + "\n" +
                  c.filter +
                  "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/Width 37\n/Height 23\n>>")
        << c.compression;
    if (c.compression == pcLzw) {
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(tiff::LzwDecodeBuffer(reinterpret_cast<const uint8_t*>(data.data()),
                                        static_cast<int64_t>(data.size()),
                                        static_cast<int64_t>(rgb.size()), decoded));
      EXPECT_EQ(decoded, rgb);
    } else if (c.compression == pcJpeg) {
      // JPEG is lossy, so the pixels cannot be compared exactly. The start-of-image marker and the
      // first byte of the next marker are checked instead.
      EXPECT_EQ(data.substr(0, 3), "\xFF\xD8\xFF");
    } else {
      EXPECT_EQ(Bytes(data), rgb) << c.compression;
    }
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.PdfCompression, c.compression);
  }
}

// The source is a 24-bit colour image throughout, so the grey result of setting 1 comes from the
// parameter and not from the pixels. The other settings, 0 included, must all give three
// components, because the declared colour space and the frame header have to agree for a reader to
// decode the image.
TEST(PdfBuilderTest, GreyJpegIsDeclaredGreyAndFourComponentSpacesAreNotUsed) {
  TPxBitmap source;
  test::FillSmooth(source, 16, 16);
  struct Case {
    int32_t space;
    const char* declared;
    int components;  // in the frame header
  };
  const Case cases[] = {{1, "/DeviceGray", 1},
                        {2, "/DeviceRGB", 3},
                        {3, "/DeviceRGB", 3},
                        {4, "/DeviceRGB", 3},
                        {0, "/DeviceRGB", 3}};
  for (const Case& c : cases) {
    TIOParams p;
    p.PdfCompression = pcJpeg;
    p.JpegColorSpace = c.space;
    const TParsedPdf pdf = OnePage(source, p);
    const std::string& image = pdf.objects.at(6);
    EXPECT_NE(image.find(std::string("/ColorSpace ") + c.declared + "\n"), std::string::npos)
        << c.space;
    const std::string data = StreamData(image);
    const size_t sof = data.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // From the baseline frame marker, 2 bytes of marker, 2 of length, 1 of precision and 2 each of
    // height and width put the component count at offset 9.
    EXPECT_EQ(static_cast<uint8_t>(data[sof + 9]), c.components) << c.space;
    EXPECT_EQ(p.JpegColorSpace, c.space);  // the caller's choice stays
  }
}

TEST(PdfBuilderTest, BilevelPagesByCompression) {
  TPxBitmap source;
  test::FillBilevel(source, 45, 31);
  const std::vector<uint8_t> rows = BilevelRows(source);
  // These entries are common to both fax schemes; only the K value differs, negative for Group 4
  // and positive for mixed Group 3 2-D. No end-of-block code is declared, so the row count tells
  // the reader where the data ends.
  const std::string fax =
      "/BlackIs1 true\n/Columns 45\n/Rows 31\n/EndOfLine false\n/Uncompressed true\n"
      "/EncodedByteAlign false\n/EndOfBlock false\n>>\n";
  struct Case {
    // The second number is the compression the parameters hold after the page is added. It differs
    // from the first only for JPEG, and the decoder below is chosen by it.
    int32_t compression, after;
    std::string filter;
  };
  const Case cases[] = {
      {pcNone, pcNone, ""},
      {pcRunLength, pcRunLength, "/Filter [/RunLengthDecode ]\n"},
      {pcG4, pcG4, "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n" + fax},
      {pcG3_2D, pcG3_2D, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n" + fax},
      // JPEG has no black-and-white form: G3 2-D, and the parameters say so.
      {pcJpeg, pcG3_2D, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n" + fax},
      {pcLzw, pcLzw, "/Filter /LZWDecode\n"},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.PdfCompression = c.compression;
    const TParsedPdf pdf = OnePage(source, p);
    const std::string& image = pdf.objects.at(6);
    const std::string data = StreamData(image);
    EXPECT_EQ(test::DictionaryOf(image),
              "<< /Type /XObject\n/Subtype /Image\n/Length " + std::to_string(data.size()) + "\n" +
                  c.filter +
                  "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 45\n/Height 31\n>>")
        << c.compression;
    EXPECT_EQ(p.PdfCompression, c.after);
    EXPECT_EQ(p.BitsPerSample, 1);
    EXPECT_EQ(p.SamplesPerPixel, 1);

    const auto* d = reinterpret_cast<const uint8_t*>(data.data());
    const auto n = static_cast<int64_t>(data.size());
    std::vector<uint8_t> decoded;
    switch (c.after) {
      case pcRunLength: {
        bool end = false;
        decoded = test::DecodeRunLength(Bytes(data), &end);
        EXPECT_TRUE(end);
        break;
      }
      case pcG4:
      case pcG3_2D: {
        // The coder's black runs are the buffer's 1 bits (white): decoded
        // with 1 for black they give the buffer's bits back.
        tiff::TCcittDecodeOptions o;
        o.Scheme = c.after == pcG4 ? tiff::TCcittScheme::Group4 : tiff::TCcittScheme::Group3_2D;
        o.Width = 45;
        o.Rows = 31;
        // The fax decoder writes into the caller's buffer, so it needs its full size beforehand.
        // The 6 is the bytes in a row, and the result is the number of rows decoded.
        decoded.resize(rows.size());
        EXPECT_EQ(tiff::CcittDecode(d, n, o, decoded.data(), 6), 31);
        break;
      }
      case pcLzw:
        ASSERT_TRUE(tiff::LzwDecodeBuffer(d, n, static_cast<int64_t>(rows.size()), decoded));
        break;
      default:
        decoded = Bytes(data);
    }
    // The test image sets its padding bits, which carry no pixels and need not survive a coder
    // that works on 45 columns, so both sides are masked.
    EXPECT_EQ(MaskPadding(decoded, 45), MaskPadding(rows, 45)) << c.compression;
  }
}

TEST(PdfBuilderTest, AlphaBecomesASoftMaskNamedBeforeTheImage) {
  TPxBitmap b;
  test::FillPattern(b, 9, 4);
  // The values run from 0 to 8 x 28 + 3 = 227, fit a byte and are all different, so a swapped row
  // or column would show.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 28 + y));
  TIOParams p;
  p.PdfCompression = pcLzw;
  const TParsedPdf pdf = OnePage(b, p);
  // 4 content, 5 page, 6 mask, 7 image, 8 pages.
  ASSERT_EQ(pdf.size, 9);
  const std::string& mask = pdf.objects.at(6);
  // The mask has no filter although the page asks for LZW: its 36 bytes are the 9 x 4 alpha values
  // as they stand.
  EXPECT_EQ(test::DictionaryOf(mask),
            "<< /Length 36\n/Type /XObject\n/Subtype /Image\n/ColorSpace /DeviceGray\n"
            "/BitsPerComponent 8\n/Width 9\n/Height 4\n>>");
  std::string alpha;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) alpha.push_back(static_cast<char>(x * 28 + y));
  EXPECT_EQ(StreamData(mask), alpha);
  EXPECT_NE(pdf.objects.at(7).find("/SMask 6 0 R\n"), std::string::npos);
  // The mask takes position 0 of the image list, so the image is lm1.
  EXPECT_NE(pdf.objects.at(2).find("/XObject << /lm1 7 0 R\n>>"), std::string::npos);
  EXPECT_NE(StreamData(pdf.objects.at(4)).find("/lm1 Do"), std::string::npos);

  // Black-and-white images get no mask.
  TPxBitmap bw;
  test::FillBilevel(bw, 9, 4);
  bw.SetAlpha(0, 0, 0);
  // One pixel was given an alpha of 0, yet the size is 8 and not 9, so no mask object was written.
  EXPECT_EQ(OnePage(bw, p).size, 8);
}

TEST(PdfBuilderTest, ThreePagesInOrderSharingTheResources) {
  TPxBitmap colour, bilevel, grey;
  test::FillPattern(colour, 30, 20);
  test::FillBilevel(bilevel, 17, 40);
  test::FillGrey(grey, 12, 12);
  TIOParams p;
  p.PdfCompression = pcLzw;
  // With automatic paper each page takes the size of its own image, which gives the three
  // different boxes checked below.
  p.PdfPaperWidth = p.PdfPaperHeight = 0;
  TDocRun run;
  run.Add(colour, p);
  run.Add(bilevel, p);
  // The document is written only when it is closed.
  EXPECT_EQ(run.stream.Size(), 0);
  run.Add(grey, p);
  EXPECT_EQ(grey.PixelFormat(), px24RGB);  // the image itself is converted
  // The black-and-white page before set this to 1; the parameters describe the page added last.
  EXPECT_EQ(p.SamplesPerPixel, 3);
  const TParsedPdf pdf = run.End(p);
  // Per page: content, page, image; then the page tree.
  ASSERT_EQ(pdf.size, 14);
  EXPECT_EQ(pdf.objects.at(13), "<< /Type /Pages\n/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3\n>>");
  const char* boxes[] = {"[0 0 30 20 ]", "[0 0 17 40 ]", "[0 0 12 12 ]"};
  for (int i = 0; i < 3; ++i) {
    // Each page takes three numbers, so page i has its content at 4 + 3i, itself at 5 + 3i and its
    // image at 6 + 3i. The page tree follows at 4 + 3 x 3 = 13.
    const std::string& page = pdf.objects.at(5 + 3 * i);
    EXPECT_NE(page.find(std::string("/MediaBox ") + boxes[i]), std::string::npos) << i;
    EXPECT_NE(page.find("/Resources 2 0 R\n"), std::string::npos);
    EXPECT_NE(page.find("/Parent 13 0 R\n"), std::string::npos);
    EXPECT_NE(StreamData(pdf.objects.at(4 + 3 * i)).find("/lm" + std::to_string(i) + " Do"),
              std::string::npos);
  }
  EXPECT_NE(pdf.objects.at(2).find("/XObject << /lm0 6 0 R\n/lm1 9 0 R\n/lm2 12 0 R\n>>"),
            std::string::npos);
  // One graphics state for the opacity of all three.
  EXPECT_NE(pdf.objects.at(2).find("/ExtGState << /GSF255 << /ca 1\n>>\n>>"), std::string::npos);
}

// Plain text is written in parentheses with its own parentheses escaped by a backslash. One
// character outside ASCII, the dash in the producer, turns that whole string into hexadecimal
// UTF-16 with the byte order mark FEFF in front. The keys appear in a fixed order with the date
// last.
TEST(PdfBuilderTest, InformationStringsInTheirOrderEmptyOnesLeftOut) {
  TIOParams p;
  p.PdfTitle = "Scan (page 1)";
  p.PdfSubject = "Invoices";
  p.PdfCreator = "Ardenvale";
  p.PdfProducer = "Ardenvale \xE2\x80\x94 PDF";
  TDocRun run;
  const TParsedPdf pdf = run.End(p);
  EXPECT_TRUE(std::regex_match(
      pdf.objects.at(3),
      std::regex("<< /Title \\(Scan \\\\\\(page 1\\\\\\)\\)\n/Subject \\(Invoices\\)\n"
                 "/Creator \\(Ardenvale\\)\n/Producer <FEFF0041007200640065006E00760061006C0065"
                 "002020140020005000440046>\n/CreationDate \\(D:[0-9]{14}\\)\n>>")))
      << pdf.objects.at(3);
}

TEST(PdfBuilderTest, CreationDateIsTheGivenLocalTime) {
  TPxPDFBuilder builder;
  TPdfInfo info;
  std::tm t{};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  // Minus one lets mktime work out whether summer time applies, so the hour comes back as 05 in
  // whatever time zone the test runs. Months count from 0, which makes 2 March.
  t.tm_isdst = -1;
  info.Date = std::mktime(&t);
  TPxMemoryStream s;
  ASSERT_TRUE(builder.WriteDocument(s, info));
  EXPECT_NE(test::AsText(s.Data()).find("<< /CreationDate (D:20210304050607)\n>>"),
            std::string::npos);
}

TEST(PdfBuilderTest, EmptyImagesAndClosedDocumentsAddNothing) {
  TIOParams p;
  TDocRun run;
  TPxBitmap empty;
  run.Add(empty, p);
  TParsedPdf pdf = run.End(p);
  // The same five entries as a document that was never given a page.
  EXPECT_EQ(pdf.size, 5);
  // A page added to a closed document goes nowhere.
  TPxBitmap b;
  test::FillPattern(b, 4, 4);
  AddPDFPage(run.doc, b, p, run.progress);
  EXPECT_FALSE(run.doc.IsOpen());
  EXPECT_FALSE(run.aborting);
}

TEST(PdfBuilderTest, AnAbortedImageLeavesItsPageBlankAndLaterPagesWhole) {
  TPxBitmap big, small;
  test::FillPattern(big, 50, 40);
  test::FillPattern(small, 5, 5);
  TIOParams p;
  p.PdfCompression = pcNone;
  TDocRun run;
  int calls = 0;
  // Raises the abort flag on the tenth progress call, while the large image is still being taken
  // in.
  run.progress.Callback = [&](void*, int) {
    if (++calls == 10) run.aborting = true;
  };
  run.Add(big, p);
  EXPECT_TRUE(run.aborting);
  // The flag belongs to the caller and stays set until cleared here; the document itself remains
  // open and usable.
  run.aborting = false;
  run.progress.Callback = nullptr;
  run.Add(small, p);
  const TParsedPdf pdf = run.End(p);
  // Page 1: content 4, page 5 and no image; page 2: 6, 7 and image 8.
  ASSERT_EQ(pdf.size, 10);
  // The aborted page keeps its place, but its content stays empty, so nothing refers to an image
  // that was never stored. That image takes no name either, and the next one becomes lm0.
  EXPECT_EQ(StreamData(pdf.objects.at(4)), "");
  EXPECT_NE(pdf.objects.at(2).find("/XObject << /lm0 8 0 R\n>>"), std::string::npos);
  // 5 x 5 pixels of 3 bytes, uncompressed.
  EXPECT_EQ(StreamData(pdf.objects.at(8)).size(), 75u);
}

// Uses the calls directly because TDocRun is tied to a memory stream. Nothing is written before
// the close, so the refusal surfaces in EndPDFDocument, at the first byte or after 100 or 1500.
// The failure must reach both the abort flag and the status, and the document must still end up
// closed.
TEST(PdfBuilderTest, AShortWriteFailsWithAnIOErrorAndClosesTheDocument) {
  TPxBitmap b;
  test::FillPattern(b, 20, 20);
  TIOParams p;
  for (const int64_t limit : {0, 100, 1500}) {
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    test::TShortStream out(limit);
    TPdfDocument doc;
    BeginPDFDocument(doc, out);
    AddPDFPage(doc, b, p, progress);
    EndPDFDocument(doc, p, progress);
    EXPECT_TRUE(aborting) << limit;
    EXPECT_EQ(status.Failure.Category, frIOError) << limit;
    EXPECT_FALSE(doc.IsOpen());
  }
}

}  // namespace
}  // namespace ardenvale::pdf

namespace ardenvale::pdf {
namespace {

TEST(PdfBuilderTest, TurnedAndTranslucentImagesGetTheirOperatorsAndStates) {
  TPxPDFBuilder builder;
  TPxBitmap b;
  test::FillPattern(b, 4, 2);
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  builder.AddPage(200, 100);
  // Position counts from the top left corner of the page: left 10 and width 40 give a centre of
  // 30, top 10 and height 20 on a page 100 high give 100 - 10 - 10 = 80. The quarter turn is a
  // matrix of its own between the move and the scaling, so the image turns about its centre and
  // keeps its proportions.
  builder.DrawImage(40, 20, progress, p, 90, 0.5, b, 10, 10);
  builder.DrawImage(40, 20, progress, p, 0, 0.5, b, 100, 50);
  // An opacity above 1 is limited to 1 and named GSF255; 0.5 becomes 127, since 127.5 is cut down.
  // The same bitmap drawn three times is stored under three names, while the two half-opaque
  // drawings share one state.
  builder.DrawImage(40, 20, progress, p, 0, 2.0, b, 0, 0);
  TPxMemoryStream s;
  ASSERT_TRUE(builder.WriteDocument(s, {}));
  test::TParsedPdf pdf;
  ASSERT_TRUE(test::ParseOurPdf(test::AsText(s.Data()), pdf));
  EXPECT_EQ(StreamData(pdf.objects.at(4)),
            "\nq\n1. 0. 0. 1. 30.00 80.00 cm\n0.00 1.00 -1.00 0.00 0 0 cm"
            "\n40.00 0. 0. 20.00 0. 0. cm\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF127 gs\n/lm0 Do\nQ"
            "\nq\n1. 0. 0. 1. 120.00 40.00 cm\n40.00 0. 0. 20.00 0. 0. cm"
            "\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF127 gs\n/lm1 Do\nQ"
            "\nq\n1. 0. 0. 1. 20.00 90.00 cm\n40.00 0. 0. 20.00 0. 0. cm"
            "\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm2 Do\nQ");
  // Each opacity level is defined once.
  EXPECT_NE(
      pdf.objects.at(2).find("/ExtGState << /GSF127 << /ca 0.50\n>>\n/GSF255 << /ca 1\n>>\n>>"),
      std::string::npos)
      << pdf.objects.at(2);
}

TEST(PdfBuilderTest, DrawingWithoutAPageDoesNothing) {
  TPxPDFBuilder builder;
  TPxBitmap b;
  test::FillPattern(b, 4, 2);
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  builder.DrawImage(4, 2, progress, p, 0, 1, b, 0, 0);
  EXPECT_EQ(builder.ImageCount(), 0);
  // Only the catalog, resources and information objects are counted so far; the page tree is added
  // when the document is written.
  EXPECT_EQ(builder.ObjectCount(), 3);
}

}  // namespace
}  // namespace ardenvale::pdf
