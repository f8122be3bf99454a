/*
 * Drives the PostScript writer over a memory stream and compares the emitted bytes with literal
 * text, so that spacing and CRLF endings count as well as content. A run must begin the document,
 * add its pages in order and then end it; all three calls share one document and one progress
 * record, through which failures are reported. Small helpers cut a page's setup lines and its
 * encoded data out of the finished text. The cases go from the empty document to scaling,
 * compression choice, page counting and failing output.
 */
#include <gtest/gtest.h>

#include <regex>

#include "documents/codecs.h"
#include "documents/ps.h"
#include "formats/tiff/ccitt.h"
#include "tests/documents/document_test_util.h"

namespace ardenvale::ps {
namespace {

// Member order matters: progress is built from aborting and the address of status, so both must be
// declared before it. The constructor then opens the document on stream, which has to outlive
// doc's use of it.
struct TPsRun {
  bool aborting = false;
  TIOStatus status;
  TProgressRec progress{aborting, &status};
  TPxMemoryStream stream;
  TPsDocument doc;
  explicit TPsRun(const TIOParams& p) { BeginPSDocument(doc, stream, p, progress); }
  // The parameters are not const because adding a page writes to them: the tests read
  // BitsPerSample and SamplesPerPixel back from p afterwards.
  void Add(TPxBitmap& b, TIOParams& p) { AddPSPage(doc, b, p, progress); }
  std::string End() {
    EndPSDocument(doc, progress);
    return test::AsText(stream.Data());
  }
  std::string Text() const { return test::AsText(stream.Data()); }
};

std::string OnePage(TPxBitmap& b, TIOParams& p) {
  TPsRun run(p);
  run.Add(b, p);
  EXPECT_FALSE(run.aborting);
  return run.End();
}

// The page's lines from "%%Page:" to "%%BeginData:" (inclusive) and the
// operator line after it.
std::string PageHead(const std::string& ps) {
  // The space after the colon matters little here, but the missing "s" does: "%%Page: " cannot
  // match the "%%Pages: " line of the header.
  const size_t from = ps.find("%%Page: ");
  const size_t data = ps.find("%%BeginData:", from);
  // The inner find stops at the end of the BeginData line; adding 2 steps over its CRLF, so the
  // outer find reaches the end of the operator line.
  const size_t end = ps.find("\r\n", ps.find("\r\n", data) + 2);
  return ps.substr(from, end + 2 - from);
}

// The ASCII85 text between the operator line and "%%EndData".
std::string PageData(const std::string& ps) {
  // Searching from the start of the text means that this returns the data of the first page only.
  const size_t data = ps.find("%%BeginData:");
  const size_t from = ps.find("\r\n", ps.find("\r\n", data) + 2) + 2;
  return ps.substr(from, ps.find("%%EndData", from) - from);
}

TEST(PsWriterTest, HeaderAndTrailerOfADocumentWithoutPages) {
  TIOParams p;
  p.PsPaperWidth = 612;
  p.PsPaperHeight = 792;
  TPsRun run(p);
  const std::string ps = run.End();
  std::smatch m;
  // regex_match must cover the whole text, so a stray byte anywhere fails. The page count is
  // padded to six characters, and the bounding box ends one below the paper size: 612 x 792 gives
  // 611 791.
  ASSERT_TRUE(std::regex_match(
      ps, m,
      std::regex("%!PS-Adobe-3\\.0\r\n%%Creator: Ardenvale\r\n%%Title: No Title\r\n"
                 "%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
                 "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] 20[0-9]{2}\r\n"
                 "%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 0     \r\n"
                 "%%BoundingBox: 0 0 611 791\r\n%%EndComments\r\n%%Trailer\r\n%%EOF\r\n")))
      << ps;
  EXPECT_FALSE(run.doc.IsOpen());
}

TEST(PsWriterTest, TitlesThatWouldBreakTheCommentOrTheSevenBitPromiseAreEscaped) {
  struct Case {
    std::string title, line;
  };
  // A plain title stays as it is, parentheses included. Once a byte needs escaping, the whole
  // title is put in parentheses, so its own parentheses get a backslash and the bytes become
  // octal: CR is \015 and 0xC3 is \303.
  const Case cases[] = {
      {"Plain (title) 1", "%%Title: Plain (title) 1\r\n"},
      {"", "%%Title: \r\n"},
      {"two\r\nlines", "%%Title: (two\\015\\012lines)\r\n"},
      {"R\xC3\xA9sum\xC3\xA9 (1)", "%%Title: (R\\303\\251sum\\303\\251 \\(1\\))\r\n"},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.PsTitle = c.title;
    TPsRun run(p);
    const std::string ps = run.End();
    EXPECT_NE(ps.find(c.line), std::string::npos) << ps;
    // The cast is needed where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass the comparison.
    for (const char ch : ps) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
  }
}

TEST(PsWriterTest, PageScaledFromTheTopLeftCornerOfThePaper) {
  struct Case {
    int32_t iw, ih, paperW, paperH;
    std::string lines;
  };
  // The smaller of the two paper ratios scales both sides. For 100 x 400 on 595 x 842 that is
  // 842/400 = 2.105, so the width 210.5 becomes 210. For 20000 x 3 on a width of 297 the height
  // would be about 0.04 and is raised to 1. The vertical scale is negative because rows run down
  // from the translated top edge.
  const Case cases[] = {
      // Reduced by half.
      {1190, 842, 595, 842,
       "0 842 translate\r\n595 -421 scale\r\n1190 842 8\r\n[ 1190 0 0 842 0 0 ]\r\n"},
      // Enlarged to the paper's height, the width truncated.
      {100, 400, 595, 842,
       "0 842 translate\r\n210 -842 scale\r\n100 400 8\r\n[ 100 0 0 400 0 0 ]\r\n"},
      {1, 1, 612, 792, "0 792 translate\r\n612 -612 scale\r\n1 1 8\r\n[ 1 0 0 1 0 0 ]\r\n"},
      {20000, 3, 297, 421,
       "0 421 translate\r\n297 -1 scale\r\n20000 3 8\r\n[ 20000 0 0 3 0 0 ]\r\n"},
  };
  for (const Case& c : cases) {
    TPxBitmap b;
    b.Allocate(c.iw, c.ih, px24RGB);
    b.Fill(0);
    TIOParams p;
    p.PsPaperWidth = c.paperW;
    p.PsPaperHeight = c.paperH;
    p.PsCompression = pscRunLength;
    const std::string ps = OnePage(b, p);
    // 13 is the length of "%%Page: 1 1\r\n", so only the lines up to the image matrix are
    // compared.
    EXPECT_EQ(PageHead(ps).substr(0, 13 + c.lines.size()), "%%Page: 1 1\r\n" + c.lines) << c.iw;
  }
}

TEST(PsWriterTest, ColourPagesTakeJpegOrThePerChannelRunLengthProcedures) {
  TPxBitmap b;
  test::FillPattern(b, 7, 3);
  const std::string procs =
      "/rstr 7 string def\r\n/gstr 7 string def\r\n/bstr 7 string def\r\n"
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}\r\n"
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}\r\n"
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}\r\n"
      "true 3\r\n";
  // The two fax codings serve bilevel images only; asked for with a colour bitmap, they must give
  // the same run-length output as pscRunLength.
  for (const int32_t compression : {pscRunLength, pscG4, pscG3_2D}) {
    TIOParams p;
    p.PsCompression = compression;
    const std::string ps = OnePage(b, p);
    const std::string head = PageHead(ps);
    EXPECT_NE(head.find("[ 7 0 0 3 0 0 ]\r\n" + procs + "%%BeginData:      "), std::string::npos)
        << compression << head;
    EXPECT_EQ(head.substr(head.size() - 12), "colorimage\r\n");
    // Nine blocks, one per row and channel, each ending with its own marker;
    // each decodes to that channel's row.
    const std::string data = PageData(ps);
    // Marks the start of the next unread block. It moves past each "~>" and CRLF, so blocks must
    // follow each other without gaps.
    size_t at = 0;
    for (int32_t y = 0; y < 3; ++y)
      for (int channel = 0; channel < 3; ++channel) {
        const size_t end = data.find("~>\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::vector<uint8_t> row(7);
        for (int32_t x = 0; x < 7; ++x) {
          const TRGB c = b.Pixel(x, y);
          row[x] = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
        }
        // The expected block is rebuilt with the codecs themselves, so this checks the order and
        // framing of the rows, not the coding.
        std::vector<uint8_t> coded;
        documents::RunLengthEncode(row.data(), 7, coded);
        std::string expected;
        int64_t counter = 0;
        documents::Ascii85Encode(coded.data(), static_cast<int64_t>(coded.size()), expected,
                                 counter);
        EXPECT_EQ(data.substr(at, end + 4 - at), expected) << y << " " << channel;
        at = end + 4;
      }
    // Nothing may follow the ninth block.
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
  }
  // JPEG data is a single source with interleaved channels, hence "false" where the run-length
  // form has "true" and three procedures.
  TIOParams p;
  p.PsCompression = pscJpeg;
  const std::string head = PageHead(OnePage(b, p));
  EXPECT_NE(head.find("[ 7 0 0 3 0 0 ]\r\ncurrentfile /ASCII85Decode filter << >> /DCTDecode "
                      "filter\r\nfalse 3\r\n%%BeginData:      "),
            std::string::npos)
      << head;
  // Grey JPEG data has one component, and colorimage is told so.
  p.JpegColorSpace = 1;
  EXPECT_NE(PageHead(OnePage(b, p)).find("filter\r\nfalse 1\r\n"), std::string::npos);
}

TEST(PsWriterTest, BilevelPagesByCompression) {
  TPxBitmap b;
  test::FillBilevel(b, 21, 9);
  // Columns and Rows must repeat the bitmap's 21 x 9, since the decoder takes the row length from
  // them. Only the K value before this text differs between the two fax codings.
  const std::string fax =
      " /BlackIs1 true /Columns 21 /Rows 9 /EndOfLine false /Uncompressed true "
      "/EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter\r\n";
  struct Case {
    int32_t compression;
    std::string source;
  };
  const Case cases[] = {
      {pscRunLength, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n"},
      {pscG4, "currentfile /ASCII85Decode filter << /K -1" + fax},
      {pscG3_2D, "currentfile /ASCII85Decode filter << /K 1" + fax},
      // No JPEG for black and white: the G3 2-D line.
      {pscJpeg, "currentfile /ASCII85Decode filter << /K 1" + fax},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.PsCompression = c.compression;
    const std::string ps = OnePage(b, p);
    const std::string head = PageHead(ps);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        head, m, std::regex("%%BeginData:      ([0-9]+) ASCII Bytes\r\nimage\r\n$")))
        << head;
    EXPECT_NE(head.find("21 9 1\r\n[ 21 0 0 9 0 0 ]\r\n" + c.source + "%%BeginData:"),
              std::string::npos)
        << c.compression << head;
    // The count is of the data's group characters only.
    const std::string data = PageData(ps);
    int64_t characters = 0;
    for (const char ch : data)
      if (ch != '\r' && ch != '\n') ++characters;
    // The 2 is the closing "~>", which is present in the data but left out of the announced count.
    EXPECT_EQ(std::stoll(m[1]), characters - 2);
    // Falling back from JPEG to the fax coding must not alter the caller's choice, or a later
    // colour page using the same parameters would lose its JPEG.
    EXPECT_EQ(p.PsCompression, c.compression);
    EXPECT_EQ(p.BitsPerSample, 1);
  }
}

TEST(PsWriterTest, EveryPageRewritesTheCountInPlaceWithoutMovingOtherBytes) {
  TIOParams p;
  TPsRun run(p);
  TPxBitmap a, b, c;
  test::FillPattern(a, 5, 5);
  test::FillBilevel(b, 9, 9);
  test::FillGrey(c, 3, 3);
  run.Add(a, p);
  const std::string one = run.Text();
  run.Add(b, p);
  const std::string two = run.Text();
  ASSERT_GT(two.size(), one.size());
  // 9 is the length of "%%Pages: ". The count has six characters of room, so a new number
  // overwrites padding and shifts nothing.
  const size_t field = one.find("%%Pages: ") + 9;
  EXPECT_EQ(one.substr(field, 8), "1     \r\n");
  EXPECT_EQ(two.substr(field, 8), "2     \r\n");
  // The first page's text with just the digit changed must be an exact prefix of the two-page
  // text.
  std::string expected = one;
  expected.replace(field, 1, "2");
  EXPECT_EQ(two.substr(0, one.size()), expected);
  EXPECT_EQ(two.compare(one.size(), 14, "%%Page: 2 2\r\n0"), 0);
  run.Add(c, p);
  // Adding a grey page converts the caller's bitmap itself to 24-bit RGB.
  EXPECT_EQ(c.PixelFormat(), px24RGB);
  const std::string ps = run.End();
  EXPECT_EQ(ps.substr(field, 8), "3     \r\n");
  EXPECT_EQ(ps.substr(ps.size() - 18), "%%Trailer\r\n%%EOF\r\n");
  EXPECT_EQ(ps.find("%%Page: 4"), std::string::npos);
}

TEST(PsWriterTest, EmptyImagesAddNoPageAndShortWritesFail) {
  TIOParams p;
  {
    TPsRun run(p);
    TPxBitmap empty;
    run.Add(empty, p);
    const std::string ps = run.End();
    EXPECT_NE(ps.find("%%Pages: 0     \r\n"), std::string::npos);
    // An empty image is skipped without being treated as an error, so the document can still be
    // ended normally.
    EXPECT_FALSE(run.aborting);
  }
  TPxBitmap b;
  test::FillPattern(b, 30, 30);
  // The first limit falls inside the 16 bytes of the opening line, the second beyond the header.
  // All three calls are made regardless, so the failure must survive until the end and later calls
  // must cope with it.
  for (const int64_t limit : {10, 300, 600}) {
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    test::TShortStream out(limit);
    TPsDocument doc;
    BeginPSDocument(doc, out, p, progress);
    AddPSPage(doc, b, p, progress);
    EndPSDocument(doc, progress);
    EXPECT_TRUE(aborting) << limit;
    EXPECT_EQ(status.Failure.Category, frIOError) << limit;
  }
}

}  // namespace
}  // namespace ardenvale::ps
