// Reader behaviour on hand-made files: header kinds, depths, palettes, bit
// fields, alpha, run-length data, the resource form and progress.

#include <gtest/gtest.h>

#include "formats/bmp/bmp.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/bmp/bmp_test_util.h"

namespace ardenvale::test {
namespace {

const TRGB kRed = MakeRGB(255, 0, 0), kGreen = MakeRGB(0, 255, 0), kBlue = MakeRGB(0, 0, 255);
const TRGB kBlack{}, kWhite = MakeRGB(255, 255, 255);

// A 2 x 2 24-bit image stored bottom-up: bottom row red, green; top row blue, white.
TBmpSpec TwoByTwo24(uint32_t headerSize) {
  // bitsPerPixel is left at the spec's default, which is 24; callers change single fields of the
  // returned spec to build their own cases.
  TBmpSpec s;
  s.headerSize = headerSize;
  s.width = 2;
  s.height = 2;
  // Each pixel is stored as blue, green, red, so 0, 0, 255 is red. Two pixels take 6 bytes and the
  // row is filled up to 8.
  s.pixels = {0,   0, 255, 0,   255, 0,   0, 0,  // bottom row + 2 padding bytes
              255, 0, 0,   255, 255, 255, 0, 0};
  return s;
}

TEST(BmpRead, EveryHeaderKind) {
  struct Case {
    uint32_t size;
    int32_t kind;
  };
  // Sizes 12, 40, 64, 108 and 124 map to kinds 2, 1, 3, 4 and 5. Sizes 16, 56 and 200 have no kind
  // of their own and report 0, yet their pixels must decode just the same.
  for (const Case c : {Case{12, 2}, Case{16, 0}, Case{40, 1}, Case{56, 0}, Case{64, 3},
                       Case{108, 4}, Case{124, 5}, Case{200, 0}}) {
    auto r = ReadBmpBytes(BuildBmp(TwoByTwo24(c.size)));
    SCOPED_TRACE(c.size);
    ASSERT_FALSE(r->aborting);
    EXPECT_EQ(r->params.BmpHeaderVersion, c.kind);
    EXPECT_EQ(r->params.Width, 2);
    EXPECT_EQ(r->params.Height, 2);
    EXPECT_EQ(r->params.BitsPerSample, 8);
    EXPECT_EQ(r->params.SamplesPerPixel, 3);
    EXPECT_EQ(r->params.ImageCount(), 1);
    ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
    // The first stored row is the bottom one, so it appears at y = 1 and the second stored row at
    // y = 0.
    EXPECT_EQ(r->bitmap.Pixel(0, 1), kRed);
    EXPECT_EQ(r->bitmap.Pixel(1, 1), kGreen);
    EXPECT_EQ(r->bitmap.Pixel(0, 0), kBlue);
    EXPECT_EQ(r->bitmap.Pixel(1, 0), kWhite);
  }
}

TEST(BmpRead, NegativeHeightPutsFirstStoredRowOnTop) {
  TBmpSpec s = TwoByTwo24(40);
  // The stored bytes stay as they were; only the sign changes. Red, the first stored pixel, moves
  // from (0, 1) to (0, 0), and the reported heights must still be positive.
  s.height = -2;
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.Height, 2);
  EXPECT_EQ(r->params.OriginalHeight, 2);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kRed);
  EXPECT_EQ(r->bitmap.Pixel(1, 1), kWhite);
}

TEST(BmpRead, ResolutionRoundsHalfEvenAndZeroGivesDefault) {
  struct Case {
    int32_t ppm;
    int32_t dpi;
  };
  // 3780 ppm = 96.012 dpi; 2835 = 72.009; 0 has no resolution.
  for (const Case c : {Case{3780, 96}, Case{2835, 72}, Case{0, 300}, Case{11811, 300}}) {
    TBmpSpec s = TwoByTwo24(40);
    s.ppmX = c.ppm;
    s.ppmY = c.ppm;
    auto r = ReadBmpBytes(BuildBmp(s));
    EXPECT_EQ(r->params.DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(r->params.DpiY(), c.dpi) << c.ppm;
  }
  // The 12-byte header has no resolution fields.
  auto r = ReadBmpBytes(BuildBmp(TwoByTwo24(12)));
  // Compared with the global setting instead of a literal, because a header without the fields has
  // to fall back to whatever default is configured.
  EXPECT_EQ(r->params.DpiX(), PxGlobalSettings().DefaultDpiX);
}

TEST(BmpRead, OneBitPaletteDecidesInversion) {
  struct Case {
    std::vector<TRGB> palette;
    TRGB left;  // the pixel stored as bit 1 (leftmost), the right one is bit 0
    TRGB right;
  };
  // Stored row: bits 10 (pixel 0 = index 1, pixel 1 = index 0).
  for (const Case& c : {Case{{kWhite, kBlack}, kBlack, kWhite},  // inverted into the buffer
                        Case{{kBlack, kWhite}, kWhite, kBlack},
                        Case{{kRed, kBlue}, kWhite, kBlack}}) {  // bits as stored
    TBmpSpec s;
    s.width = 2;
    s.bitsPerPixel = 1;
    s.palette = c.palette;
    s.pixels = {0x80, 0, 0, 0};
    auto r = ReadBmpBytes(BuildBmp(s));
    ASSERT_FALSE(r->aborting);
    ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
    EXPECT_EQ(r->bitmap.Pixel(0, 0), c.left);
    EXPECT_EQ(r->bitmap.Pixel(1, 0), c.right);
    // The map keeps the file's own palette in file order even when the bits were inverted. For red
    // and blue it is the only place where the real colours survive, as the buffer shows just white
    // and black.
    EXPECT_EQ(r->params.ColorMap, c.palette);
    EXPECT_EQ(r->params.BitsPerSample, 1);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);
  }
}

TEST(BmpRead, PaletteLengthFromColoursUsed) {
  struct Case {
    uint16_t bits;
    uint32_t used;
    size_t entriesInFile;
    size_t expected;
  };
  // A count above the depth's maximum is cut to it, so 300 becomes 256 at 8 bits. Zero stands for
  // the full table, 256 or 16 entries, and a smaller count such as 3 is taken as given.
  for (const Case c :
       {Case{8, 300, 256, 256}, Case{8, 0, 256, 256}, Case{4, 0, 16, 16}, Case{8, 3, 3, 3}}) {
    TBmpSpec s;
    s.bitsPerPixel = c.bits;
    s.coloursUsed = c.used;
    // As many entries are written as the reader is expected to consume, which need not equal the
    // count in the header.
    s.palette.assign(c.entriesInFile, kGreen);
    s.pixels = {0, 0, 0, 0};
    auto r = ReadBmpBytes(BuildBmp(s));
    ASSERT_FALSE(r->aborting) << c.used;
    EXPECT_EQ(r->params.ColorMap.size(), c.expected) << c.used;
  }
}

TEST(BmpRead, IndexBeyondShortPaletteIsBlack) {
  TBmpSpec s;
  s.width = 3;
  s.bitsPerPixel = 8;
  s.coloursUsed = 2;
  s.palette = {kRed, kBlue};
  // Index 200 lies beyond the two entries. It must give black without failing the read, while 1
  // and 0 still find their colours; the last byte is row padding.
  s.pixels = {1, 0, 200, 0};
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kBlue);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), kRed);
  EXPECT_EQ(r->bitmap.Pixel(2, 0), kBlack);
}

TEST(BmpRead, CorePaletteHasThreeByteEntries) {
  TBmpSpec s;
  s.headerSize = 12;
  s.width = 3;
  s.bitsPerPixel = 4;
  s.palette.assign(16, kBlack);
  // Entry 1 starts at byte 3 of the table and entry 15 at byte 45. A reader that stepped 4 bytes
  // per entry would miss both, and with black everywhere else the colours would come out wrong.
  s.palette[1] = kRed;
  s.palette[15] = kBlue;
  // The high nibble is the left pixel, so 0x1F gives indices 1 and 15, and the next byte gives 0.
  s.pixels = {0x1F, 0x00, 0, 0};
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.BmpHeaderVersion, 2);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kRed);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), kBlue);
  EXPECT_EQ(r->bitmap.Pixel(2, 0), kBlack);
}

TEST(BmpRead, NativePaletteFormatKeepsIndices) {
  TBmpSpec s;
  s.width = 3;
  s.bitsPerPixel = 4;
  s.palette.assign(16, kBlack);
  s.palette[2] = kRed;
  s.pixels = {0x2F, 0x10, 0, 0};
  TReadOptions o;
  // Native reading keeps palette indices instead of expanding to colour, but widens them to one
  // byte per pixel. The nibbles of 0x2F, 0x10 become the bytes 2, 15, 1.
  o.native = true;
  auto r = ReadBmpBytes(BuildBmp(s), o);
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px8p);
  EXPECT_EQ(r->bitmap.PaletteUsed(), 16);
  const uint8_t* row = r->bitmap.Scanline(0);
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(row[1], 15);
  EXPECT_EQ(row[2], 1);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kRed);
}

// Writes each word low byte first and pads once at the end, so the result is right for a single
// row only. Three words make 6 bytes, padded to 8.
std::vector<uint8_t> Words16(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> d;
  for (uint16_t w : words) {
    d.push_back(static_cast<uint8_t>(w));
    d.push_back(static_cast<uint8_t>(w >> 8));
  }
  while (d.size() % 4) d.push_back(0);
  return d;
}

TEST(BmpRead, SixteenBitMasks) {
  // 555 by default: 0x7FFF is (248, 248, 248); 565 bit fields.
  TBmpSpec s;
  s.width = 3;
  s.bitsPerPixel = 16;
  // One full field per pixel, then all three together. A 5-bit maximum of 31 is shifted left by 3
  // to 248 and not stretched to 255, and the sixteenth bit is unused.
  s.pixels = Words16({0x7C00, 0x03E0, 0x7FFF});
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.BitsPerSample, 5);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(248, 0, 0));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0, 248, 0));
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(248, 248, 248));

  s.compression = 3;
  // Green now has 6 bits, so its maximum is 63 shifted left by 2, or 252, while red and blue stay
  // at 248.
  s.masks = {0xF800, 0x07E0, 0x001F, 0};
  // A 40-byte header has no room for masks, so with compression 3 they follow it, ahead of the
  // pixels.
  s.masksAfterHeader = true;
  s.pixels = Words16({0xF800, 0x07E0, 0x001F});
  r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(248, 0, 0));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0, 252, 0));
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(0, 0, 248));
}

TEST(BmpRead, SixteenBitAllOnesMaskIsRawGrey) {
  TBmpSpec s;
  s.width = 2;
  s.bitsPerPixel = 16;
  s.compression = 3;
  s.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  s.masksAfterHeader = true;
  s.pixels = Words16({0x1234, 0xABCD});
  TReadOptions native;
  native.native = true;
  auto r = ReadBmpBytes(BuildBmp(s), native);
  ASSERT_EQ(r->bitmap.PixelFormat(), px16g);
  // The native buffer keeps the 16-bit samples low byte first: 0x1234 is stored as 0x34, 0x12, and
  // byte 3 is the high byte of the second pixel.
  EXPECT_EQ(r->bitmap.Scanline(0)[0], 0x34);
  EXPECT_EQ(r->bitmap.Scanline(0)[3], 0xAB);
  r = ReadBmpBytes(BuildBmp(s));
  ASSERT_EQ(r->bitmap.PixelFormat(), px24RGB);
  // Without native, each sample is reduced to its high byte, 0x1234 to 0x12, and copied into all
  // three channels.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0x12, 0x12, 0x12));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0xAB, 0xAB, 0xAB));
}

TEST(BmpRead, FiftySixByteHeaderMasks) {
  // Masks after the 56 bytes (the header's own mask fields left zero) ...
  TBmpSpec s;
  s.headerSize = 56;
  s.width = 1;
  s.bitsPerPixel = 16;
  s.compression = 3;
  s.masks = {0xF800, 0x07E0, 0x001F, 0};
  s.masksAfterHeader = true;
  s.pixels = Words16({0x07E0});
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.BmpHeaderVersion, 0);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0, 252, 0));
  // ... and inside them, as the 56-byte layout defines.
  std::vector<uint8_t> file = BuildBmp([] {
    TBmpSpec t;
    t.headerSize = 56;
    t.bitsPerPixel = 16;
    t.compression = 3;
    t.pixels = Words16({0x07E0});
    return t;
  }());
  const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b)
      file[14 + 40 + 4 * i + b] = static_cast<uint8_t>(masks[i] >> (8 * b));
  r = ReadBmpBytes(file);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0, 252, 0));
}

// Low byte first, like Words16, but without padding, since 32-bit pixels always end a row on a
// 4-byte boundary.
std::vector<uint8_t> Dwords(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> d;
  for (uint32_t w : v)
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return d;
}

TEST(BmpRead, ThirtyTwoBitAlpha) {
  // 2 x 2, bottom row stored first.
  TBmpSpec s;
  s.width = 2;
  s.height = 2;
  s.bitsPerPixel = 32;
  // Read as alpha, red, green, blue from the top byte down: 0x80FF0000 is red with alpha 0x80. The
  // alpha values differ, which is what makes the reader return a mask.
  s.pixels = Dwords({0x80FF0000, 0xFF00FF00, 0x000000FF, 0x40FFFFFF});
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.SamplesPerPixel, 4);
  EXPECT_EQ(r->bitmap.Pixel(0, 1), kRed);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kBlue);
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(r->mask->GetPixel(0, 1), 0x80);
  EXPECT_EQ(r->mask->GetPixel(1, 1), 0xFF);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 0x00);
  EXPECT_EQ(r->mask->GetPixel(1, 0), 0x40);

  TReadOptions ignore;
  ignore.ignoreAlpha = true;
  EXPECT_FALSE(ReadBmpBytes(BuildBmp(s), ignore)->mask);

  // Alpha that is all 255 or all 0 carries nothing.
  for (uint32_t a : {0xFF000000u, 0u}) {
    // The low byte is blue, so the four pixels differ only there. The fourth one stored is the
    // right pixel of the top row, hence blue 4 at (1, 0): dropping the mask must not disturb the
    // colours.
    s.pixels = Dwords({a | 1, a | 2, a | 3, a | 4});
    r = ReadBmpBytes(BuildBmp(s));
    EXPECT_FALSE(r->mask) << a;
    EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(0, 0, 4));
  }
}

TEST(BmpRead, ThirtyTwoBitFieldsInV4Header) {
  TBmpSpec s;
  s.headerSize = 108;
  s.width = 1;
  s.bitsPerPixel = 32;
  s.compression = 3;
  // R G B A in byte order: red in the low byte.
  s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
  // The masks put red in the low byte, so this reads as red 0x10, green 0x20, blue 0x30 and alpha
  // 0x7F. The default layout would swap red and blue.
  s.pixels = Dwords({0x7F302010});
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.BmpHeaderVersion, 4);
  // Compression 3 only announces bit fields; the pixels are still stored plainly, so the flag must
  // stay false.
  EXPECT_FALSE(r->params.BmpCompressed);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(0x10, 0x20, 0x30));
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 0x7F);
}

// Entry i of the palette has red i and nothing else, so RowReds gives back the decoded indices
// directly.
TBmpSpec Rle8Spec(int32_t w, int32_t h, std::vector<uint8_t> data) {
  TBmpSpec s;
  s.width = w;
  s.height = h;
  s.bitsPerPixel = 8;
  s.compression = 1;
  for (int i = 0; i < 256; ++i) s.palette.push_back(MakeRGB(static_cast<uint8_t>(i), 0, 0));
  s.pixels = std::move(data);
  return s;
}

std::vector<uint8_t> RowReds(const TPxBitmap& b, int32_t y) {
  std::vector<uint8_t> v;
  for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.Pixel(x, y).r);
  return v;
}

TEST(BmpRead, Rle8Commands) {
  // Bottom row: run of 3 x 7, absolute 3 bytes (8, 9, 10) with pad, EOL;
  // then a delta of (1, 1) skips the middle row; run of 2 x 5 lands at
  // columns 1, 2 of the top row; end of bitmap.
  auto r = ReadBmpBytes(
      BuildBmp(Rle8Spec(6, 3, {3, 7, 0, 3, 8, 9, 10, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1})));
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(r->params.BmpCompressed);
  EXPECT_EQ(RowReds(r->bitmap, 2), (std::vector<uint8_t>{7, 7, 7, 8, 9, 10}));
  EXPECT_EQ(RowReds(r->bitmap, 1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{0, 5, 5, 0, 0, 0}));
  // The decoders report after every end of line and can reach 100.
  EXPECT_EQ(r->progress, (std::vector<int>{66}));
}

TEST(BmpRead, Rle8PixelsPastTheRowAreDropped) {
  // Within the row's padding (3 pixels stored in 4): dropped silently, as
  // encoders that code the padding produce it.
  auto r = ReadBmpBytes(BuildBmp(Rle8Spec(3, 1, {3, 4, 1, 6, 0, 1})));
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{4, 4, 4}));
  // Beyond it: the data is corrupt.
  r = ReadBmpBytes(BuildBmp(Rle8Spec(3, 1, {2, 4, 3, 6, 0, 1})));
  EXPECT_TRUE(r->aborting);
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{4, 4, 6}));
}

TEST(BmpRead, Rle8NativeTopDown) {
  // Two rows of two pixels, index 1 and then index 2. With the negative height set next, the first
  // run must land in scanline 0, so run-length data follows the same row order as plain data.
  TBmpSpec s = Rle8Spec(2, 2, {2, 1, 0, 0, 2, 2, 0, 1});
  s.height = -2;
  TReadOptions o;
  o.native = true;
  auto r = ReadBmpBytes(BuildBmp(s), o);
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px8p);
  EXPECT_EQ(r->bitmap.Scanline(0)[0], 1);
  EXPECT_EQ(r->bitmap.Scanline(1)[1], 2);
}

TEST(BmpRead, Rle4Commands) {
  TBmpSpec s;
  s.width = 5;
  s.height = 2;
  s.bitsPerPixel = 4;
  s.compression = 2;
  for (int i = 0; i < 16; ++i) s.palette.push_back(MakeRGB(static_cast<uint8_t>(i), 0, 0));
  // Bottom: run of 5 alternating 1/2 then EOL; top: absolute 3 pixels
  // (3, 4, 5) in 2 bytes (no pad), run of 2 x (6, 7), EOB.
  s.pixels = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x67, 0, 1};
  auto r = ReadBmpBytes(BuildBmp(s));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(RowReds(r->bitmap, 1), (std::vector<uint8_t>{1, 2, 1, 2, 1}));
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{3, 4, 5, 6, 7}));
}

TEST(BmpRead, Rle4PixelsPastTheRowAreDropped) {
  TBmpSpec s;
  s.width = 3;
  s.bitsPerPixel = 4;
  s.compression = 2;
  for (int i = 0; i < 16; ++i) s.palette.push_back(MakeRGB(static_cast<uint8_t>(16 * i), 0, 0));
  // Three nibbles need 2 bytes, padded to 4, which hold 8 pixels. The run ends exactly there and
  // is accepted, whereas the run of 10 below goes past it and aborts, with the same visible pixels
  // in both cases.
  s.pixels = {8, 0x12, 0, 1};  // a row of three stored in 4 bytes: 8 pixels
  auto r = ReadBmpBytes(BuildBmp(s));
  EXPECT_FALSE(r->aborting);
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{16, 32, 16}));
  s.pixels = {10, 0x12, 0, 1};
  r = ReadBmpBytes(BuildBmp(s));
  EXPECT_TRUE(r->aborting);
  EXPECT_EQ(RowReds(r->bitmap, 0), (std::vector<uint8_t>{16, 32, 16}));
}

TEST(BmpRead, ResourceFormHasNoFileHeader) {
  TBmpSpec s = TwoByTwo24(40);
  s.fileHeader = false;
  const auto data = BuildBmp(s);
  TReadOptions o;
  o.headerless = true;
  auto r = ReadBmpBytes(data, o);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 1), kRed);
  // FromResource in the parameters means the same.
  auto viaParams = std::make_unique<TReadResult>();
  TPxMemoryStream stream(data);
  // The record is bound to the result's own aborting flag, so the check after ReadBmp sees a
  // failure reported through progress.
  TProgressRec progress(viaParams->aborting);
  viaParams->params.FromResource = true;
  ReadBmp(stream, viaParams->bitmap, 0, false, viaParams->mask, false, false, progress,
          viaParams->params);
  ASSERT_FALSE(viaParams->aborting);
  EXPECT_EQ(viaParams->bitmap.Pixel(1, 0), kWhite);
  // Without the flag the info header is no file header.
  EXPECT_TRUE(ReadBmpBytes(data)->aborting);
}

TEST(BmpRead, ParamsOnlyDecodesNothing) {
  TBmpSpec s = TwoByTwo24(40);
  s.ppmX = 3780;
  TReadOptions o;
  o.paramsOnly = true;
  auto r = ReadBmpBytes(BuildBmp(s), o);
  // The parameters must be complete although no pixel is decoded: size, resolution and sample
  // count all come from the header, and 3780 pixels per metre again gives 96.
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(r->bitmap.IsEmpty());
  EXPECT_EQ(r->params.Width, 2);
  EXPECT_EQ(r->params.DpiX(), 96);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
}

TEST(BmpRead, UncompressedProgressStaysBelowHundred) {
  TBmpSpec s;
  s.width = 1;
  s.height = 4;
  s.pixels.assign(16, 0);
  auto r = ReadBmpBytes(BuildBmp(s));
  // Each report comes before its row is counted as done: 0, 1, 2 and 3 of 4 rows give 0, 25, 50
  // and 75, so 100 is never reached here.
  EXPECT_EQ(r->progress, (std::vector<int>{0, 25, 50, 75}));
}

TEST(BmpRead, StopsAtAbortFromProgressCallback) {
  TBmpSpec s;
  s.width = 1;
  s.height = 50;
  // One 24-bit pixel takes 3 bytes, padded to 4, so 50 rows need 200 bytes. The data is complete,
  // and only the callback can end the read early.
  s.pixels.assign(200, 0);
  TPxMemoryStream stream(BuildBmp(s));
  bool aborting = false;
  int calls = 0;
  TProgressRec progress(aborting);
  // The callback sets the same variable the progress record was built with. It fires on the third
  // call, and a reader that went on to another row would raise the count above 3.
  progress.Callback = [&](void*, int) {
    if (++calls == 3) aborting = true;
  };
  TPxBitmap b;
  TIOParams params;
  std::unique_ptr<TPxMask> mask;
  ReadBmp(stream, b, 0, true, mask, false, false, progress, params);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace ardenvale::test
