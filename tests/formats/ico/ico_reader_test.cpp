// The icon and cursor reader on hand-made files: every depth with its AND
// mask, the size rule, the directory, PNG entries, bitmap files under an
// icon's name, cursors and resources.

#include <gtest/gtest.h>

#include "formats/png/png_codec.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/ico/ico_test_util.h"

namespace ardenvale::icotest {
namespace {

constexpr TRGB kWhite{255, 255, 255};
constexpr TRGB kBlack{};
// None of the palette colours or 24-bit pixels of the first test equals this green, so a pixel
// that shows it can only have been painted with the background.
const TRGB kGreen = MakeRGB(0, 200, 0);

// A 5 x 3 pattern (odd width: the rows are padded) with the pixels of
// column 0 and of the last row transparent.
bool Corner(int32_t x, int32_t y) {
  // On 5 x 3 pixels this marks 7 of 15: three in column 0 and five in row 2, with (0, 2) counted
  // once. Both a column and a row are marked, so mixing up bit order or row order in the mask
  // shows.
  return x == 0 || y == 2;
}

TEST(IcoReader, EveryDepthWithItsAndMask) {
  const std::vector<TRGB> pal16 = {MakeRGB(10, 20, 30), MakeRGB(200, 0, 0), MakeRGB(0, 0, 250),
                                   MakeRGB(7, 77, 177)};
  struct Case {
    uint16_t bits;
    std::function<uint32_t(int32_t, int32_t)> pixel;
    std::function<TRGB(int32_t, int32_t)> expected;  // opaque pixels
    TPxPixelFormat format;
    int32_t bitsPerSample, samples;
  };
  // The 4-bit and 8-bit cases use different index formulas: pixel (3, 1) has index (3 + 1) % 4 = 0
  // in the first and (9 + 1) % 4 = 2 in the second. The 24-bit case gives (1, 0) the value
  // 0x204060. A row takes 20, 40 or 120 bits, which the format pads to 4, 8 and 16 bytes.
  const std::vector<Case> cases = {
      {4, [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + y) % 4); },
       [&](int32_t x, int32_t y) { return pal16[(x + y) % 4]; }, px24RGB, 4, 1},
      {8, [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 3 + y) % 4); },
       [&](int32_t x, int32_t y) { return pal16[(x * 3 + y) % 4]; }, px24RGB, 8, 1},
      {24, [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (x + 1) + y); },
       [](int32_t x, int32_t y) { return RGB24ToRGB(0x102030 * (x + 1) + y); }, px24RGB, 8, 3},
  };
  for (const Case& c : cases) {
    TDibLayout s;
    s.width = 5;
    s.height = 3;
    s.bits = c.bits;
    s.palette = pal16;
    s.pixel = c.pixel;
    s.transparent = Corner;
    // The background goes in through the setup function because it must be in the parameters
    // before the reader composes the pixels.
    auto r = ReadIcon(BuildIconFile(1, {EntryOf(s)}), false,
                      [](TIOParams& p) { p.IcoBackground = kGreen; });
    ASSERT_FALSE(r->aborting) << c.bits;
    ASSERT_EQ(r->bitmap.PixelFormat(), c.format) << c.bits;
    ASSERT_EQ(r->bitmap.Width(), 5);
    ASSERT_EQ(r->bitmap.Height(), 3);
    ASSERT_TRUE(r->mask) << c.bits;
    EXPECT_EQ(r->params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(r->params.SamplesPerPixel, c.samples);
    // The layout names four colours, but the map is expected at the full size of its depth: 1 << 4
    // = 16 or 1 << 8 = 256 entries, and none at 24 bits.
    EXPECT_EQ(r->params.ColorMap.size(), c.bits <= 8 ? size_t{1} << c.bits : 0) << c.bits;
    EXPECT_EQ(r->params.DpiX(), 72);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(AlphaOf(*r, x, y), Corner(x, y) ? 0 : 255) << c.bits << " " << x << "," << y;
        // Transparent pixels of palette entries take the background; 24-bit
        // pixels keep their colour.
        const TRGB want = Corner(x, y) && c.bits <= 8 ? kGreen : c.expected(x, y);
        EXPECT_EQ(r->bitmap.Pixel(x, y), want) << c.bits << " " << x << "," << y;
      }
  }
}

TEST(IcoReader, OneBitMaskShowsTheBackgroundOrItsInverse) {
  // Colour bit 0 under the mask is "transparent", 1 is "inverted screen".
  TDibLayout s;
  s.width = 4;
  s.height = 2;
  s.bits = 1;
  s.palette = {kBlack, kWhite};
  // Even columns have colour bit 0 and odd ones 1, while the mask covers the whole of row 1. Row 0
  // thus checks plain colours and row 1 both meanings of a masked pixel.
  s.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x % 2); };
  s.transparent = [](int32_t, int32_t y) { return y == 1; };
  const TBytes file = BuildIconFile(1, {EntryOf(s)});
  for (const TRGB background : {kWhite, kBlack}) {
    auto r = ReadIcon(file, false, [&](TIOParams& p) { p.IcoBackground = background; });
    ASSERT_FALSE(r->aborting);
    // Both backgrounds can be shown in one bit, so the result is expected to stay black-and-white
    // rather than grow to 24 bits.
    ASSERT_EQ(r->bitmap.PixelFormat(), px1g);
    ASSERT_TRUE(r->mask);
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(r->bitmap.Pixel(x, 0), x % 2 ? kWhite : kBlack) << x;
      EXPECT_EQ(AlphaOf(*r, x, 0), 255);
      const bool inverse = x % 2 == 1;
      // The two conditions act as an exclusive or. On white, x = 1 gives true != true, so black;
      // on black, x = 1 gives false != true, so white. Even columns simply show the background.
      EXPECT_EQ(r->bitmap.Pixel(x, 1), (background == kWhite) != inverse ? kWhite : kBlack) << x;
      EXPECT_EQ(AlphaOf(*r, x, 1), 0);
    }
  }
  // A white-and-black palette keeps its meaning: index 0 is white.
  s.palette = {kWhite, kBlack};
  s.transparent = [](int32_t, int32_t) { return false; };
  auto r = ReadIcon(BuildIconFile(1, {EntryOf(s)}));
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), kWhite);
  EXPECT_EQ(r->bitmap.Pixel(1, 0), kBlack);
  EXPECT_FALSE(r->mask) << "an empty AND mask means no transparency";
}

TEST(IcoReader, ThirtyTwoBitAlphaAndTheAllZeroRule) {
  TDibLayout s;
  s.width = 3;
  s.height = 2;
  s.bits = 32;
  // The mask marks column 2, which has the highest alpha of the first entry. The two sources
  // contradict each other there, so the result tells which one was used.
  s.transparent = [](int32_t x, int32_t) { return x == 2; };
  // Real alpha: it decides, whatever the AND mask says.
  s.pixel = [](int32_t x, int32_t y) { return (uint32_t(x * 100) << 24) | (0x405060u + y); };
  auto r = ReadIcon(BuildIconFile(1, {EntryOf(s)}));
  ASSERT_FALSE(r->aborting);
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(AlphaOf(*r, 1, 0), 100);
  EXPECT_EQ(AlphaOf(*r, 2, 1), 200);
  EXPECT_EQ(r->bitmap.Pixel(2, 1), MakeRGB(0x40, 0x50, 0x61));
  EXPECT_EQ(r->params.SamplesPerPixel, 4);

  // Every alpha byte 0: the AND mask gives the transparency.
  s.pixel = [](int32_t x, int32_t) { return 0x00102030u + x; };
  r = ReadIcon(BuildIconFile(1, {EntryOf(s)}));
  ASSERT_FALSE(r->aborting);
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(AlphaOf(*r, 0, 0), 255);
  EXPECT_EQ(AlphaOf(*r, 2, 0), 0);
  EXPECT_EQ(r->bitmap.Pixel(1, 1), MakeRGB(0x10, 0x20, 0x31));

  // All zero and no AND mask at all: the alpha bytes were never filled in,
  // so the entry is opaque rather than invisible.
  s.withMask = false;
  r = ReadIcon(BuildIconFile(1, {EntryOf(s)}));
  ASSERT_FALSE(r->aborting);
  EXPECT_FALSE(r->mask);

  // A 24-bit entry without its AND mask loads opaque as well.
  s.bits = 24;
  r = ReadIcon(BuildIconFile(1, {EntryOf(s)}));
  ASSERT_FALSE(r->aborting);
  EXPECT_FALSE(r->mask);
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(0x10, 0x20, 0x32));
}

TEST(IcoReader, SizeRuleBetweenDirectoryAndHeader) {
  struct Case {
    const char* name;
    // The directory has one byte per side and cannot hold 256 or more. A width of 300 cut to a
    // byte is 300 - 256 = 44, which is the directory value in the case wider than 255.
    uint8_t dirW, dirH;
    int32_t headerW, headerH;  // header height as stored (twice the image)
    int32_t wantW, wantH;
  };
  // The width decides who is believed. When the directory's 16 meets a header width of 32, both
  // sides come from the header, with 64 halved to 32. When the widths agree at 8, the directory's
  // height 4 wins over 16 / 2 = 8.
  const Case cases[] = {
      {"directory 16 x 16, header 32 x 64", 16, 16, 32, 64, 32, 32},
      {"directory bytes 0 mean the header", 0, 0, 40, 80, 40, 40},
      {"header wider than 255", 44, 44, 300, 600, 300, 300},
      {"matching sizes", 24, 24, 24, 48, 24, 24},
      // Same width, another height: the directory's height is taken.
      {"directory height with an agreeing width", 8, 4, 8, 16, 8, 4},
  };
  for (const Case& c : cases) {
    TDibLayout s;
    // The pixel data must cover the larger of the wanted and the declared size. In the last case
    // the entry holds 8 rows although only 4 are wanted, so the header never promises more data
    // than there is.
    s.width = std::max<int32_t>(c.wantW, c.headerW);
    s.height = std::max<int32_t>(c.wantH, c.headerH / 2);
    s.headerWidth = c.headerW;
    s.headerHeight = c.headerH;
    s.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 1000 + y); };
    TEntryLayout e = EntryOf(s);
    e.width = c.dirW;
    e.height = c.dirH;
    auto r = ReadIcon(BuildIconFile(1, {e}));
    ASSERT_FALSE(r->aborting) << c.name;
    EXPECT_EQ(r->bitmap.Width(), c.wantW) << c.name;
    EXPECT_EQ(r->bitmap.Height(), c.wantH) << c.name;
    EXPECT_EQ(r->params.Width, c.wantW) << c.name;
  }
}

TEST(IcoReader, DirectoryOfTwentyEntries) {
  std::vector<TEntryLayout> entries;
  for (int i = 0; i < 20; ++i) {
    TDibLayout s;
    // The width identifies the entry: index 17 must come back 19 pixels wide. In the 8-bit entries
    // the red part of colour 1 repeats the index as a second check.
    s.width = 2 + i;
    s.height = 3;
    s.bits = i % 2 ? 8 : 24;
    s.palette = {MakeRGB(1, 2, 3), MakeRGB(static_cast<uint8_t>(i), 9, 9)};
    // The lambda refers to this round's layout, so it must not be called after the round ends. It
    // reads the depth at the time of the call: index 1 at 8 bits, a colour at 24.
    s.pixel = [&](int32_t, int32_t) { return s.bits == 8 ? 1u : 0x0A0B0Cu; };
    entries.push_back(EntryOf(s));
    if (i % 2) {
      // No bit count in the directory: the colour count speaks.
      entries.back().bitCount = 0;
      entries.back().colours = 0;
    }
  }
  const TBytes file = BuildIconFile(1, entries);
  // Entry 17 lies beyond the sixteen whose sizes are compared below, and it is an odd one. It must
  // therefore load as 8 bits from its own header although its directory record gives no depth.
  auto r = ReadIcon(file, false, [](TIOParams& p) { p.SetImageIndex(17); });
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.ImageCount(), 20);
  EXPECT_EQ(r->bitmap.Width(), 19);
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(17, 9, 9));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r->params.IcoSizes[i][0], 2 + i) << i;
    EXPECT_EQ(r->params.IcoSizes[i][1], 3) << i;
    // Without bit count or colour count the directory says 24.
    EXPECT_EQ(r->params.IcoBitCounts[i], 24) << i;
  }
  EXPECT_EQ(r->params.IcoBitCounts[0], 24);

  // A directory of 4 bits by its colour count alone.
  TDibLayout s;
  s.bits = 4;
  TEntryLayout e = EntryOf(s);
  // With the bit count cleared, the colour count is the only thing left in the directory that can
  // tell the depth.
  e.bitCount = 0;
  auto four = ReadIcon(BuildIconFile(1, {e}), false, {}, true);
  EXPECT_EQ(four->params.IcoBitCounts[0], 4);
  EXPECT_EQ(four->params.BitsPerSample, 4);
}

TEST(IcoReader, PngEntryGoesThroughThePngReader) {
  TPxBitmap image;
  image.Allocate(6, 5, px24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      image.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(40 * x), static_cast<uint8_t>(50 * y), 9));
      // Alpha runs from 0 in column 0 to 250 in column 5, so the entry has fully transparent,
      // partial and almost opaque pixels.
      image.SetAlpha(x, y, static_cast<uint8_t>(x * 50));
    }
  TPxMemoryStream png;
  {
    TIOParams p;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMask mask;
    // The SetAlpha calls above must come first, since they give the image the alpha channel that
    // is dereferenced here. The PNG writer gets the transparency as a separate mask.
    mask.FromAlphaChannel(*image.AlphaChannelIfAny());
    WritePngStream(png, image, p, &mask, progress);
    ASSERT_FALSE(aborting);
  }
  TDibLayout small;
  TEntryLayout bmpEntry = EntryOf(small);
  TEntryLayout pngEntry;
  pngEntry.bitCount = 32;
  pngEntry.data = png.Data();  // width and height bytes 0
  const TBytes file = BuildIconFile(1, {bmpEntry, pngEntry});
  auto r = ReadIcon(file, false, [](TIOParams& p) { p.SetImageIndex(1); });
  ASSERT_FALSE(r->aborting);
  EXPECT_TRUE(r->params.IcoPng);
  EXPECT_EQ(r->params.ImageCount(), 2);
  // The recorded size and the loaded size differ on purpose. A zero byte in the directory is
  // listed as 256, while the bitmap takes its real width of 6 from the PNG data.
  EXPECT_EQ(r->params.IcoSizes[1][0], 256);
  ASSERT_EQ(r->bitmap.Width(), 6);
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(r->bitmap.Alpha(x, y), x * 50);
      // Column 0 has alpha 0. The colour under a fully invisible pixel is not part of what is
      // checked.
      if (x > 0) {
        EXPECT_EQ(r->bitmap.Pixel(x, y), image.Pixel(x, y));
      }
    }
  // The bitmap entry of the same file says so.
  r = ReadIcon(file);
  ASSERT_FALSE(r->aborting);
  EXPECT_FALSE(r->params.IcoPng);
}

TEST(IcoReader, BitmapFileUnderAnIconsName) {
  TBytes bmp = {'B', 'M'};
  // The layout is filled in a lambda that is called on the spot, so the bitmap bytes are complete
  // before the file header, which needs their size, is written.
  const TBytes dib = BuildDib([] {
    TDibLayout s;
    s.width = 3;
    s.height = 2;
    s.headerHeight = 2;  // a plain bitmap: the real height
    s.withMask = false;
    s.pixel = [](int32_t x, int32_t) { return 0x112233u * (x + 1); };
    return s;
  }());
  // The file header is 14 bytes: the two letters, the file size, four reserved bytes and the
  // offset of the pixels. That offset is 14 + 40 = 54, because no palette follows the info header.
  Put32(bmp, static_cast<uint32_t>(14 + dib.size()));
  Put32(bmp, 0);
  Put32(bmp, 14 + 40);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  auto r = ReadIcon(bmp);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.Width(), 3);
  EXPECT_EQ(r->bitmap.Height(), 2);
  EXPECT_EQ(r->bitmap.Pixel(2, 1), RGB24ToRGB(0x112233u * 3));
}

TEST(IcoReader, NativeFormatKeepsIndicesExceptForCursors) {
  TDibLayout s;
  s.width = 4;
  s.height = 2;
  s.bits = 8;
  s.palette = {MakeRGB(1, 1, 1), MakeRGB(9, 8, 7), MakeRGB(200, 100, 50)};
  // The indices of a row are 0, 1, 2, 2. Columns 2 and 3 share an index but only column 3 is
  // transparent, so the mask alone must tell them apart.
  s.pixel = [](int32_t x, int32_t) { return static_cast<uint32_t>(x == 3 ? 2 : x % 3); };
  s.transparent = [](int32_t x, int32_t) { return x == 3; };
  const TEntryLayout e = EntryOf(s);
  auto native = [](TIOParams& p) { p.NativePixelFormat = true; };
  auto r = ReadIcon(BuildIconFile(1, {e}), false, native);
  ASSERT_FALSE(r->aborting);
  ASSERT_EQ(r->bitmap.PixelFormat(), px8p);
  EXPECT_EQ(r->bitmap.Scanline(0)[2], 2);
  EXPECT_EQ(r->bitmap.Scanline(0)[3], 2);  // transparent pixels keep their index
  EXPECT_EQ(r->bitmap.Palette()[2], MakeRGB(200, 100, 50));
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(AlphaOf(*r, 3, 1), 0);

  // Type 2 in the file and the cursor flag of the helper belong together. The native format is
  // still asked for, but the result is expected in 24 bits, where the masked pixel can take a
  // background that is not in the palette.
  r = ReadIcon(BuildIconFile(2, {e}), true, native);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(r->bitmap.Pixel(3, 0), kWhite);  // the cursor background
}

TEST(IcoReader, CursorHotspotIndexAndPalette) {
  std::vector<TEntryLayout> entries;
  for (int i = 0; i < 3; ++i) {
    TDibLayout s;
    // Sides of 8, 16 and 24 pixels and a red part of 0, 60 and 120 tell the entries apart, so a
    // wrong index shows in the size, the colour and the hotspot.
    s.width = 8 + 8 * i;
    s.height = 8 + 8 * i;
    s.bits = 8;
    s.palette = {MakeRGB(0, 0, 0), MakeRGB(static_cast<uint8_t>(60 * i), 1, 2)};
    s.pixel = [](int32_t, int32_t) { return 1u; };
    TEntryLayout e = EntryOf(s);
    // Cursor directories keep the hotspot in the two fields that hold planes and bit count in an
    // icon. Entry 2 has 3 + 2 = 5 and 5 + 2 = 7.
    e.planes = static_cast<uint16_t>(3 + i);    // hotspot x
    e.bitCount = static_cast<uint16_t>(5 + i);  // hotspot y
    e.colours = 255;                            // counts as 256
    entries.push_back(e);
  }
  const TBytes file = BuildIconFile(2, entries);
  auto r = ReadIcon(file, true, [](TIOParams& p) { p.SetImageIndex(2); });
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.CurImageIndex, 2);
  EXPECT_EQ(r->params.CurHotspotX, 5);
  EXPECT_EQ(r->params.CurHotspotY, 7);
  EXPECT_EQ(r->params.ImageCount(), 3);
  EXPECT_EQ(r->bitmap.Width(), 24);
  EXPECT_EQ(r->bitmap.Pixel(4, 4), MakeRGB(120, 1, 2));
  // The hotspot is no depth: the colour count gives 8 bits.
  EXPECT_EQ(r->params.IcoBitCounts[0], 8);
}

TEST(IcoReader, ParamsOnlyAndShortPalette) {
  TDibLayout s;
  s.width = 7;
  s.height = 5;
  s.bits = 8;
  s.palette = {MakeRGB(5, 6, 7), MakeRGB(70, 80, 90), MakeRGB(1, 255, 1)};
  // The short palette moves the pixels: they start at 40 + 3 * 4 = 52 instead of 40 + 1024. A
  // reader that assumed 256 entries would start 1012 bytes too late, which the pixel loop below
  // would catch.
  s.shortPalette = true;  // three entries instead of 256
  s.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + y) % 3); };
  const TBytes file = BuildIconFile(1, {EntryOf(s)});

  // The first call asks for parameters only, so sizes and palette must be filled while the bitmap
  // stays empty. The second reads the same bytes in full.
  auto p = ReadIcon(file, false, {}, true);
  ASSERT_FALSE(p->aborting);
  EXPECT_TRUE(p->bitmap.IsEmpty());
  EXPECT_EQ(p->params.Width, 7);
  EXPECT_EQ(p->params.Height, 5);
  EXPECT_EQ(p->params.ImageCount(), 1);
  EXPECT_EQ(p->params.ColorMap.size(), 3u);

  auto r = ReadIcon(file);
  ASSERT_FALSE(r->aborting);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(r->bitmap.Pixel(x, y), s.palette[(x + y) % 3]);
}

TEST(IcoReader, ResourcesWithoutDirectory) {
  TDibLayout s;
  s.width = 4;
  s.height = 3;
  s.pixel = [](int32_t x, int32_t y) { return 0x010203u * (x + y); };
  s.transparent = [](int32_t x, int32_t y) { return x == y; };
  const TBytes dib = BuildDib(s);
  // Without a directory the bytes do not tell that they are a resource, so the caller has to say
  // so. Size and depth can then only come from the info header.
  auto resource = [](TIOParams& p) { p.FromResource = true; };
  auto r = ReadIcon(dib, false, resource);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.IcoSizes[0][0], 4);
  EXPECT_EQ(r->params.IcoSizes[0][1], 3);
  EXPECT_EQ(r->bitmap.Pixel(3, 2), RGB24ToRGB(0x010203u * 5));
  EXPECT_EQ(AlphaOf(*r, 1, 1), 0);

  // A cursor resource has no directory to hold its hotspot. It stands in front of the info header
  // as two 16-bit values, x before y, which moves everything else by 4 bytes.
  TBytes cursor;
  Put16(cursor, 9);
  Put16(cursor, 11);
  cursor.insert(cursor.end(), dib.begin(), dib.end());
  r = ReadIcon(cursor, true, resource);
  ASSERT_FALSE(r->aborting);
  EXPECT_EQ(r->params.CurHotspotX, 9);
  EXPECT_EQ(r->params.CurHotspotY, 11);
  EXPECT_EQ(r->bitmap.Pixel(3, 2), RGB24ToRGB(0x010203u * 5));
}

}  // namespace
}  // namespace ardenvale::icotest
