// PCX reader and writer on hand-built files and round trips: run-length
// coding with its odd-byte rules, runs across lines, every plane layout and
// palette kind, resolution fields and the writer's depth choices.

#include <gtest/gtest.h>

#include <set>

#include "imaging/core/global_settings.h"
#include "imaging/proc/colour_reduce.h"
#include "tests/formats/pcx/pcx_test_util.h"
#include "tests/support/oracle.h"

namespace ardenvale::test {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Repeat(uint8_t v, size_t n) {
  return TBytes(n, v);
}

// A byte of 0xC0 or more is a run count in its low six bits, so a run holds at most 63 values, and
// a value of 192 or more must be written as a run even when it stands alone. For example 200
// becomes 0xC1, 0xC8. A zero is added when the number of values, not of coded bytes, is odd: 63
// equal values get one, 64 do not.
TEST(PcxRle, EncoderRunsLiteralsAndOddPadding) {
  struct TCase {
    const char* name;
    TBytes values;
    TBytes expected;
  };
  const TCase cases[] = {
      {"100 equal bytes: 63 then 37", Repeat(7, 100), {0xFF, 7, 0xE5, 7}},
      {"one byte of 200 is a run of one, then the pad", {200}, {0xC1, 0xC8, 0}},
      {"one byte of 192", {192}, {0xC1, 0xC0, 0}},
      {"small literals, odd count", {1, 2, 3}, {1, 2, 3, 0}},
      {"a pair is a run", {5, 5}, {0xC2, 5}},
      {"64 equal bytes: the last one is a literal", Repeat(9, 64), {0xFF, 9, 9}},
      {"63 equal bytes and the pad", Repeat(191, 63), {0xFF, 191, 0}},
      {"mixed", {4, 4, 4, 250, 1, 191}, {0xC3, 4, 0xC1, 250, 1, 191}},
  };
  for (const TCase& c : cases) {
    TBytes out = {0xAA};  // the encoder appends
    // The return value counts only the bytes added by this call, so the 0xAA already in the buffer
    // must survive and must not be counted.
    const size_t n = EncodePcxLine(c.values.data(), static_cast<int64_t>(c.values.size()), 1, out);
    EXPECT_EQ(TBytes(out.begin() + 1, out.end()), c.expected) << c.name;
    EXPECT_EQ(n, c.expected.size()) << c.name;
  }
  // A stride takes every third byte: one plane of interleaved samples.
  const TBytes bgr = {1, 2, 3, 1, 2, 3, 9, 2, 200};
  TBytes out;
  // Starting at offset 2 with a stride of 3 picks the values 3, 3 and 200: a run of two, a run of
  // one, and the zero for the odd count.
  EncodePcxLine(bgr.data() + 2, 3, 3, out);
  EXPECT_EQ(out, (TBytes{0xC2, 3, 0xC1, 200, 0}));
}

// Runs carry on past the end of a plane line into the next line and row.
TEST(PcxRead, RunsContinueAcrossPlaneLinesAndRows) {
  // The image takes 2 bytes per line, 3 planes and 2 rows, 12 bytes in all, and the coded data
  // gives 8 + 3 + 1. A reader that began afresh at each line would lose the rest of a run and go
  // out of step.
  TPcxFile s;
  s.width = 2;
  s.height = 2;
  s.planes = 3;
  s.useEncoded = true;
  // Eight bytes of 0x10 fill row 0 (red, green, blue) and the red line of
  // row 1; a run of 3 then fills green of row 1 and the first blue byte.
  s.encoded = {0xC8, 0x10, 0xC3, 0x20, 0x31};
  auto r = ReadPcxBytes(BuildPcx(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0x10, 0x10, 0x10));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0x10, 0x10, 0x10));
  EXPECT_EQ(r->bitmap.Pixel(0, 1), MakeRGB(0x10, 0x20, 0x20));
  EXPECT_EQ(r->bitmap.Pixel(1, 1), MakeRGB(0x10, 0x20, 0x31));

  // The same across the rows of an 8-bit image: one run of 6 covers a row of
  // 4 bytes and the first 2 of the next.
  TPcxFile p;
  p.width = 4;
  p.height = 2;
  p.useEncoded = true;
  // The run of 6 and two literals make the 8 pixels. Red is the index times 60, so index 3 reads
  // back as 180, index 1 as 60 and index 2 as 120.
  p.encoded = {0xC6, 3, 1, 2};
  for (int i = 0; i < 4; ++i) p.vgaPalette.push_back(MakeRGB(static_cast<uint8_t>(i * 60), 0, 0));
  auto q = ReadPcxBytes(BuildPcx(p));
  ASSERT_FALSE(q->aborting) << q->status.Failure.Text();
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(q->bitmap.Pixel(x, 0).r, 180) << x;
  EXPECT_EQ(q->bitmap.Pixel(1, 1).r, 180);
  EXPECT_EQ(q->bitmap.Pixel(2, 1).r, 60);
  EXPECT_EQ(q->bitmap.Pixel(3, 1).r, 120);
}

// Bit X of each plane line gives plane k's share 2^k of pixel X's index.
TBytes PlanarRow(const std::vector<int>& indices, int planes, int32_t lineBytes) {
  // The planes of a row follow one another, each lineBytes long, and unused bits stay zero. With 3
  // planes, index 5 at x = 9 sets mask 0x40 in byte 1 of planes 0 and 2 and leaves plane 1 clear.
  TBytes row(static_cast<size_t>(planes * lineBytes), 0);
  for (int k = 0; k < planes; ++k)
    for (size_t x = 0; x < indices.size(); ++x)
      if ((indices[x] >> k) & 1)
        row[k * lineBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return row;
}

// Packed pixels, most significant bits first.
TBytes PackedRow(const std::vector<int>& indices, int bits, int32_t lineBytes) {
  TBytes row(static_cast<size_t>(lineBytes), 0);
  for (size_t x = 0; x < indices.size(); ++x) {
    // The shift assumes that a pixel never crosses a byte, which holds for the 2, 4 and 8 bits
    // used here. With 2 bits, pixel 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, so
    // index 3 becomes 0x30.
    const size_t bit = x * bits;
    row[bit / 8] |= static_cast<uint8_t>(indices[x] << (8 - bits - bit % 8));
  }
  return row;
}

// Builds rows from known indices, planar or packed, and expects each pixel to come back as the
// palette colour of its index. The bitmap is 24-bit for every layout, while the parameters still
// report the depth of the file.
TEST(PcxRead, IndexedLayoutsTakeTheirColoursFromThePalette) {
  struct TCase {
    const char* name;
    uint8_t bits;
    uint8_t planes;
    int32_t bitsPerSample;  // as reported
    int colours;
  };
  const TCase cases[] = {
      {"16 colours, 4 planes of 1 bit", 1, 4, 4, 16}, {"8 colours, 3 planes of 1 bit", 1, 3, 3, 8},
      {"4 colours, 2 planes of 1 bit", 1, 2, 2, 4},   {"4 colours, 2 bits packed", 2, 1, 2, 4},
      {"16 colours, 4 bits packed", 4, 1, 4, 16},     {"256 colours, 8 bits", 8, 1, 8, 256},
  };
  const int32_t w = 11, h = 3;  // odd: a last partial byte in every layout
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPcxFile s;
    s.width = w;
    s.height = h;
    s.bits = c.bits;
    s.planes = c.planes;
    std::vector<TRGB> palette;
    for (int i = 0; i < c.colours; ++i)
      palette.push_back(MakeRGB(static_cast<uint8_t>(i * 13 + 1), static_cast<uint8_t>(200 - i / 2),
                                static_cast<uint8_t>(i ^ 0x55)));
    // The 8-bit layout takes its colours from the 256-colour palette, the smaller ones from the
    // palette in the header.
    if (c.bits == 8)
      s.vgaPalette = palette;
    else
      s.headerPalette = palette;
    std::vector<std::vector<int>> indices(h);
    for (int32_t y = 0; y < h; ++y) {
      // The factors make neighbouring pixels and rows differ, so a shifted pixel or a swapped row
      // shows up. With 256 colours the indices reach 10 * 5 + 2 * 3 = 56.
      for (int32_t x = 0; x < w; ++x) indices[y].push_back((x * 5 + y * 3) % c.colours);
      const TBytes row = c.planes > 1 ? PlanarRow(indices[y], c.planes, PlaneLineOf(s))
                                      : PackedRow(indices[y], c.bits, PlaneLineOf(s));
      s.lines.insert(s.lines.end(), row.begin(), row.end());
    }
    auto r = ReadPcxBytes(BuildPcx(s));
    ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
    EXPECT_EQ(r->params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);
    EXPECT_EQ(r->params.ColorMapCount(), c.colours);
    EXPECT_TRUE(r->status.Warnings.empty());
    ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(r->bitmap.Pixel(x, y), palette[indices[y][x]]) << x << "," << y;
  }
}

// The two palette entries decide both the colours and the bitmap format. Black and white in either
// order stay in one bit per pixel, other colours need 24-bit, and an all-zero palette counts as
// black, white. Pixels are compared as colours, so with white, black a set bit must read as black.
TEST(PcxRead, OneBitImagesFollowTheirTwoPaletteEntries) {
  const TRGB black{}, white = MakeRGB(255, 255, 255), red = MakeRGB(255, 0, 0),
                      blue = MakeRGB(0, 0, 255);
  struct TCase {
    const char* name;
    std::vector<TRGB> palette;
    TPxPixelFormat format;
  };
  const TCase cases[] = {
      {"black, white", {black, white}, px1g},
      {"no palette (all zero)", {}, px1g},
      {"white, black", {white, black}, px1g},
      {"red, blue", {red, blue}, px24RGB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPcxFile s;
    s.bits = 1;
    s.width = 10;
    s.height = 2;
    s.headerPalette = c.palette;
    s.lines = {0xF0, 0x40, 0x0F, 0x80};  // row 0: 1111 0000 01; row 1: 0000 1111 10
    auto r = ReadPcxBytes(BuildPcx(s));
    ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
    EXPECT_EQ(r->bitmap.PixelFormat(), c.format);
    EXPECT_EQ(r->params.BitsPerSample, 1);
    EXPECT_EQ(r->params.ColorMapCount(), 2);
    // The case without a palette has no entries to index, so its expected colours are given here.
    const TRGB zero = c.palette.empty() ? black : c.palette[0];
    const TRGB one = c.palette.empty() ? white : c.palette[1];
    const char* bits[2] = {"1111000001", "0000111110"};
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(r->bitmap.Pixel(x, y), bits[y][x] == '1' ? one : zero) << x << "," << y;
  }
}

// A resolution counts only when both axes are set. If either is 0, both take the default, so 0 x
// 150 does not keep its 150.
TEST(PcxRead, ResolutionVersionAndParamsOnly) {
  struct TCase {
    uint16_t dpiX, dpiY;
    int32_t expectX, expectY;
  };
  const int32_t fallback = PxGlobalSettings().DefaultDpiX;
  for (const TCase& c : {TCase{72, 150, 72, 150}, TCase{0, 150, fallback, fallback},
                         TCase{96, 0, fallback, fallback}}) {
    TPcxFile s;
    s.version = 3;
    s.planes = 3;
    s.width = 5;
    s.height = 4;
    // With a window that starts at 10, 20 the size must come from the difference of its bounds.
    // Taking it from the maximum alone would give more than 5 x 4.
    s.xMin = 10;  // the window need not start at 0
    s.yMin = 20;
    s.dpiX = c.dpiX;
    s.dpiY = c.dpiY;
    s.lines.assign(static_cast<size_t>(PlaneLineOf(s) * 3 * 4), 0x42);
    // Both kinds of read must report the same parameters. Only the full one may fill the bitmap.
    for (bool paramsOnly : {true, false}) {
      auto r = ReadPcxBytes(BuildPcx(s), paramsOnly);
      ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
      EXPECT_EQ(r->params.DpiX(), c.expectX) << c.dpiX << " " << c.dpiY;
      EXPECT_EQ(r->params.DpiY(), c.expectY) << c.dpiX << " " << c.dpiY;
      EXPECT_EQ(r->params.Width, 5);
      EXPECT_EQ(r->params.Height, 4);
      EXPECT_EQ(r->params.OriginalWidth, 5);
      EXPECT_EQ(r->params.BitsPerSample, 8);
      EXPECT_EQ(r->params.SamplesPerPixel, 3);
      EXPECT_EQ(r->params.PcxVersion, 3);
      EXPECT_EQ(r->params.ImageCount(), 1);
      EXPECT_EQ(r->bitmap.IsEmpty(), paramsOnly);
    }
  }
}

TEST(PcxRead, AlphaPlaneComesBackAsAMask) {
  TPcxFile s;
  s.planes = 4;
  s.width = 3;
  s.height = 1;
  s.bytesPerLine = 4;
  // Four planes of 4 bytes, each with three samples and one padding byte, in the order red, green,
  // blue, alpha. Pixel 1 takes the second byte of each plane: 20, 50, 80 and alpha 128.
  s.lines = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 255, 128, 0, 0};
  auto r = ReadPcxBytes(BuildPcx(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(r->params.SamplesPerPixel, 4);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(20, 50, 80));
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 255);
  EXPECT_EQ(r->mask->GetPixel(1, 0), 128);
  EXPECT_EQ(r->mask->GetPixel(2, 0), 0);
  // A plane of opaque alpha says nothing: no mask.
  s.lines[13] = s.lines[14] = 255;
  // Bytes 12 to 14 are now all 255, but the padding in byte 15 is still 0. It lies outside the
  // width of 3 and must not be taken for a transparent pixel.
  auto opaque = ReadPcxBytes(BuildPcx(s));
  ASSERT_FALSE(opaque->aborting);
  EXPECT_FALSE(opaque->mask);
}

// A missing marker byte is tolerated: the palette is still used, and the doubt is reported as a
// single warning and not as a failure.
TEST(PcxRead, VgaPaletteWithoutMarkerStillDecodesWithAWarning) {
  TPcxFile s;
  s.width = 2;
  s.height = 1;
  s.lines = {1, 2};
  s.vgaPalette = {TRGB{}, MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  s.vgaMarker = false;
  auto r = ReadPcxBytes(BuildPcx(s));
  ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(1, 2, 3));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(4, 5, 6));
  ASSERT_EQ(r->status.Warnings.size(), 1u);
  EXPECT_EQ(r->status.Warnings[0].Category, frCorrupt);
}

// --- writing

class PcxWrite : public ::testing::Test {
 protected:
  // Runs once, before the first test of this suite, so the quantizer is in place when a test asks
  // for fewer colours than its source has.
  static void SetUpTestSuite() { EnsureQuantizerInstalled(); }
};

// An image of at most Colours distinct colours, so palette output is exact.
void FewColours(TPxBitmap& b, int32_t w, int32_t h, int colours) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The index picks the colour, so equal indices give equal pixels. With 13 colours, x = 2 and
      // y = 1 give 6 + 7 + 2 = 15, hence index 2 and the colour 82, 224, 194.
      const int i = (x * 3 + y * 7 + (x * y) % 5) % colours;
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(i * 41), static_cast<uint8_t>(250 - i * 13),
                         static_cast<uint8_t>((i * 97) & 0xFF)));
    }
}

void Bilevel(TPxBitmap& b, int32_t w, int32_t h) {
  // Row 0 starts with two black pixels, then four white, and each further row moves the pattern
  // two pixels to the left, so rows differ from their neighbours.
  b.Allocate(w, h, px1g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, ((x / 2 + y) % 3) ? 0xFFFFFFu : 0u);
}

// Checks the header bytes directly before reading the file back. A mistake shared by writer and
// reader would pass the round trip alone.
TEST_F(PcxWrite, EveryDepthRoundTripsExactly) {
  struct TDepth {
    const char* name;
    int32_t bitsPerSample, samplesPerPixel;
    uint8_t bits, planes;
    int colours;  // 0: true colour; 2 with a px1g source
  };
  const TDepth depths[] = {
      {"1 bit", 1, 1, 1, 1, 2},
      {"4 bits", 4, 1, 4, 1, 16},
      {"8 bits", 8, 1, 8, 1, 256},
      {"24 bits", 8, 3, 8, 3, 0},
  };
  // The widths cover a single pixel, a full byte of 1-bit pixels and both sides of it, so lines
  // occur with and without unused bits and with and without the padding byte.
  for (const TDepth& d : depths)
    for (bool compressed : {true, false})
      for (int32_t w : {1, 7, 8, 13}) {
        SCOPED_TRACE(std::string(d.name) + (compressed ? " compressed" : " raw") + " width " +
                     std::to_string(w));
        TPxBitmap source;
        const int32_t h = 5;
        // The source never has more colours than the depth can hold: 13 fit into both 4 and 8
        // bits. Nothing has to be reduced, so the comparison at the end can be exact.
        if (d.colours == 2)
          Bilevel(source, w, h);
        else if (d.colours > 0)
          FewColours(source, w, h, std::min(d.colours, 13));
        else
          FillPattern(source, w, h, 3);
        auto written = WritePcxBytes(source, [&](TIOParams& p) {
          p.BitsPerSample = d.bitsPerSample;
          p.SamplesPerPixel = d.samplesPerPixel;
          p.PcxCompressed = compressed;
          p.PcxVersion = 5;
          p.SetDpiX(150);
          p.SetDpiY(75);
        });
        ASSERT_FALSE(written.aborting) << written.status.Failure.Text();
        const TBytes& f = written.data;
        ASSERT_GE(f.size(), 128u);
        EXPECT_EQ(f[0], 10);
        EXPECT_EQ(f[1], 5);
        EXPECT_EQ(f[2], compressed ? 1 : 0);
        EXPECT_EQ(f[3], d.bits);
        EXPECT_EQ(f[65], d.planes);
        EXPECT_EQ(LE16At(f, 8), static_cast<uint32_t>(w - 1));
        EXPECT_EQ(LE16At(f, 10), static_cast<uint32_t>(h - 1));
        EXPECT_EQ(LE16At(f, 12), 150u);
        EXPECT_EQ(LE16At(f, 14), 75u);
        // Lines are rounded up to whole bytes and then to an even count. Width 13 at 4 bits needs
        // (52 + 7) / 8 = 7 bytes and is stored as 8, while at 1 bit it needs 2 and stays at 2.
        const uint32_t needed = (static_cast<uint32_t>(w) * d.bits + 7) / 8;
        EXPECT_EQ(LE16At(f, 66), needed + (needed & 1));
        EXPECT_EQ(LE16At(f, 68), d.planes == 3 ? 0u : 1u);
        // The palette closes the file with a marker byte and 256 entries of 3 bytes, 769 in all,
        // so the marker is found by counting back from the end.
        if (d.bits == 8 && d.planes == 1) {
          ASSERT_GT(f.size(), 769u);
          EXPECT_EQ(f[f.size() - 769], 0x0C);
        }
        // Only raw files have a size that follows from the header. At width 13 in 24 bits it is
        // 128 + 14 * 3 * 5 = 338 bytes.
        if (!compressed) {
          const size_t palette = d.bits == 8 && d.planes == 1 ? 769 : 0;
          EXPECT_EQ(f.size(), 128 + size_t{LE16At(f, 66)} * d.planes * h + palette);
        }
        auto r = ReadPcxBytes(f);
        ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
        EXPECT_TRUE(SamePixels(r->bitmap, source));
        EXPECT_EQ(r->params.DpiX(), 150);
        EXPECT_EQ(r->params.DpiY(), 75);
      }
}

// The values are all below 0xC0 and no two neighbours are equal, so the coded lines look just like
// the raw ones. Each plane has 3 bytes and gets one zero to reach the even length of 4.
TEST_F(PcxWrite, OddWidthTrueColourLinesEndWithALiteralZero) {
  TPxBitmap b;
  b.Allocate(3, 1, px24RGB);
  b.SetPixel(0, 0, MakeRGB(1, 2, 3));
  b.SetPixel(1, 0, MakeRGB(4, 5, 6));
  b.SetPixel(2, 0, MakeRGB(7, 8, 9));
  auto w = WritePcxBytes(b);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(LE16At(w.data, 66), 4u);
  EXPECT_EQ(TBytes(w.data.begin() + 128, w.data.end()),
            (TBytes{1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0}));
}

// Bytes 16 to 21 are the first two palette entries of the header. A colour source must keep its
// own two colours there, with navy before yellow, and not be turned into black and white.
TEST_F(PcxWrite, TwoColoursKeepTheirColoursDarkerFirst) {
  const TRGB yellow = MakeRGB(250, 240, 10), navy = MakeRGB(0, 0, 90);
  TPxBitmap b;
  b.Allocate(9, 2, px24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 9; ++x) b.SetPixel(x, y, (x + y) % 3 ? yellow : navy);
  auto w = WritePcxBytes(b, [](TIOParams& p) { p.BitsPerSample = 1; });
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(TBytes(w.data.begin() + 16, w.data.begin() + 22), (TBytes{0, 0, 90, 250, 240, 10}));
  auto r = ReadPcxBytes(w.data);
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(SamePixels(r->bitmap, b));

  // Black and white images get black, white.
  TPxBitmap bw;
  Bilevel(bw, 9, 2);
  auto v = WritePcxBytes(bw, [](TIOParams& p) { p.BitsPerSample = 1; });
  EXPECT_EQ(TBytes(v.data.begin() + 16, v.data.begin() + 22), (TBytes{0, 0, 0, 255, 255, 255}));
}

int DistinctColours(const TPxBitmap& b) {
  // Each colour is packed into one integer so that the set can order it and drop duplicates.
  std::set<uint32_t> seen;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) seen.insert(RGBToRGB24(b.Pixel(x, y)));
  return static_cast<int>(seen.size());
}

// The depths of the colour choices: those between the file's layouts are
// written in the next larger layout with only as many colours as asked.
TEST_F(PcxWrite, DepthParametersChooseTheLayout) {
  // The fields bits and planes are what the header must hold, and samplesAfter is the
  // SamplesPerPixel left in the caller's parameters. The two can differ: a request for 1 bit with
  // 3 samples gives one plane but leaves 3 in the parameters.
  struct TCase {
    int32_t bitsPerSample, samplesPerPixel;
    uint8_t bits, planes;
    int maxColours;  // 0: not limited
    int32_t samplesAfter;
  };
  // Asking for 5 bits gives the 8-bit layout with at most 2^5 = 32 colours, and 2 bits gives the
  // 4-bit layout with at most 4. Requests for 16 bits fall back to 8, and a fourth sample is
  // dropped.
  const TCase cases[] = {
      {1, 1, 1, 1, 2, 1},  {1, 3, 1, 1, 2, 3},  {2, 1, 4, 1, 4, 1},   {4, 1, 4, 1, 16, 1},
      {5, 1, 8, 1, 32, 1}, {6, 1, 8, 1, 64, 1}, {7, 1, 8, 1, 128, 1}, {8, 1, 8, 1, 256, 1},
      {8, 3, 8, 3, 0, 3},  {8, 4, 8, 3, 0, 3},  {16, 3, 8, 3, 0, 3},  {16, 1, 8, 1, 256, 1},
  };
  TPxBitmap source;
  FillPattern(source, 40, 30, 11);
  // The limits would prove nothing on a source with few colours, so it must have more than the
  // largest palette can hold.
  ASSERT_GT(DistinctColours(source), 256);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitsPerSample) + " x " + std::to_string(c.samplesPerPixel));
    auto w = WritePcxBytes(source, [&](TIOParams& p) {
      p.BitsPerSample = c.bitsPerSample;
      p.SamplesPerPixel = c.samplesPerPixel;
    });
    ASSERT_FALSE(w.aborting) << w.status.Failure.Text();
    EXPECT_EQ(w.data[3], c.bits);
    EXPECT_EQ(w.data[65], c.planes);
    EXPECT_EQ(w.params.SamplesPerPixel, c.samplesAfter);
    auto r = ReadPcxBytes(w.data);
    ASSERT_FALSE(r->aborting) << r->status.Failure.Text();
    const int colours = DistinctColours(r->bitmap);
    // The lower bound shows that the allowed colours are really used. For 5 bits the result must
    // have 17 to 32. Without a limit the pixels must be unchanged.
    if (c.maxColours > 0) {
      EXPECT_LE(colours, c.maxColours);
      EXPECT_GT(colours, c.maxColours / 2);
    } else {
      EXPECT_TRUE(SamePixels(r->bitmap, source));
    }
  }
  // The caller's image is left as it was.
  EXPECT_EQ(source.PixelFormat(), px24RGB);
  // The same arguments draw the same pattern, so this copy stands for the source as it was before
  // the writes.
  TPxBitmap copy;
  FillPattern(copy, 40, 30, 11);
  EXPECT_TRUE(SamePixels(source, copy));
}

TEST_F(PcxWrite, GreyAndPaletteSourcesKeepTheirPixels) {
  TPxBitmap grey;
  grey.Allocate(17, 3, px8g);
  // The values x * 15 + y run from 0 to 242 and all 51 differ, so they fit a 256-colour palette
  // and must come back exactly.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 17; ++x) grey.Scanline(y)[x] = static_cast<uint8_t>(x * 15 + y);
  auto w = WritePcxBytes(grey, [](TIOParams& p) { p.SamplesPerPixel = 1; });
  ASSERT_FALSE(w.aborting);
  auto r = ReadPcxBytes(w.data);
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(SamePixels(r->bitmap, grey));
  EXPECT_EQ(grey.PixelFormat(), px8g);
}

// A stream that takes only its first Limit bytes.
class TShortStream final : public TPxStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    // With a limit of 50 and the position at 40, a write of 20 takes 10 and returns 10. Later
    // writes return 0, since the clamp also covers a position at or past the limit.
    const int64_t n = std::clamp<int64_t>(limit_ - pos_, 0, count);
    pos_ += n;
    return n;
  }
  // No data is stored: seeking only moves the position, and Size reports that same position.
  int64_t Seek(int64_t p) override { return pos_ = p; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return pos_; }

 private:
  int64_t limit_;
  int64_t pos_ = 0;
};

TEST_F(PcxWrite, ShortWritesAndOversizedImagesFail) {
  TPxBitmap b;
  FewColours(b, 30, 20, 200);
  // The limit of 50 ends inside the 128-byte header and 300 after it. At 900 the file is still
  // incomplete, because header and palette alone take 128 + 769 = 897 bytes and the 20 rows need
  // more than the remaining 3.
  for (int64_t limit : {int64_t{50}, int64_t{300}, int64_t{900}}) {
    TShortStream stream(limit);
    bool aborting = false;
    TIOStatus status;
    TProgressRec progress(aborting, &status);
    TIOParams params;
    params.SamplesPerPixel = 1;
    WritePcx(stream, b, params, progress);
    EXPECT_TRUE(aborting) << limit;
    EXPECT_EQ(status.Failure.Category, frIOError) << limit;
  }
  // Sides beyond the header's 16-bit fields.
  TPxBitmap wide;
  // The header stores the last column, not the width. For 65537 pixels that is 65536, the first
  // value that does not fit 16 bits. The empty output shows that the size is checked before
  // anything is written.
  ASSERT_TRUE(wide.Allocate(65537, 1, px1g));
  auto w = WritePcxBytes(wide, [](TIOParams& p) { p.BitsPerSample = 1; });
  EXPECT_TRUE(w.aborting);
  EXPECT_EQ(w.status.Failure.Category, frTooLarge);
  EXPECT_TRUE(w.data.empty());
}

}  // namespace
}  // namespace ardenvale::test
