/*
 * Checks conversion between pixel formats by building tiny images, converting them in place with
 * SetPixelFormat and comparing the resulting bytes or pixels with values worked out by hand. A
 * table of source format, target format and expected row drives the broad check; the later tests
 * look closer at palettes, grey weights, thresholding, dithering, display ranges, alpha and empty
 * images. The expected values depend on two process-wide settings, so the fixture puts these into
 * a known state before each test and restores them afterwards. Options such as the dither method
 * or the display range are set on the bitmap before SetPixelFormat, which is the call that reads
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/pixel_conv.h"

namespace ardenvale {
namespace {

// Keeps the colour-management switch and the quantiser hook of a test from
// leaking into the next one.
class ConversionTest : public ::testing::Test {
 protected:
  // The current values are saved before they are overwritten. With colour management off, CMYK
  // follows the plain formulas behind the expected bytes, and with no quantiser installed px8p
  // targets use the fixed colour cube.
  void SetUp() override {
    saved_ = PxGlobalSettings().CmykColorManagement;
    savedHook_ = PxGlobalSettings().QuantizeToPalette;
    PxGlobalSettings().CmykColorManagement = false;
    PxGlobalSettings().QuantizeToPalette = nullptr;
  }
  // Runs even when an ASSERT ends the test early. This matters for a quantiser lambda that
  // captures locals by reference: left installed, it would refer to variables that no longer
  // exist.
  void TearDown() override {
    PxGlobalSettings().CmykColorManagement = saved_;
    PxGlobalSettings().QuantizeToPalette = savedHook_;
  }

 private:
  bool saved_ = true;
  TQuantizeToPaletteProc savedHook_;
};

// Low byte first, the order in which the expected 16-bit rows are written too: 0x1234 becomes
// 0x34, 0x12.
std::vector<uint8_t> U16(uint16_t v) {
  return {uint8_t(v & 0xFF), uint8_t(v >> 8)};
}
// Copies the float's bytes in the host's own order. The expected px32f rows assume little-endian
// IEEE floats, where 1.0f is 0, 0, 128, 63.
std::vector<uint8_t> F32(float f) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}
// Joins the parts in the order given, so a row reads left to right, pixel by pixel and channel by
// channel.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Three pixels of every format: for the colour formats red (255, 0, 0),
// azure (0, 128, 255) and a dark colour (10, 20, 30), or their nearest
// equivalents in the format's own terms.
std::vector<uint8_t> SourceRow(TPxPixelFormat f) {
  switch (f) {
    case px1g:
      return {0xA0};  // white, black, white
    case px8p:
      // These are palette indices, not colours; MakeSource fills the three entries they point to.
      return {0, 1, 2};
    case px8g:
      return {0, 128, 255};
    case px16g:
      // The low byte 0xFF in the middle word shows that narrowing to 8 bits keeps the high byte
      // and does not round: 0x80FF is expected as 128, not 129.
      return Cat({U16(0x1234), U16(0x80FF), U16(0xFFFF)});
    case px24RGB:
      // Bytes lie in blue, green, red order, so red (255, 0, 0) is stored as 0, 0, 255.
      return {0, 0, 255, 255, 128, 0, 30, 20, 10};
    case px32f:
      return Cat({F32(0.0f), F32(0.5f), F32(1.0f)});
    case pxCMYK:
      // The inks are stored inverted: 255 means no ink, so four times 255 is white. The second
      // pixel becomes (0 x 200 / 255, 128 x 200 / 255, 255 x 200 / 255) = (0, 100, 200).
      return {255, 255, 255, 255, 0, 128, 255, 200, 255, 0, 0, 255};
    case pxRGB48:
      // Unlike px24RGB, the words run red, green, blue. Values such as 0x00FF and 0x0102 tell the
      // two bytes apart: in 8 bits they are expected as 0 and 1.
      return Cat({U16(0xFF00), U16(0), U16(0x00FF), U16(0x0102), U16(0x8000), U16(0xFFFF),
                  U16(0x1234), U16(0x5678), U16(0x9ABC)});
    case pxCIELab:
      // Lightness spans the whole byte, 255 for white and 0 for black, while the other two
      // channels are signed: -30 is stored as 226.
      return {255, 0, 0, 128, 20, uint8_t(-30), 0, 0, 0};
    case px32RGB:
      // The fourth byte varies (7, 9, 0) to show that it has no influence on the result; these
      // pixels give the same rows as the px24RGB source.
      return {0, 0, 255, 7, 255, 128, 0, 9, 30, 20, 10, 0};
    default:
      return {};
  }
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. Only the bytes
// SourceRow supplies are copied, so the rest of a longer scanline is not set here.
void MakeSource(TPxBitmap& b, TPxPixelFormat f) {
  ASSERT_TRUE(b.Allocate(3, 1, f));
  const auto row = SourceRow(f);
  std::memcpy(b.Scanline(0), row.data(), row.size());
  // The palette can only be filled after Allocate has made the bitmap px8p. The three entries
  // repeat the px24RGB colours, so both sources share their expected rows for targets other than
  // each other.
  if (f == px8p) {
    b.Palette()[0] = MakeRGB(255, 0, 0);
    b.Palette()[1] = MakeRGB(0, 128, 255);
    b.Palette()[2] = MakeRGB(10, 20, 30);
  }
}

// One expected conversion of the SourceRow pixels. For a px8p target the row holds palette
// indices, and for px1g a single byte with the leftmost pixel in its top bit.
struct PairCase {
  TPxPixelFormat from;
  TPxPixelFormat to;
  std::vector<uint8_t> row;  // the converted row's leading bytes
};

// Expected bytes worked out from the conversion rules (grey weights
// 21/71/8, threshold black and white, CMYK by the formulas, px8p through the
// uniform colour cube while no quantiser is installed).
const std::vector<PairCase> kPairs = {
    {px1g, px8p, {1, 0, 1}},
    {px1g, px8g, {255, 0, 255}},
    {px1g, px16g, {255, 255, 0, 0, 255, 255}},
    {px1g, px24RGB, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
    {px1g, px32f, {0, 0, 128, 63, 0, 0, 0, 0, 0, 0, 128, 63}},
    {px1g, pxCMYK, {255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255}},
    {px1g, pxRGB48, {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
    {px1g, pxCIELab, {255, 0, 0, 0, 0, 0, 255, 0, 0}},
    {px1g, px32RGB, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    {px8p, px1g, {64}},
    {px8p, px8g, {53, 111, 18}},
    {px8p, px16g, {69, 54, 209, 110, 179, 18}},
    {px8p, px24RGB, {0, 0, 255, 255, 128, 0, 30, 20, 10}},
    {px8p, px32f, {208, 179, 89, 62, 142, 198, 220, 62, 246, 89, 149, 61}},
    {px8p, pxCMYK, {255, 0, 0, 255, 0, 128, 255, 255, 85, 170, 255, 30}},
    {px8p, pxRGB48, {255, 255, 0, 0, 0, 0, 0, 0, 128, 128, 255, 255, 10, 10, 20, 20, 30, 30}},
    {px8p, pxCIELab, {136, 80, 67, 140, 19, 185, 15, 255, 248}},
    {px8p, px32RGB, {0, 0, 255, 255, 255, 128, 0, 255, 30, 20, 10, 255}},
    {px8g, px1g, {96}},
    {px8g, px8p, {0, 128, 255}},
    {px8g, px16g, {0, 0, 128, 128, 255, 255}},
    {px8g, px24RGB, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
    {px8g, px32f, {0, 0, 0, 0, 129, 128, 0, 63, 0, 0, 128, 63}},
    {px8g, pxCMYK, {255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255}},
    {px8g, pxRGB48, {0, 0, 0, 0, 0, 0, 128, 128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255}},
    {px8g, pxCIELab, {0, 0, 0, 137, 0, 0, 255, 0, 0}},
    {px8g, px32RGB, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    {px16g, px1g, {32}},
    {px16g, px8p, {0, 129, 215}},
    {px16g, px8g, {18, 128, 255}},
    {px16g, px24RGB, {18, 18, 18, 128, 128, 128, 255, 255, 255}},
    {px16g, px32f, {145, 144, 144, 61, 129, 128, 0, 63, 0, 0, 128, 63}},
    {px16g, pxCMYK, {255, 255, 255, 18, 255, 255, 255, 128, 255, 255, 255, 255}},
    {px16g,
     pxRGB48,
     {18, 18, 18, 18, 18, 18, 128, 128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255}},
    {px16g, pxCIELab, {14, 0, 0, 137, 0, 0, 255, 0, 0}},
    {px16g, px32RGB, {18, 18, 18, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    {px24RGB, px1g, {64}},
    {px24RGB, px8p, {180, 23, 1}},
    {px24RGB, px8g, {53, 111, 18}},
    {px24RGB, px16g, {69, 54, 209, 110, 179, 18}},
    {px24RGB, px32f, {208, 179, 89, 62, 142, 198, 220, 62, 246, 89, 149, 61}},
    {px24RGB, pxCMYK, {255, 0, 0, 255, 0, 128, 255, 255, 85, 170, 255, 30}},
    {px24RGB, pxRGB48, {255, 255, 0, 0, 0, 0, 0, 0, 128, 128, 255, 255, 10, 10, 20, 20, 30, 30}},
    {px24RGB, pxCIELab, {136, 80, 67, 140, 19, 185, 15, 255, 248}},
    {px24RGB, px32RGB, {0, 0, 255, 255, 255, 128, 0, 255, 30, 20, 10, 255}},
    {px32f, px1g, {96}},
    {px32f, px8p, {0, 129, 215}},
    {px32f, px8g, {0, 128, 255}},
    {px32f, px16g, {0, 0, 128, 128, 255, 255}},
    {px32f, px24RGB, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
    {px32f, pxCMYK, {255, 255, 255, 0, 255, 255, 255, 128, 255, 255, 255, 255}},
    {px32f,
     pxRGB48,
     {0, 0, 0, 0, 0, 0, 128, 128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255}},
    {px32f, pxCIELab, {0, 0, 0, 137, 0, 0, 255, 0, 0}},
    {px32f, px32RGB, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
    {pxCMYK, px1g, {128}},
    {pxCMYK, px8p, {215, 16, 180}},
    {pxCMYK, px8g, {255, 87, 53}},
    {pxCMYK, px16g, {255, 255, 163, 86, 69, 54}},
    {pxCMYK, px24RGB, {255, 255, 255, 200, 100, 0, 0, 0, 255}},
    {pxCMYK, px32f, {0, 0, 128, 63, 29, 152, 172, 62, 208, 179, 89, 62}},
    {pxCMYK,
     pxRGB48,
     {255, 255, 255, 255, 255, 255, 0, 0, 100, 100, 200, 200, 255, 255, 0, 0, 0, 0}},
    {pxCMYK, pxCIELab, {255, 0, 0, 110, 15, 197, 136, 80, 67}},
    {pxCMYK, px32RGB, {255, 255, 255, 255, 200, 100, 0, 255, 0, 0, 255, 255}},
    {pxRGB48, px1g, {64}},
    {pxRGB48, px8p, {180, 23, 15}},
    {pxRGB48, px8g, {53, 111, 77}},
    {pxRGB48, px16g, {69, 54, 8, 111, 251, 76}},
    {pxRGB48, px24RGB, {0, 0, 255, 255, 128, 1, 154, 86, 18}},
    {pxRGB48, px32f, {208, 179, 89, 62, 213, 51, 221, 62, 87, 129, 153, 62}},
    {pxRGB48, pxCMYK, {255, 0, 0, 255, 1, 128, 255, 255, 29, 142, 255, 154}},
    {pxRGB48, pxCIELab, {136, 80, 67, 140, 19, 185, 92, 6, 213}},
    {pxRGB48, px32RGB, {0, 0, 255, 255, 255, 128, 1, 255, 154, 86, 18, 255}},
    {pxCIELab, px1g, {128}},
    {pxCIELab, px8p, {215, 87, 0}},
    {pxCIELab, px8g, {255, 118, 0}},
    {pxCIELab, px16g, {255, 255, 164, 118, 0, 0}},
    {pxCIELab, px24RGB, {255, 255, 255, 171, 110, 127, 0, 0, 0}},
    {pxCIELab, px32f, {0, 0, 128, 63, 98, 246, 236, 62, 0, 0, 0, 0}},
    {pxCIELab, pxCMYK, {255, 255, 255, 255, 189, 164, 255, 171, 255, 255, 255, 0}},
    {pxCIELab,
     pxRGB48,
     {255, 255, 255, 255, 255, 255, 127, 127, 110, 110, 171, 171, 0, 0, 0, 0, 0, 0}},
    {pxCIELab, px32RGB, {255, 255, 255, 255, 171, 110, 127, 255, 0, 0, 0, 255}},
    {px32RGB, px1g, {64}},
    {px32RGB, px8p, {180, 23, 1}},
    {px32RGB, px8g, {53, 111, 18}},
    {px32RGB, px16g, {69, 54, 209, 110, 179, 18}},
    {px32RGB, px24RGB, {0, 0, 255, 255, 128, 0, 30, 20, 10}},
    {px32RGB, px32f, {208, 179, 89, 62, 142, 198, 220, 62, 246, 89, 149, 61}},
    {px32RGB, pxCMYK, {255, 0, 0, 255, 0, 128, 255, 255, 85, 170, 255, 30}},
    {px32RGB, pxRGB48, {255, 255, 0, 0, 0, 0, 0, 0, 128, 128, 255, 255, 10, 10, 20, 20, 30, 30}},
    {px32RGB, pxCIELab, {136, 80, 67, 140, 19, 185, 15, 255, 248}},
};

// The px8g to px1g entry shows how a row is derived: the greys 0, 128, 255 average 383 div 3 =
// 127, so the pixels become black, white, white, which is binary 01100000 or 96.
TEST_F(ConversionTest, EveryFormatPairConvertsByItsRule) {
  for (const PairCase& c : kPairs) {
    TPxBitmap b;
    MakeSource(b, c.from);
    // Converts in place, so every case needs a fresh bitmap; reusing one would feed the next case
    // an already converted image.
    b.SetPixelFormat(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to);
    ASSERT_EQ(b.Width(), 3);
    const uint8_t* row = b.Scanline(0);
    // Compares only as many bytes as the case lists, which leaves any bytes after the three pixels
    // out of the check. The pointer is taken after the conversion, when the row has its new
    // layout.
    const std::vector<uint8_t> got(row, row + c.row.size());
    // Does not stop the loop, so one run reports each wrong pair; the format numbers in the
    // message identify it.
    EXPECT_EQ(got, c.row) << "from " << int(c.from) << " to " << int(c.to);
  }
}

// The conversion table checks indices only; here the palette entries behind them are checked,
// since an index means nothing without its colour.
TEST_F(ConversionTest, PaletteTargetsGetTheirPalettes) {
  TPxBitmap bw;
  MakeSource(bw, px1g);
  bw.SetPixelFormat(px8p);
  ASSERT_EQ(bw.PaletteLength(), 256);
  EXPECT_EQ(bw.Palette()[0], MakeRGB(0, 0, 0));
  EXPECT_EQ(bw.Palette()[1], MakeRGB(255, 255, 255));

  TPxBitmap grey;
  MakeSource(grey, px8g);
  grey.SetPixelFormat(px8p);
  // Grey sources get an identity palette, where index and grey level are equal, so the pixel bytes
  // can stay as they are.
  for (int i : {0, 1, 128, 255}) EXPECT_EQ(grey.Palette()[i], MakeRGB(i, i, i));

  // Without a quantiser the colours land on the 6 x 6 x 6 cube.
  TPxBitmap colour;
  MakeSource(colour, px24RGB);
  colour.SetPixelFormat(px8p);
  // Cube levels are 51 apart and the nearest one wins: 128 / 51 = 2.5 goes up to level 3, which is
  // 153, 30 goes to 51, and 10 and 20 go to 0. With index = 36r + 6g + b, azure is 3 x 6 + 5 = 23,
  // as in the table.
  EXPECT_EQ(colour.Pixel(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(colour.Pixel(1, 0), MakeRGB(0, 153, 255));
  EXPECT_EQ(colour.Pixel(2, 0), MakeRGB(0, 0, 51));
}

TEST_F(ConversionTest, InstalledQuantiserBuildsThePalette) {
  int askedColours = 0;
  // Stands in for a real quantiser: it gives each pixel of the single row its own palette entry
  // and index, so the result must reproduce the source colours exactly. The ASSERTs inside only
  // leave the lambda, not the test.
  PxGlobalSettings().QuantizeToPalette = [&](const TPxBitmap& source, TPxBitmap& destination,
                                             int colours) {
    askedColours = colours;
    ASSERT_EQ(source.PixelFormat(), px24RGB);
    ASSERT_EQ(destination.PixelFormat(), px8p);
    for (int x = 0; x < source.Width(); ++x) {
      destination.Palette()[x] = source.Pixel(x, 0);
      destination.Scanline(0)[x] = static_cast<uint8_t>(x);
    }
  };
  // A CMYK image reaches the quantiser as px24RGB.
  TPxBitmap b;
  MakeSource(b, pxCMYK);
  // This count is what the quantiser receives as its colours argument, so it has to be set before
  // the conversion.
  b.SetPaletteUsed(16);
  b.SetPixelFormat(px8p);
  EXPECT_EQ(askedColours, 16);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 255, 255));
  // Already free of the CMYK encoding: 128 x 200 / 255 = 100.4 gives 100, and no cube rounding
  // follows because the installed quantiser replaces the cube.
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 100, 200));
}

// The weighted sum is divided once and cut down: 255 x 21 / 100 = 53.55 gives 53, green gives 181
// and blue 20. White must still be 255; cutting each share separately would give 53 + 181 + 20 =
// 254.
TEST_F(ConversionTest, GreyWeightsOfTheEdgeCases) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 1, px24RGB));
  b.SetPixel(0, 0, MakeRGB(255, 255, 255));
  b.SetPixel(1, 0, MakeRGB(255, 0, 0));
  b.SetPixel(2, 0, MakeRGB(0, 255, 0));
  b.SetPixel(3, 0, MakeRGB(0, 0, 255));
  b.SetPixelFormat(px8g);
  const uint8_t* row = b.Scanline(0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{255, 53, 181, 20}));
}

TEST_F(ConversionTest, ThresholdOnHalfBlackHalfWhite) {
  // Average grey (8 x 255) div 16 = 127.
  TPxBitmap half;
  ASSERT_TRUE(half.Allocate(16, 1, px8g));
  for (int x = 0; x < 16; ++x) half.Scanline(0)[x] = x < 8 ? 0 : 255;
  EXPECT_EQ(AverageColourThreshold(half), 127);
  half.SetPixelFormat(px1g);
  // Pixels 0 to 7 fill the first byte and 8 to 15 the second, so the halves show up as whole
  // bytes.
  EXPECT_EQ(half.Scanline(0)[0], 0x00);
  EXPECT_EQ(half.Scanline(0)[1], 0xFF);

  // Grey 127 itself is white, 126 black.
  TPxBitmap probe;
  ASSERT_TRUE(probe.Allocate(4, 1, px8g));
  const uint8_t values[4] = {126, 127, 128, 0};
  std::memcpy(probe.Scanline(0), values, 4);
  TPxBitmap out;
  ASSERT_TRUE(out.Allocate(4, 1, px1g));
  // Passing the threshold directly fixes the boundary at 127, independent of the average of the
  // four probe pixels.
  ConvertToBlackWhiteThreshold(probe, out, 127);
  // Black, white, white, black is 0110 in the top four bits. The mask drops the low four, which
  // belong to no pixel of this image.
  EXPECT_EQ(out.Scanline(0)[0] & 0xF0, 0x60);
}

TEST_F(ConversionTest, OrderedDitherFollowsTheMatrixIndexRule) {
  // A flat grey of level L lights exactly the cells with M < L, at
  // M[(x mod 8) x 8 + (y mod 8)]: x picks the matrix row.
  for (int grey : {0, 4, 100, 128, 252, 255}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(16, 16, px8g));
    b.Fill(grey);
    // Selects the ordered dither; the tests that leave this field alone get the threshold method.
    b.BlackWhiteMethod = 0;
    b.SetPixelFormat(px1g);
    int white = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool expected = kOrderedDither8x8[(x % 8) * 8 + (y % 8)] < grey / 4;
        const bool got = b.Pixel(x, y).r == 255;
        ASSERT_EQ(got, expected) << "grey " << grey << " at " << x << "," << y;
        white += got;
      }
    // The 16 x 16 image holds four copies of the matrix, and each lights as many cells as the
    // level: grey 100 gives level 25 and 100 white pixels.
    EXPECT_EQ(white, 4 * (grey / 4)) << "grey " << grey;
  }
  // The index rule is not symmetric: (1, 0) reads M[8] = 48, (0, 1) M[1] = 32.
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, px8g));
  b.Fill(4 * 40);  // level 40
  b.BlackWhiteMethod = 0;
  b.SetPixelFormat(px1g);
  EXPECT_EQ(b.Pixel(0, 1).r, 255);  // 32 < 40
  EXPECT_EQ(b.Pixel(1, 0).r, 0);    // 48 >= 40
}

// The two words are neighbours on either side of a level boundary, so a rounding division would
// give 10 for both and fail on the first.
TEST_F(ConversionTest, OrderedDitherOfWordsUsesTheHighBits) {
  // px16g: level = word div 1024; 0x27FF gives 9, 0x2800 gives 10.
  for (uint16_t word : {uint16_t(0x27FF), uint16_t(0x2800)}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(8, 8, px16g));
    b.Fill(word);
    b.BlackWhiteMethod = 0;
    b.SetPixelFormat(px1g);
    int white = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) white += b.Pixel(x, y).r == 255;
    // The image is exactly one matrix tile, so the number of white pixels equals the level itself.
    EXPECT_EQ(white, word / 1024);
  }
}

TEST_F(ConversionTest, DisplayRangeStretchesGreyOnceThenResets) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4, 1, px16g));
  const uint16_t words[4] = {500, 1000, 1500, 3000};
  std::memcpy(b.Scanline(0), words, 8);
  // The limits are rounded before use. Grey 1500 then becomes (1500 - 1000) x 255 / (2000 - 1000)
  // = 127.5, which rounds up to 128.
  b.DisplayRangeLow = 999.6;    // rounds to 1000
  b.DisplayRangeHigh = 2000.4;  // rounds to 2000
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 0));  // clamped to low
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(b.Pixel(2, 0), MakeRGB(128, 128, 128));  // round(127.5) = 128
  EXPECT_EQ(b.Pixel(3, 0), MakeRGB(255, 255, 255));  // clamped to high
  // The conversion consumes the range: both limits return to 0, which stands for no range, so the
  // stretch is not applied to data that has already been stretched.
  EXPECT_EQ(b.DisplayRangeLow, 0.0);
  EXPECT_EQ(b.DisplayRangeHigh, 0.0);

  TPxBitmap g;
  ASSERT_TRUE(g.Allocate(2, 1, px8g));
  g.Scanline(0)[0] = 10;
  g.Scanline(0)[1] = 20;
  // Here the range ends match the two stored greys, so 10 maps to 0 and 20 to 255.
  g.DisplayRangeLow = 10;
  g.DisplayRangeHigh = 20;
  g.SetPixelFormat(px24RGB);
  EXPECT_EQ(g.Pixel(1, 0), MakeRGB(255, 255, 255));
  g.SetPixelFormat(px8g);
  g.SetPixelFormat(px24RGB);  // no range any more: plain copy
  EXPECT_EQ(g.Pixel(1, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(g.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST_F(ConversionTest, OneBitExpansionHandlesEveryTailLength) {
  // The 8-pixel table path and the partial last byte.
  for (int width : {1, 7, 8, 9, 17, 31}) {
    TPxBitmap b;
    ASSERT_TRUE(b.Allocate(width, 1, px1g));
    // Black falls on every third pixel (x = 0, 3, 6). Since 3 does not divide 8, neighbouring
    // bytes differ, and a swapped or repeated byte would be noticed.
    for (int x = 0; x < width; ++x) b.SetPixel(x, 0, (x * 5) % 3 ? 0xFFFFFFu : 0u);
    std::vector<TRGB> before;
    // The pixels are read before SetPixelFormat because the conversion replaces the 1-bit data.
    for (int x = 0; x < width; ++x) before.push_back(b.Pixel(x, 0));
    b.SetPixelFormat(px24RGB);
    for (int x = 0; x < width; ++x) EXPECT_EQ(b.Pixel(x, 0), before[x]) << width << " " << x;
  }
}

TEST_F(ConversionTest, ConversionKeepsTheAlphaChannel) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, px24RGB));
  b.Fill(0x00FF00);
  // Setting one alpha value is enough to give the bitmap an alpha channel; pixels not set stay
  // opaque at 255. Both kinds must survive the conversion of the colour data.
  b.SetAlpha(1, 1, 77);
  b.SetPixelFormat(px8g);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(1, 1), 77);
  EXPECT_EQ(b.Alpha(0, 0), 255);
}

// With no pixels there is nothing to convert, yet the requested format must be remembered and the
// image must stay empty.
TEST_F(ConversionTest, EmptyImageConversionOnlyRecordsTheFormat) {
  TPxBitmap b;
  b.SetPixelFormat(px24RGB);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), px24RGB);
}

}  // namespace
}  // namespace ardenvale
