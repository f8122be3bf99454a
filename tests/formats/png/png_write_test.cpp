// The writer: colour type, depth, palette and transparency choices, checked
// with pngcheck and ImageMagick's decoding of what we wrote.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "png_test_support.h"

namespace ardenvale::pngtest {
namespace {

// Neither side is a multiple of 8, so 1-bit rows end in a partly used byte (29 bits in 4 bytes)
// and interlace passes have uneven sizes.
constexpr int32_t kW = 29;
constexpr int32_t kH = 17;

struct Written {
  std::vector<uint8_t> bytes;
  bool aborted = false;
};

// The writer may change params, for instance raise the depth, and tests read the result from their
// own object afterwards.
Written WritePng(TPxBitmap& bitmap, TIOParams& params, const TPxMask* mask = nullptr) {
  Written w;
  TPxMemoryStream stream;
  TProgressRec progress(w.aborted);
  WritePngStream(stream, bitmap, params, mask, progress);
  w.bytes = stream.Data();
  return w;
}

// A colour image with Count distinct colours (Count <= 0: every pixel its own colour).
void ColourImage(TPxBitmap& b, int count) {
  // A failed ASSERT leaves only this function; the calling test would go on with the image as it
  // is.
  ASSERT_TRUE(b.Allocate(kW, kH, px24RGB));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // With count 40, pixel (10, 3) gets (30 + 15) % 40 = 5, and so red 5 * 37 + 11 = 196. The
      // same index always gives the same colour, so a positive count is an upper limit on the
      // colours.
      const int i = count > 0 ? (x * 3 + y * 5) % count : x + y * kW;
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(i * 91),
                         static_cast<uint8_t>(255 - i * 13)));
    }
}

// Alpha 255 on most pixels, 0 and 128 on some.
TPxMask PartlyTransparentMask() {
  TPxMask m(kW, kH, 8);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      m.SetPixel(x, y, (x + y) % 7 == 0 ? 0 : (x * y) % 11 == 3 ? 128 : 255);
  return m;
}

// What ImageMagick should find in each pixel (8-bit RGBA), or a 16-bit
// grey/colour sample when Wide.
using Expectation = std::function<std::array<int, 4>(int32_t x, int32_t y)>;

// Returns an empty string when everything matches, otherwise the first difference, so that
// EXPECT_EQ with "" prints it. The image must be kW x kH.
std::string CompareWithImageMagick(const TTempDir& dir, const std::string& name,
                                   const std::vector<uint8_t>& bytes, const Expectation& expect,
                                   bool wide = false) {
  const auto path = dir / (name + ".png");
  WriteFileBytes(path, bytes);
  // The fixture only requires ImageMagick; without pngcheck this step is left out and the pixels
  // are still compared.
  if (HavePngcheck() && RunStatus("pngcheck -q '" + path + "'") != 0)
    return "pngcheck rejects the file";
  Oracle o;
  if (!DecodeWithImageMagick(path, o)) return "ImageMagick cannot decode the file";
  // Must come before the loops, because At does no range check.
  if (o.width != kW || o.height != kH) return "ImageMagick reports another size";
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const std::array<int, 4> e = expect(x, y);
      for (int c = 0; c < 4; ++c) {
        // ImageMagick's samples have 16 bits. An 8-bit value v arrives as v * 257, whose high byte
        // is v again: 200 gives 51400, and 51400 >> 8 is 200. Alpha is compared in 8 bits even
        // when wide, because the masks hold 8 bits.
        const int theirs = wide && c < 3 ? o.At(x, y, c) : o.At(x, y, c) >> 8;
        // Fully transparent pixels have no colour to compare.
        if (c < 3 && e[3] == 0) continue;
        if (theirs != e[c]) {
          std::ostringstream s;
          s << "pixel (" << x << "," << y << ") channel "
            << "RGBA"[c] << ": expected " << e[c] << ", ImageMagick " << theirs;
          return s.str();
        }
      }
    }
  return {};
}

// The returned function refers to the bitmap and the mask without copying them, so both must
// outlive it, and it reads their pixels only when the comparison runs.
Expectation Colours(const TPxBitmap& b, const TPxMask* mask = nullptr) {
  return [&b, mask](int32_t x, int32_t y) {
    const TRGB p = b.Pixel(x, y);
    return std::array<int, 4>{p.r, p.g, p.b, mask ? mask->GetPixel(x, y) : 255};
  };
}

class PngWrite : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running at all.
  void SetUp() override {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  }
  TTempDir dir_;
};

TEST_F(PngWrite, TrueColourWithAndWithoutAlphaAcrossFiltersLevelsAndInterlace) {
  TPxBitmap b;
  ColourImage(b, 0);
  const TPxMask mask = PartlyTransparentMask();
  struct Case {
    int filter, level;
    bool interlaced, alpha;
  };
  // Filters 0 to 5 each appear once, mixed with levels, interlacing and alpha instead of in every
  // combination. 17 is outside that range and must still give a correct file.
  for (const Case& c : {Case{0, 5, false, false}, Case{1, 0, false, true}, Case{2, 9, true, false},
                        Case{3, 1, true, true}, Case{4, 5, false, true}, Case{5, 9, true, true},
                        Case{17, 5, false, false}}) {
    std::ostringstream name;
    name << "rgb_f" << c.filter << "_z" << c.level << (c.interlaced ? "_adam7" : "")
         << (c.alpha ? "_alpha" : "");
    SCOPED_TRACE(name.str());
    TIOParams p;
    p.SamplesPerPixel = 3;
    p.PngFilter = c.filter;
    p.PngCompression = c.level;
    p.PngInterlaced = c.interlaced;
    const Written w = WritePng(b, p, c.alpha ? &mask : nullptr);
    ASSERT_FALSE(w.aborted);
    const Ihdr h = ParseIhdr(w.bytes);
    // 6 is colour with an alpha channel, 2 is colour without.
    EXPECT_EQ(h.colourType, c.alpha ? 6 : 2);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.interlace, c.interlaced ? 1 : 0);
    EXPECT_EQ(
        CompareWithImageMagick(dir_, name.str(), w.bytes, Colours(b, c.alpha ? &mask : nullptr)),
        "");
  }
}

TEST_F(PngWrite, OpaqueMaskKeepsRgb) {
  TPxBitmap b;
  ColourImage(b, 0);
  // Alpha is 255 everywhere, so an alpha channel would add nothing: the type must be 2, not 6.
  TPxMask opaque(kW, kH, 8);
  opaque.Fill(255);
  TIOParams p;
  const Written w = WritePng(b, p, &opaque);
  EXPECT_EQ(ParseIhdr(w.bytes).colourType, 2);
}

TEST_F(PngWrite, OneSampleFewColoursGivesExactPalette) {
  TPxBitmap b;
  ColourImage(b, 40);
  // Forty colours would not fit 4-bit indices, which have 16 values; both requests end at depth 8,
  // where the palette can hold each colour exactly.
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = bits;
    const Written w = WritePng(b, p);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(p.BitsPerSample, 8);  // normalised in the caller's parameters
    const Ihdr h = ParseIhdr(w.bytes);
    EXPECT_EQ(h.colourType, 3);
    EXPECT_EQ(h.depth, 8);
    EXPECT_FALSE(h.hasTrns);
    EXPECT_EQ(CompareWithImageMagick(dir_, "palette" + std::to_string(bits), w.bytes, Colours(b)),
              "");
  }
}

TEST_F(PngWrite, OneSampleManyColoursStaysCloseThroughTheQuantiser) {
  TPxBitmap b;
  ColourImage(b, 0);
  TIOParams p;
  p.SamplesPerPixel = 1;
  const Written w = WritePng(b, p);
  ASSERT_FALSE(w.aborted);
  EXPECT_EQ(ParseIhdr(w.bytes).colourType, 3);
  // Every pixel decodes to its palette colour: the same as our own reader.
  ReadResult r;
  ReadPngBytes(w.bytes, r);
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(CompareWithImageMagick(dir_, "quantised", w.bytes, Colours(r.bitmap)), "");
}

TEST_F(PngWrite, OneSamplePaletteWithAlphaHasTransparentBackgroundEntry) {
  TPxBitmap b;
  // Thirty colours and the background entry fit into 256, so visible pixels can be expected to
  // match exactly.
  ColourImage(b, 30);
  const TPxMask mask = PartlyTransparentMask();
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    p.PngInterlaced = interlaced;
    p.PngBackground = MakeRGB(1, 2, 3);
    const Written w = WritePng(b, p, &mask);
    ASSERT_FALSE(w.aborted);
    const Ihdr h = ParseIhdr(w.bytes);
    EXPECT_EQ(h.colourType, 3);
    EXPECT_TRUE(h.hasTrns);
    // Only fully opaque pixels stay visible; the rest are index 0.
    const Expectation expect = [&](int32_t x, int32_t y) {
      const TRGB c = b.Pixel(x, y);
      // Transparency is all or nothing here: alpha 128, as at (1, 3), is expected as 0, just like
      // alpha 0.
      const bool opaque = mask.GetPixel(x, y) == 255;
      return std::array<int, 4>{c.r, c.g, c.b, opaque ? 255 : 0};
    };
    EXPECT_EQ(
        CompareWithImageMagick(dir_, interlaced ? "pal_alpha_i" : "pal_alpha", w.bytes, expect),
        "");
    ReadResult r;
    // Read in native format, so that the bitmap stays px8p and the palette and raw indices can be
    // checked; a conversion to true colour would hide them.
    ReadPngBytes(w.bytes, r, true);
    ASSERT_EQ(r.bitmap.PixelFormat(), px8p);
    EXPECT_EQ(r.params.ColorMap.at(0), MakeRGB(1, 2, 3));
    EXPECT_EQ(r.bitmap.Scanline(0)[0], 0);  // pixel (0,0) has alpha 0
  }
}

TEST_F(PngWrite, PaletteAndGreySourcesWithOneSample) {
  // A px8p image with 20 colours, and a grey image.
  TPxBitmap indexed;
  ASSERT_TRUE(indexed.Allocate(kW, kH, px8p));
  // All 256 entries are set, though the pixels use only indices 0 to 19.
  for (int i = 0; i < 256; ++i)
    indexed.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 7),
                                       static_cast<uint8_t>(200 - i)));
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(kW, kH, px8g));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      indexed.Scanline(y)[x] = static_cast<uint8_t>((x + 3 * y) % 20);
      // At most 28 * 8 + 16 = 240, so the ramp does not wrap round.
      grey.Scanline(y)[x] = static_cast<uint8_t>(x * 8 + y);
    }
  const TPxMask mask = PartlyTransparentMask();
  struct Case {
    std::string name;
    TPxBitmap* image;
    const TPxMask* mask;
    int colourType;
    int tolerance;  // a grey ramp of 255 entries cannot hold all 256 greys
  };
  for (const Case& c :
       {Case{"px8p", &indexed, nullptr, 3, 0}, Case{"px8p_alpha", &indexed, &mask, 3, 0},
        Case{"px8g_alpha", &grey, &mask, 3, 1}}) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SamplesPerPixel = 1;
    const Written w = WritePng(*c.image, p, c.mask);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(ParseIhdr(w.bytes).colourType, c.colourType);
    // Decoded and compared here because CompareWithImageMagick accepts only exact matches, while
    // the grey case may be off by one.
    const auto path = dir_ / (c.name + ".png");
    WriteFileBytes(path, w.bytes);
    Oracle o;
    ASSERT_TRUE(DecodeWithImageMagick(path, o));
    int worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        // As in the other palette test with a mask, only alpha 255 counts as visible; colours
        // behind the rest are not compared.
        const bool visible = !c.mask || c.mask->GetPixel(x, y) == 255;
        EXPECT_EQ(o.At(x, y, 3) >> 8, visible ? 255 : 0);
        if (!visible) continue;
        const TRGB e = c.image->Pixel(x, y);
        // Keeps the largest difference of any channel over the visible pixels, which is held
        // against the tolerance after the loops.
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::abs((o.At(x, y, ch) >> 8) - (ch == 0   ? e.r
                                                                    : ch == 1 ? e.g
                                                                              : e.b)));
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(PngWrite, GreyImagesBecomeGreyPngs) {
  TPxBitmap rgbGrey;
  ASSERT_TRUE(rgbGrey.Allocate(kW, kH, px24RGB));
  TPxBitmap grey8;
  ASSERT_TRUE(grey8.Allocate(kW, kH, px8g));
  TPxBitmap grey16;
  ASSERT_TRUE(grey16.Allocate(kW, kH, px16g));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      // The same v goes into rgbGrey and grey8, so one expectation, scaled, can serve both images
      // at 16 bits.
      const auto v = static_cast<uint8_t>((x * 9 + y * 14) % 256);
      rgbGrey.SetPixel(x, y, MakeRGB(v, v, v));
      grey8.Scanline(y)[x] = v;
      // The sum reaches 104324 at the far corner and wraps modulo 65536 to 38788, so both bytes
      // vary across the image.
      const auto w16 = static_cast<uint16_t>(x * 2011 + y * 3001);
      // px16g keeps the low byte first, while PNG stores the high byte first; a missing swap in
      // the writer would show up in the wide comparison.
      grey16.Scanline(y)[2 * x] = static_cast<uint8_t>(w16);
      grey16.Scanline(y)[2 * x + 1] = static_cast<uint8_t>(w16 >> 8);
    }
  auto grey = [](const TPxBitmap& b) -> Expectation {
    return [&b](int32_t x, int32_t y) {
      // For a px16g image this is the bitmap's own reduction to 8 bits, which the file written at
      // depth 8 must match.
      const int v = b.Pixel(x, y).r;
      return std::array<int, 4>{v, v, v, 255};
    };
  };
  auto wideGrey = [&](int32_t x, int32_t y) {
    const int v = grey16.Scanline(y)[2 * x] | (grey16.Scanline(y)[2 * x + 1] << 8);
    return std::array<int, 4>{v, v, v, 255};
  };
  auto scaled = [&](int32_t x, int32_t y) {
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and white stays
    // white at 16 bits.
    const int v = grey8.Scanline(y)[x] * 257;
    return std::array<int, 4>{v, v, v, 255};
  };
  struct Case {
    std::string name;
    TPxBitmap* image;
    int bits;
    Expectation expect;
    bool wide;
  };
  // Source and output depth are crossed: 8-bit images are widened, and the 16-bit one is written
  // both in full and reduced. Wide is set exactly for the 16-bit outputs, where the low bytes must
  // match too.
  for (const Case& c :
       {Case{"rgb_grey8", &rgbGrey, 8, grey(rgbGrey), false},
        Case{"px8g_8", &grey8, 8, grey(grey8), false}, Case{"px8g_16", &grey8, 16, scaled, true},
        Case{"px16g_16", &grey16, 16, wideGrey, true},
        Case{"px16g_8", &grey16, 8, grey(grey16), false},
        Case{"rgb_grey16", &rgbGrey, 16, scaled, true}}) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = c.bits;
    const Written w = WritePng(*c.image, p);
    ASSERT_FALSE(w.aborted);
    const Ihdr h = ParseIhdr(w.bytes);
    EXPECT_EQ(h.colourType, 0);
    EXPECT_EQ(h.depth, c.bits);
    EXPECT_EQ(CompareWithImageMagick(dir_, c.name, w.bytes, c.expect, c.wide), "");
  }
}

TEST_F(PngWrite, OneBitOutput) {
  TPxBitmap bw;
  ASSERT_TRUE(bw.Allocate(kW, kH, px1g));
  // Black where x ^ y is a multiple of 3, as at (1, 2), where it is 3; white elsewhere.
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) bw.SetPixel(x, y, (x ^ y) % 3 ? 0xFFFFFFu : 0u);
  // Two colours that are not black and white keep their light/dark order.
  TPxBitmap twoColours;
  ASSERT_TRUE(twoColours.Allocate(kW, kH, px24RGB));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      twoColours.SetPixel(x, y, bw.Pixel(x, y).r ? MakeRGB(250, 200, 90) : MakeRGB(120, 20, 40));
  for (TPxBitmap* image : {&bw, &twoColours}) {
    TIOParams p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 1;
    const Written w = WritePng(*image, p);
    ASSERT_FALSE(w.aborted);
    const Ihdr h = ParseIhdr(w.bytes);
    EXPECT_EQ(h.colourType, 0);
    EXPECT_EQ(h.depth, 1);
    // Both files are compared with bw: the two colours are expected as pure black and white, not
    // as themselves.
    EXPECT_EQ(CompareWithImageMagick(dir_, image == &bw ? "bw" : "two", w.bytes, Colours(bw)), "");
  }
}

TEST_F(PngWrite, SixteenBitColourStaysSixteenBit) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(kW, kH, pxRGB48));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        // The offset of 13331 per channel makes the three samples of a pixel differ, so swapped
        // channels would be noticed. Sums above 65535 wrap in the cast.
        const auto v = static_cast<uint16_t>(x * 2221 + y * 977 + c * 13331);
        b.Scanline(y)[6 * x + 2 * c] = static_cast<uint8_t>(v);
        b.Scanline(y)[6 * x + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
      }
  const TPxMask mask = PartlyTransparentMask();
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    TIOParams p;
    p.SamplesPerPixel = 3;
    p.BitsPerSample = 16;
    const Written w = WritePng(b, p, alpha ? &mask : nullptr);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(ParseIhdr(w.bytes).depth, 16);
    const Expectation expect = [&](int32_t x, int32_t y) {
      // Six bytes per pixel, in the order red, green, blue, each with its low byte first.
      const uint8_t* s = b.Scanline(y) + 6 * x;
      return std::array<int, 4>{s[0] | (s[1] << 8), s[2] | (s[3] << 8), s[4] | (s[5] << 8),
                                alpha ? mask.GetPixel(x, y) : 255};
    };
    // Colours are compared in all 16 bits; a writer that went through 8 bits would lose the low
    // bytes and fail.
    EXPECT_EQ(CompareWithImageMagick(dir_, alpha ? "rgb48a" : "rgb48", w.bytes, expect, true), "");
  }
}

TEST_F(PngWrite, OtherFormatsAreWrittenThroughTrueColour) {
  for (TPxPixelFormat f : {px32RGB, pxCMYK, px8p, px32f, pxCIELab}) {
    SCOPED_TRACE(static_cast<int>(f));
    TPxBitmap src;
    ColourImage(src, 12);
    TPxBitmap b;
    b.Assign(src);
    b.SetPixelFormat(f);
    // Makes sure the conversion took place; otherwise the loop could test the px24RGB image again
    // under another name.
    ASSERT_EQ(b.PixelFormat(), f);
    // The file holds the image's own conversion to true colour.
    TPxBitmap rgb;
    // The expectation is built from b and not from src, because a conversion such as the one to
    // pxCMYK may already have changed colours, and that loss is not the writer's.
    rgb.Assign(b);
    rgb.SetPixelFormat(px24RGB);
    TIOParams p;
    p.SamplesPerPixel = 3;
    const Written w = WritePng(b, p);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(b.PixelFormat(), f);  // the caller's image is not converted
    EXPECT_EQ(CompareWithImageMagick(dir_, "fmt" + std::to_string(f), w.bytes, Colours(rgb)), "");
  }
}

}  // namespace
}  // namespace ardenvale::pngtest
