/*
 * Checks resampling from the choice of the target size, through the pixel arithmetic of each
 * filter family, to the undoable operation on TImageProc. NormaliseTargetSize first turns the
 * requested sides into a real size or none; ResampleInto then writes a separate destination, while
 * Resample and ResampleByFactor change the bitmap itself. Kernel filters, fast linear, projection
 * and the platform scalers round differently and differ in the formats they keep, so their
 * expected values are not interchangeable. An alpha channel goes through the same filter as the
 * colours. Many values are exact, so a change in rounding or in the order of divisions shows up
 * here.
 */
#include "imaging/proc/resample.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/resample_internal.h"
#include "proc_fixtures.h"

namespace ardenvale {
namespace {

using testing_proc::ColoursOf;
using testing_proc::Grey;
using testing_proc::GreysOf;
using testing_proc::MakeColour;
using testing_proc::MakeGrey;
using testing_proc::MakePattern;
using testing_proc::Rgb;
using testing_proc::Rows;
using testing_proc::SamePixels;

// --- target size

TEST(ResampleTargetSize, Normalisation) {
  struct Case {
    int32_t cw, ch, w, h;
    bool keepAspect;
    std::optional<TPxSize> expected;
  };
  // A side of -1 is derived from the other and cut down: 4000 x 800 / 3000 = 1066.67 gives 1066.
  // Keep-aspect fits the image into the requested box and rounds instead: 1000 x 65000 / 70000 =
  // 928.57 gives 929. The tighter side wins, so 400 x 300 in a 300 x 100 box becomes 133 x 100.
  const Case cases[] = {
      {400, 300, 100, -1, false, TPxSize{100, 75}},
      {400, 300, -1, -1, false, std::nullopt},
      {400, 300, -1, -1, true, std::nullopt},
      {4000, 3000, -1, 800, false, TPxSize{1066, 800}},
      {400, 300, 0, 50, false, TPxSize{400, 50}},
      {400, 300, -7, 50, false, TPxSize{7, 50}},  // other negatives count by magnitude
      {3, 1000, 1, -1, false, TPxSize{1, 333}},
      {1000, 3, -1, 1, false, TPxSize{333, 1}},
      {1000, 2, 10, -1, false, TPxSize{10, 1}},  // 0 lifted to 1
      {70000, 1000, 65000, 65000, true, TPxSize{65000, 929}},
      {1000, 70000, 65000, 65000, true, TPxSize{929, 65000}},
      {400, 300, 200, 200, true, TPxSize{200, 150}},
      {400, 300, 200, -1, true, TPxSize{200, 150}},  // keep-aspect ignored with -1
      {400, 300, 300, 100, true, TPxSize{133, 100}},
      {2, 2, 1, 1000, true, TPxSize{1, 1}},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so a case that expects no size passes only if the function returns
    // none.
    EXPECT_EQ(NormaliseTargetSize(c.cw, c.ch, c.w, c.h, c.keepAspect), c.expected)
        << c.cw << "x" << c.ch << " -> " << c.w << "x" << c.h << " keep " << c.keepAspect;
  }
}

TEST(ResampleBitmap, ShrinkOnlyRefusesAnySideNotSmaller) {
  TPxBitmap b;
  MakePattern(b, 40, 30);
  Resample(b, 50, 20, true, false, rfLanczos3);  // wider but lower
  EXPECT_EQ(b.Width(), 40);
  EXPECT_EQ(b.Height(), 30);
  Resample(b, 20, 30, true, false, rfLanczos3);  // height unchanged
  EXPECT_EQ(b.Width(), 40);
  // Both sides are smaller at last. The bitmap is still 40 x 30 here, as the two refused calls
  // must leave it untouched.
  Resample(b, 20, 15, true, false, rfLanczos3);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 15);
}

TEST(ResampleBitmap, ByFactorRoundsHalfToEven) {
  TPxBitmap b;
  MakePattern(b, 15, 15);
  ResampleByFactor(b, rfFastLinear, 0.1);  // 1.5 -> 2
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 2);
  TPxBitmap c;
  // 25 separates the rounding rules: 2.5 goes to 2 by half-to-even, where half-up would give 3.
  // The earlier 1.5 gives 2 under both.
  MakePattern(c, 25, 5);
  ResampleByFactor(c, rfLanczos3, 0.1);  // 2.5 -> 2, 0.5 -> 0 keeps the height
  EXPECT_EQ(c.Width(), 2);
  EXPECT_EQ(c.Height(), 5);
  // Both products are 0, and a side of 0 means keep the present one, so the bitmap stays as it is.
  ResampleByFactor(c, rfLanczos3, 0.0);
  EXPECT_EQ(c.Width(), 2);
}

// --- exact values of the kernel algorithm (expected values worked out from
// the weights round(k x 256), mirrored edges and truncating division)

const Rows kTwoByTwo = {{Rgb(255, 0, 0), Rgb(0, 0, 0)}, {Rgb(0, 0, 255), Rgb(255, 255, 255)}};
// No two rows, columns or channels are alike, so swapped axes or channels cannot produce the
// expected numbers.
const Rows kThreeByThree = {
    {Rgb(10, 20, 30), Rgb(200, 100, 50), Rgb(0, 255, 128)},
    {Rgb(90, 90, 90), Rgb(255, 255, 255), Rgb(0, 0, 0)},
    {Rgb(30, 60, 90), Rgb(120, 10, 240), Rgb(250, 5, 60)},
};

TEST(ResampleKernel, Lanczos3TwoByTwoToFourByFourClampsOvershoot) {
  TPxBitmap src, dst;
  MakeColour(src, kTwoByTwo);
  ResampleInto(src, dst, 4, 4, rfLanczos3);
  ASSERT_EQ(dst.PixelFormat(), px24RGB);
  const Rows expected = {
      {Rgb(255, 0, 0), Rgb(210, 0, 0), Rgb(105, 0, 0), Rgb(0, 0, 0)},
      {Rgb(210, 0, 44), Rgb(181, 7, 44), Rgb(112, 25, 44), Rgb(44, 44, 44)},
      {Rgb(105, 0, 149), Rgb(112, 25, 149), Rgb(130, 87, 149), Rgb(149, 149, 149)},
      {Rgb(0, 0, 255), Rgb(44, 44, 255), Rgb(149, 149, 255), Rgb(255, 255, 255)},
  };
  EXPECT_EQ(ColoursOf(dst), expected);
}

TEST(ResampleKernel, ThreeByThreeToTwoByTwo) {
  struct Case {
    TResampleFilter filter;
    Rows expected;
  };
  // The filters differ most visibly in the green of the last pixel: 2 with Lanczos3, 20 with the
  // triangle and 44 with the bell, which blurs more.
  const Case cases[] = {
      {rfLanczos3, {{Rgb(182, 137, 113), Rgb(27, 153, 79)}, {Rgb(86, 75, 197), Rgb(199, 2, 89)}}},
      {rfTriangle, {{Rgb(138, 116, 106), Rgb(56, 139, 85)}, {Rgb(99, 69, 166), Rgb(178, 20, 94)}}},
      {rfBell, {{Rgb(131, 117, 120), Rgb(90, 115, 93)}, {Rgb(120, 73, 154), Rgb(152, 44, 106)}}},
  };
  for (const Case& c : cases) {
    TPxBitmap src, dst;
    MakeColour(src, kThreeByThree);
    ResampleInto(src, dst, 2, 2, c.filter);
    EXPECT_EQ(ColoursOf(dst), c.expected) << "filter " << int(c.filter);
  }
}

TEST(ResampleKernel, MitchellEnlargesWithItsOwnWeights) {
  TPxBitmap src, dst;
  MakeColour(src, kTwoByTwo);
  ResampleInto(src, dst, 4, 4, rfMitchell);
  // Unlike Lanczos3, this filter does not return the source pixels at the corners: the top left
  // one is (205, 2, 27) and not pure red, because neighbours are mixed in even there.
  const Rows expected = {
      {Rgb(205, 2, 27), Rgb(169, 7, 27), Rgb(95, 18, 27), Rgb(37, 26, 27)},
      {Rgb(169, 7, 73), Rgb(149, 21, 73), Rgb(110, 48, 73), Rgb(78, 69, 73)},
      {Rgb(95, 17, 167), Rgb(110, 47, 167), Rgb(139, 109, 167), Rgb(162, 158, 167)},
      {Rgb(37, 25, 241), Rgb(78, 69, 241), Rgb(162, 157, 241), Rgb(228, 227, 241)},
  };
  EXPECT_EQ(ColoursOf(dst), expected);
}

TEST(ResampleKernel, GreyStaysGreyOnOneChannel) {
  TPxBitmap src, dst;
  MakeGrey(src, {{0, 255}, {128, 64}});
  ResampleInto(src, dst, 3, 3, rfLanczos3);
  ASSERT_EQ(dst.PixelFormat(), px8g);
  // The corners keep 0, 255, 128 and 64; the values between them are blends on the single grey
  // channel.
  const std::vector<std::vector<int>> expected = {{0, 92, 255}, {46, 96, 185}, {128, 104, 64}};
  EXPECT_EQ(GreysOf(dst), expected);
}

TEST(ResampleKernel, OneBitSourceMixesBlackAndWhiteIntoColour) {
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(3, 2, px1g));
  src.Scanline(0)[0] = 0b10100000;  // white black white
  src.Scanline(1)[0] = 0b00100000;  // black black white
  ResampleInto(src, dst, 5, 3, rfTriangle);
  ASSERT_EQ(dst.PixelFormat(), px24RGB);
  // Truncation happens once per direction. Halfway between white and black is 128 x 255 / 256 =
  // 127.5, cut to 127; halving that again in the middle row gives 63.5, cut to 63.
  const Rows expected = {
      {Grey(255), Grey(127), Grey(0), Grey(127), Grey(255)},
      {Grey(127), Grey(63), Grey(0), Grey(127), Grey(255)},
      {Grey(0), Grey(0), Grey(0), Grey(127), Grey(255)},
  };
  EXPECT_EQ(ColoursOf(dst), expected);
}

TEST(ResampleKernel, PaletteSourceGivesColour) {
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(4, 4, px8p));
  src.SetPaletteEntry(0, Rgb(10, 20, 30));
  src.SetPaletteEntry(1, Rgb(200, 100, 0));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) src.Scanline(y)[x] = static_cast<uint8_t>((x + y) & 1);
  // Indices cannot be averaged, as the number between two of them names an unrelated entry. The
  // blend is made from the colours, and the result has to leave the palette format.
  ResampleInto(src, dst, 2, 2, rfLanczos3);
  EXPECT_EQ(dst.PixelFormat(), px24RGB);
  EXPECT_EQ(dst.Width(), 2);
}

TEST(ResampleKernel, ExtremeReductionKeepsTheColour) {
  // At 1:1000 every weight of 256 x k x scale rounds to 0; the result must
  // still be the image's colour, not black.
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(3000, 4, 0x00406080));
  ResampleInto(src, dst, 3, 2, rfLanczos3);
  // The fill value carries red in its low byte, so 0x00406080 reads back as red 0x80, green 0x60
  // and blue 0x40.
  for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dst.Pixel(x, 1), Rgb(0x80, 0x60, 0x40)) << x;
}

TEST(ResampleKernel, SingleThreadAndThreadsGiveIdenticalBytes) {
  TPxBitmap src;
  MakePattern(src, 400, 300);  // 120,000 pixels: above the threading threshold
  TPxGlobalSettings& g = PxGlobalSettings();
  const int32_t saved = g.MaxThreads;
  TPxBitmap one, many;
  g.MaxThreads = 1;
  ResampleInto(src, one, 173, 211, rfLanczos3);
  g.MaxThreads = 4;
  ResampleInto(src, many, 173, 211, rfLanczos3);
  // Restored before the comparison, so that the setting does not leak into later tests whatever
  // the outcome.
  g.MaxThreads = saved;
  EXPECT_TRUE(SamePixels(one, many));

  // Thread counts beyond this machine's processors, with bands that do not
  // divide the 300 rows evenly.
  const auto columns = proc_detail::BuildKernelContributors(400, 173, *ResampleKernel(rfLanczos3));
  const auto rows = proc_detail::BuildKernelContributors(300, 211, *ResampleKernel(rfLanczos3));
  for (int threads : {3, 7}) {
    TPxBitmap banded;
    ASSERT_TRUE(banded.Allocate(173, 211, px24RGB));
    // The template arguments have to match the bitmaps: 8-bit samples, three per pixel, as in
    // px24RGB. The target is allocated beforehand with the sizes the tables were built for.
    proc_detail::KernelResample<uint8_t, 3>(src, banded, columns, rows, threads, nullptr);
    EXPECT_TRUE(SamePixels(one, banded)) << threads << " threads";
  }
}

// --- fast linear

TEST(ResampleFastLinear, ExactValues) {
  struct Case {
    Rows source;
    int32_t w, h;
    Rows expected;
  };
  // Red is 17x + 40y, green 255 - 30x and blue 20xy, which makes averages easy to verify. Columns
  // and rows 0 to 2 average to x = y = 1, hence (57, 225, 20); column 2 alone with rows 0 to 2
  // gives (74, 195, 40).
  const Rows four = {
      {Rgb(0, 255, 0), Rgb(17, 225, 0), Rgb(34, 195, 0), Rgb(51, 165, 0)},
      {Rgb(40, 255, 0), Rgb(57, 225, 20), Rgb(74, 195, 40), Rgb(91, 165, 60)},
      {Rgb(80, 255, 0), Rgb(97, 225, 40), Rgb(114, 195, 80), Rgb(131, 165, 120)},
      {Rgb(120, 255, 0), Rgb(137, 225, 60), Rgb(154, 195, 120), Rgb(171, 165, 180)},
  };
  // Halves are rounded up here, 127.5 to 128, whereas the kernel filters cut them to 127.
  const Case cases[] = {
      {kTwoByTwo,
       4,
       4,
       {{Rgb(255, 0, 0), Rgb(128, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 0)},
        {Rgb(128, 0, 128), Rgb(128, 64, 128), Rgb(128, 128, 128), Rgb(128, 128, 128)},
        {Rgb(0, 0, 255), Rgb(128, 128, 255), Rgb(255, 255, 255), Rgb(255, 255, 255)},
        {Rgb(0, 0, 255), Rgb(128, 128, 255), Rgb(255, 255, 255), Rgb(255, 255, 255)}}},
      {kThreeByThree,
       2,
       2,
       {{Rgb(106, 88, 104), Rgb(83, 86, 62)}, {Rgb(133, 25, 130), Rgb(250, 5, 60)}}},
      // The second column averages only column 2: ranges [0, 2] and [2, 2].
      {four, 2, 2, {{Rgb(57, 225, 20), Rgb(74, 195, 40)}, {Rgb(97, 225, 40), Rgb(114, 195, 80)}}},
  };
  for (const Case& c : cases) {
    TPxBitmap src, dst;
    MakeColour(src, c.source);
    ResampleInto(src, dst, c.w, c.h, rfFastLinear);
    EXPECT_EQ(ColoursOf(dst), c.expected) << c.w << "x" << c.h;
  }
}

TEST(ResampleFastLinear, GreyAndAlphaUseOneChannel) {
  TPxBitmap src, dst;
  MakeGrey(src, {{0, 255}, {128, 64}});
  ResampleInto(src, dst, 3, 3, rfFastLinear);
  ASSERT_EQ(dst.PixelFormat(), px8g);
  // Down the first column the middle value is a blend, 128 x 2 / 3 = 85; across the first row
  // there is none, and 0 is followed directly by 255.
  const std::vector<std::vector<int>> expected = {{0, 255, 255}, {85, 128, 128}, {128, 64, 64}};
  EXPECT_EQ(GreysOf(dst), expected);
}

// --- other filters and special sources

TEST(ResampleSpecial, OneByOneFillsWithItsColour) {
  // One filter from each family, since a single pixel offers no neighbours to weigh and must give
  // a flat image whichever routine would normally run.
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfWICLinear, rfTriangle}) {
    TPxBitmap src, dst;
    MakeColour(src, {{Rgb(12, 34, 56)}});
    ResampleInto(src, dst, 10, 10, f);
    ASSERT_EQ(dst.Width(), 10);
    ASSERT_EQ(dst.Height(), 10);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(dst.Pixel(x, y), Rgb(12, 34, 56)) << int(f);
  }
}

TEST(ResampleSpecial, NoneCopiesNearestPixelsInTheSourceFormat) {
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(3, 1, px1g));
  src.Scanline(0)[0] = 0b01000000;  // black white black
  ResampleInto(src, dst, 7, 2, rfNone);
  ASSERT_EQ(dst.PixelFormat(), px1g);
  // Columns trunc(x * 3 / 7): 0 0 0 1 1 2 2.
  EXPECT_EQ(dst.Scanline(0)[0], 0b00011000);
  // Row trunc(1 x 1 / 2) = 0 is the only source row, so both rows match. The whole byte is
  // compared, which also requires the eighth, unused bit to be 0.
  EXPECT_EQ(dst.Scanline(1)[0], 0b00011000);
}

TEST(ResampleSpecial, ProjectionKeepsThinLines) {
  // A one-pixel black line on white survives a 1:4 reduction with the
  // black-on-white projection; the white-on-black one drops it.
  TPxBitmap src;
  // The black column 5 falls into the right-hand block of four, columns 4 to 7, so only the second
  // target pixel can show it.
  MakeGrey(src, std::vector<std::vector<int>>(8, {255, 255, 255, 255, 255, 0, 255, 255}));
  TPxBitmap bw, wb;
  ResampleInto(src, bw, 2, 2, rfProjectBW);
  ResampleInto(src, wb, 2, 2, rfProjectWB);
  EXPECT_EQ(GreysOf(bw), (std::vector<std::vector<int>>{{255, 0}, {255, 0}}));
  EXPECT_EQ(GreysOf(wb), (std::vector<std::vector<int>>{{255, 255}, {255, 255}}));

  TPxBitmap bits, out;
  ASSERT_TRUE(bits.Allocate(8, 2, px1g));
  bits.Scanline(0)[0] = 0b11111011;
  bits.Scanline(1)[0] = 0b11111011;
  ResampleInto(bits, out, 2, 1, rfProjectBW);
  ASSERT_EQ(out.PixelFormat(), px1g);
  // The target is two pixels wide, so the mask keeps the top two bits and ignores the padding.
  EXPECT_EQ(out.Scanline(0)[0] & 0xC0, 0b10000000);
}

TEST(ResampleSpecial, DedicatedScalersKeepTheirFormats) {
  struct Case {
    TPxPixelFormat format;
    TResampleFilter filter;
    TPxPixelFormat expected;
  };
  const Case cases[] = {
      {px8g, rfBilinear, px8g},      {px24RGB, rfBicubic, px24RGB}, {px32RGB, rfBilinear, px32RGB},
      {px16g, rfBicubic, px16g},     {px8p, rfBilinear, px24RGB},   {pxCMYK, rfWICLinear, px24RGB},
      {px32RGB, rfWICFant, px32RGB}, {px16g, rfLanczos3, px16g},    {pxRGB48, rfLanczos3, px24RGB},
  };
  for (const Case& c : cases) {
    TPxBitmap src, dst;
    ASSERT_TRUE(src.Allocate(6, 5, c.format));
    // A palette image is filled with index 0, as its pixels are indices and not colours; the
    // others get a mid value.
    src.Fill(c.format == px8p ? 0.0 : static_cast<double>(0x00808080));
    // 6 x 5 to 3 x 9 shrinks one direction and enlarges the other in the same call.
    ResampleInto(src, dst, 3, 9, c.filter);
    EXPECT_EQ(dst.PixelFormat(), c.expected) << int(c.format) << " " << int(c.filter);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 9);
  }
}

TEST(ResampleSpecial, LinearScalersKeepFlatAreasFlat) {
  for (TResampleFilter f : {rfBilinear, rfBicubic, rfWICLinear, rfWICCubic}) {
    TPxBitmap src, dst;
    // If the weights of a filter did not add up to one, a flat area would change its colour, in
    // the shrunk direction or in the enlarged one.
    ASSERT_TRUE(src.Allocate(37, 23, 0x00336699));
    ResampleInto(src, dst, 11, 61, f);
    for (int32_t y = 0; y < dst.Height(); y += 7)
      for (int32_t x = 0; x < dst.Width(); x += 3)
        ASSERT_EQ(dst.Pixel(x, y), Rgb(0x99, 0x66, 0x33)) << int(f);
  }
}

TEST(ResampleSpecial, PlatformScalerCopesWithVeryWideImagesAndAlpha) {
  // Wider than 65536: the conversion run's case for the platform filters.
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(70000, 3, 0x00204060));
  TPxBitmap* a = src.AlphaChannel();
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 70000; ++x) a->Scanline(y)[x] = x < 35000 ? 0 : 255;
  // The alpha rows were written directly, so the test itself marks the channel as not fully
  // opaque; the result must carry the same mark.
  a->Full = false;
  ResampleInto(src, dst, 100, 1, rfWICLinear);
  ASSERT_EQ(dst.Width(), 100);
  EXPECT_EQ(dst.Pixel(0, 0), Rgb(0x60, 0x40, 0x20));
  EXPECT_EQ(dst.Pixel(99, 0), Rgb(0x60, 0x40, 0x20));
  ASSERT_TRUE(dst.HasAlphaChannel());
  // Each target column covers 700 source columns and the alpha edge at 35000 falls at column 50,
  // so columns 10 and 90 lie well clear of any blending.
  EXPECT_EQ(dst.Alpha(10, 0), 0);
  EXPECT_EQ(dst.Alpha(90, 0), 255);
  EXPECT_FALSE(dst.AlphaChannelIfAny()->Full);
}

TEST(ResampleSpecial, FileStoredSourceGivesTheSameBytes) {
  TPxBitmap memory;
  MakePattern(memory, 300, 250);
  TPxBitmap file;
  // Has to precede AssignImage, because the limit takes effect when the pixels are allocated.
  file.SetMinFileSize(1);  // every allocation goes to a temporary file
  file.AssignImage(memory);
  ASSERT_TRUE(file.IsFileStored());
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfWICLinear}) {
    TPxBitmap a, b;
    ResampleInto(memory, a, 123, 321, f);
    ResampleInto(file, b, 123, 321, f);
    EXPECT_TRUE(SamePixels(a, b)) << int(f);
  }
}

TEST(ResampleSpecial, SixteenBitGreyKeepsItsRange) {
  TPxBitmap src, dst;
  ASSERT_TRUE(src.Allocate(4, 4, px16g));
  src.Fill(60000.0);
  ResampleInto(src, dst, 7, 3, rfLanczos3);
  ASSERT_EQ(dst.PixelFormat(), px16g);
  const uint8_t* row = dst.Scanline(1);
  // Pixel 3 occupies bytes 6 and 7, low byte first. 60000 does not fit in 8 bits, so a detour
  // through 8-bit grey would lose its low part.
  EXPECT_EQ(row[6] | (row[7] << 8), 60000);
}

// --- alpha channel

TEST(ResampleAlpha, ResampledAlongWithTheSameFilter) {
  TPxBitmap src, dst;
  MakeColour(src, kTwoByTwo);
  TPxBitmap* a = src.AlphaChannel();
  a->Scanline(0)[0] = 0;
  a->Scanline(0)[1] = 255;
  a->Scanline(1)[0] = 128;
  a->Scanline(1)[1] = 64;
  a->Full = false;
  ResampleInto(src, dst, 3, 3, rfLanczos3);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_FALSE(dst.AlphaChannelIfAny()->Full);
  // The same numbers as the grey image {0, 255}, {128, 64}.
  const std::vector<std::vector<int>> expected = {{0, 92, 255}, {46, 96, 185}, {128, 104, 64}};
  EXPECT_EQ(GreysOf(*dst.AlphaChannelIfAny()), expected);

  TPxBitmap fast;
  ResampleInto(src, fast, 3, 3, rfFastLinear);
  const std::vector<std::vector<int>> expectedFast = {{0, 255, 255}, {85, 128, 128}, {128, 64, 64}};
  EXPECT_EQ(GreysOf(*fast.AlphaChannelIfAny()), expectedFast);

  TPxBitmap nearest;
  ResampleInto(src, nearest, 4, 4, rfNone);
  // Row 3 reads source row trunc(3 x 2 / 4) = 1, which holds 128 and 64, and each value is
  // repeated twice.
  EXPECT_EQ(GreysOf(*nearest.AlphaChannelIfAny())[3], (std::vector<int>{128, 128, 64, 64}));
}

TEST(ResampleAlpha, InPlaceResampleMovesAlphaAndDropsNone) {
  TPxBitmap b;
  MakePattern(b, 20, 10);
  b.FillAlpha(200);
  b.SetRowAlignment(8);
  Resample(b, 10, 5, false, false, rfLanczos3);
  EXPECT_EQ(b.RowAlignment(), 8);
  // 10 pixels x 3 bytes = 30 with rows aligned to 8 bits; an alignment of 32 bits would pad them
  // to 32.
  EXPECT_EQ(b.RowLen(), 30);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelIfAny()->Width(), 10);
  EXPECT_EQ(b.Alpha(4, 4), 200);
}

// --- through the processor

TEST(ImageProcResample, FourThousandByThreeThousandToHeight800) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(4000, 3000, 0x00102030));
  TImageProc proc(&b);
  proc.UndoLimit = 0;
  int lastPercent = -1;
  // Each report overwrites the last, so the final check says only that progress ends at 100, not
  // which steps came before.
  proc.OnProgress = [&](TImageProc&, int percent) { lastPercent = percent; };
  proc.Resample(-1, 800, false, rfLanczos3);
  EXPECT_EQ(b.Width(), 1066);
  EXPECT_EQ(b.Height(), 800);
  EXPECT_EQ(b.Pixel(500, 400), Rgb(0x30, 0x20, 0x10));
  EXPECT_EQ(lastPercent, 100);
}

TEST(ImageProcResample, UnchangedSizeDoesNothing) {
  TPxBitmap b;
  MakePattern(b, 40, 30);
  TImageProc proc(&b);
  bool finished = false;
  proc.OnFinishWork = [&](TImageProc&) { finished = true; };
  proc.Resample(40, 30, false, rfLanczos3);
  // Two sides of -1 yield no target size, so like the unchanged size above this must neither
  // signal a finish nor leave an undo step.
  proc.Resample(-1, -1, false, rfLanczos3);
  EXPECT_FALSE(finished);
  EXPECT_EQ(proc.UndoCount(), 0);
  // Height 0 keeps the present 30 rows, but the width changes, so this call does real work.
  proc.Resample(20, 0, false, rfLanczos3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 30);
}

}  // namespace
}  // namespace ardenvale
