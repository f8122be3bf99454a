// The grey mapping with values worked out by hand: the window's ends and
// their rounding (halves to even), samples through the window, the window
// settled from the file, the settings or the pixels, and whole images under
// each DICOM_Range.

#include <gtest/gtest.h>

#include "formats/dicom/dicom.h"
#include "formats/dicom/dicom_internal.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

using namespace dicom;

TEST(DicomGrey, WindowEndsRoundHalvesToEven) {
  const struct {
    double c, w;
    int64_t low, high;
  } cases[] = {
      {40, 400, -160, 239},   // 40 - 0.5 -+ 199.5
      {128, 51, 102, 152},    // 102.5 and 152.5 both go to the even neighbour
      {2048, 4096, 0, 4095},  // 2047.5 -+ 2047.5
      {3, 4, 1, 4},           // 2.5 -+ 1.5
      {10.5, 2, 10, 10},      // 9.5 and 10.5: one value
      {0.5, 1, 0, 0},
  };
  for (const auto& c : cases) {
    int64_t low = 0, high = 0;
    WindowBounds({c.c, c.w}, low, high);
    EXPECT_EQ(low, c.low) << c.c << "/" << c.w;
    EXPECT_EQ(high, c.high) << c.c << "/" << c.w;
  }
}

// The result is (x - low) / (high - low) x max, with samples outside the window held at its ends.
// When both ends are equal the output is 0, even for a sample above them, as 11 in 10..10 shows.
TEST(DicomGrey, SamplesThroughTheWindow) {
  const struct {
    double x;
    int64_t low, high;
    uint32_t max, out;
  } cases[] = {
      {-160, -160, 239, 255, 0},     {239, -160, 239, 255, 255},
      {-1000, -160, 239, 255, 0},     // below the window
      {5000, -160, 239, 255, 255},    // above it
      {39.5, -160, 239, 255, 128},    // 199.5 / 399 x 255 = 127.5 -> 128
      {1, 0, 510, 255, 0},            // 0.5 -> 0
      {3, 0, 510, 255, 2},            // 1.5 -> 2
      {2048, 0, 4095, 65535, 32776},  // 32775.50...
      {2047, 0, 4095, 65535, 32759},  // 32759.498
      {10, 10, 10, 255, 0},           // one value: the divisor is 2
      {11, 10, 10, 65535, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowSample(c.x, c.low, c.high, c.max), c.out)
        << c.x << " in " << c.low << ".." << c.high;
}

TEST(DicomGrey, StoredValuesAreMaskedAndSignExtended) {
  // The value is cut to Bits Stored and then signed by its top remaining bit: 0x0FFF is 4095, and
  // 4095 - 4096 = -1. Higher bits of the word therefore do not matter in either case.
  EXPECT_EQ(StoredValue(0x0FFF, 12, true), -1);
  EXPECT_EQ(StoredValue(0x0800, 12, true), -2048);
  EXPECT_EQ(StoredValue(0x07FF, 12, true), 2047);
  EXPECT_EQ(StoredValue(0xF800, 12, true), -2048);  // already sign-extended in the word
  EXPECT_EQ(StoredValue(0xFFFF, 12, false), 4095);  // bits above Bits Stored ignored
  EXPECT_EQ(StoredValue(0x80, 8, true), -128);
  EXPECT_EQ(StoredValue(0xFFFF, 16, false), 65535);
}

TEST(DicomGrey, WindowIsSettledByTheRules) {
  // Slope and intercept keep their defaults here, so the cases built with this alone work on
  // unscaled values.
  auto settings = [](double c, double w, int autoWindow) {
    TGreySettings s;
    s.BitsStored = 12;
    s.Center = c;
    s.Width = w;
    s.AutoWindow = autoWindow;
    return s;
  };
  // A separate marker for "no window given" is needed because 0 is a valid centre. A width of 0,
  // however, also counts as no window.
  const double unset = kUnsetWindow;
  struct TCase {
    const char* name;
    TGreySettings s;
    // min and max are the smallest and largest stored samples, before slope and intercept are
    // applied.
    int32_t min, max;
    double c, w;
  };
  // From the pixels, the width is max - min + 1 and the centre min + width / 2: 10..20 gives 11
  // and 10 + 5.5 = 15.5. The full range of 12 bits gives the width 4095 without the extra 1, and
  // half of it as the centre.
  std::vector<TCase> cases = {
      {"file window kept", settings(40, 400, 2), 0, 10, 40, 400},
      {"width 0 means none", settings(40, 0, 2), 10, 20, 15.5, 11},
      {"both 0", settings(0, 0, 2), 10, 20, 15.5, 11},
      {"unset: from the pixels", settings(unset, unset, 2), 10, 20, 15.5, 11},
      {"unset: full range of Bits Stored", settings(unset, unset, 1), 10, 20, 2047.5, 4095},
      {"unset: no smallest/largest, from the pixels", settings(unset, unset, 0), 10, 20, 15.5, 11},
  };
  // With both bounds given, the width is their plain difference, 300 - 100 = 200, and the centre
  // their middle. The pixel range 0..10 is ignored.
  TGreySettings bounds = settings(unset, unset, 0);
  bounds.Smallest = 100;
  bounds.Largest = 300;
  cases.push_back({"unset: smallest and largest", bounds, 0, 10, 200, 200});
  // The extremes are rescaled first: 0..100 becomes -1024..-824, so the width is 201 and the
  // centre -1024 + 100.5.
  TGreySettings rescaled = settings(unset, unset, 2);
  rescaled.Slope = 2;
  rescaled.Intercept = -1024;
  cases.push_back({"rescaled pixels", rescaled, 0, 100, -923.5, 201});
  // A negative slope swaps the extremes: 0..10 becomes -10..0. They must be put in order again
  // before the width is taken, or it would come out negative.
  TGreySettings inverted = settings(unset, unset, 2);
  inverted.Slope = -1;
  cases.push_back({"negative slope", inverted, 0, 10, -4.5, 11});
  for (const TCase& c : cases) {
    const TWindow w = SettleWindow(c.s, c.min, c.max);
    // Exact comparison works because these results are whole numbers or halves, which a double
    // holds exactly.
    EXPECT_EQ(w.Center, c.c) << c.name;
    EXPECT_EQ(w.Width, c.w) << c.name;
  }
}

// A 3 x 1 px16g image holding Values.
void Image16(TPxBitmap& b, std::initializer_list<uint16_t> values) {
  // ASSERT_TRUE requires a function returning void, and a failure leaves only this helper; the
  // calling test goes on.
  ASSERT_TRUE(b.Allocate(static_cast<int32_t>(values.size()), 1, px16g));
  int32_t x = 0;
  for (uint16_t v : values) {
    // px16g samples are stored low byte first.
    b.Scanline(0)[2 * x] = static_cast<uint8_t>(v);
    b.Scanline(0)[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    ++x;
  }
}

std::vector<uint32_t> Row(const TPxBitmap& b) {
  std::vector<uint32_t> v;
  for (int32_t x = 0; x < b.Width(); ++x) v.push_back(GreyAt(b, x, 0));
  return v;
}

TEST(DicomGrey, WholeImagesUnderEachRange) {
  struct TCase {
    const char* name;
    TPxPixelFormat format;
    std::vector<uint16_t> in;
    TGreySettings s;
    std::vector<uint32_t> out;
  };
  TGreySettings base;
  base.BitsStored = 12;
  std::vector<TCase> cases;
  // Without a window the stored range spreads over the whole output.
  cases.push_back({"window from the pixels", px16g, {100, 200, 300}, base, {0, 32768, 65535}});
  // The inversion comes after the rounding: 200 maps to 32767.5, rounds to 32768, and 65535 -
  // 32768 leaves 32767.
  TGreySettings mono1 = base;
  mono1.Monochrome1 = true;
  cases.push_back({"MONOCHROME1", px16g, {100, 200, 300}, mono1, {65535, 32767, 0}});
  TGreySettings window = base;
  window.Center = 40;
  window.Width = 400;
  window.Intercept = -1024;
  // 1100 - 1024 = 76: (76 + 160) / 399 x 65535 = 38762.56
  cases.push_back({"file window with rescale", px16g, {0, 1100, 4095}, window, {0, 38763, 65535}});
  TGreySettings narrow = base;
  narrow.BitsStored = 8;
  narrow.Center = 128;
  narrow.Width = 51;
  // 102..152: 127 -> 25 / 50 x 255 = 127.5 -> 128
  cases.push_back({"8-bit narrow window", px8g, {100, 127, 200}, narrow, {0, 128, 255}});
  // In this range the samples are not spread over the output; they keep their values.
  TGreySettings black = base;
  black.Range = pxdrSetBlackWhite;
  cases.push_back({"black and white, unsigned", px16g, {100, 200, 4095}, black, {100, 200, 4095}});
  // Signed samples are moved up by half the 12-bit range to fit an unsigned pixel: 0x0FFB is -5
  // and becomes 2043.
  TGreySettings signedBlack = black;
  signedBlack.Signed = true;
  // -5, 0, 5 offset by 2048
  cases.push_back(
      {"black and white, signed", px16g, {0x0FFB, 0, 5}, signedBlack, {2043, 2048, 2053}});
  TGreySettings sloped = black;
  sloped.Slope = 2.5;
  cases.push_back(
      {"black and white, slope", px16g, {1, 3, 4}, sloped, {2, 8, 10}});  // 2.5, 7.5, 10
  // Inversion here is against the 12-bit maximum and not 65535: 4095 - 100 = 3995.
  TGreySettings blackMono1 = black;
  blackMono1.Monochrome1 = true;
  cases.push_back(
      {"black and white, MONOCHROME1", px16g, {0, 100, 4095}, blackMono1, {4095, 3995, 0}});
  // Range 2 ignores MONOCHROME1 and only masks the bits above Bits Stored, so 0xF00A becomes 10.
  TGreySettings asStored = base;
  asStored.Range = 2;
  asStored.Monochrome1 = true;
  cases.push_back({"as stored", px16g, {0xF00A, 7, 4095}, asStored, {10, 7, 4095}});
  // In an 8-bit image, 6-bit samples are shifted up by 2 bits, so 63 becomes 252. The 12-bit
  // samples above stay unshifted in their 16-bit pixels.
  TGreySettings narrowStored = asStored;
  narrowStored.BitsStored = 6;
  cases.push_back({"as stored, 6 of 8 bits", px8g, {0, 1, 63}, narrowStored, {0, 4, 252}});
  for (const TCase& c : cases) {
    TPxBitmap b;
    if (c.format == px16g) {
      // Image16 takes an initializer list, so the values are spelled out and each case must have
      // three.
      Image16(b, {c.in[0], c.in[1], c.in[2]});
    } else {
      ASSERT_TRUE(b.Allocate(3, 1, px8g));
      for (int x = 0; x < 3; ++x)
        b.Scanline(0)[x] = static_cast<uint8_t>(c.in[static_cast<size_t>(x)]);
    }
    TIOParams params;
    // MapGrey rewrites the bitmap in place, which is why every case starts with a fresh one.
    MapGrey(b, c.s, params);
    EXPECT_EQ(Row(b), c.out) << c.name;
  }
}

TEST(DicomGrey, BlackAndWhiteRangeGivesTheDisplayRange) {
  TGreySettings s;
  s.BitsStored = 12;
  s.Range = pxdrSetBlackWhite;
  s.Intercept = -1024;
  TPxBitmap b;
  Image16(b, {100, 200, 300});
  TIOParams params;
  MapGrey(b, s, params);
  // Window from the pixels in modality values: low -924, width 201, centre
  // -823.5; moved by 1024 to 200.5, reaching round(100.5) = 100 each way.
  EXPECT_EQ(params.DICOM_WindowCenterOffset, 1024);
  // The window is reported as a display range around the moved centre: 200.5 - 100 and 200.5 +
  // 100. The samples stay at 100, 200 and 300, since the offset cancels the intercept.
  EXPECT_EQ(b.DisplayRangeLow, 100.5);
  EXPECT_EQ(b.DisplayRangeHigh, 300.5);
  EXPECT_EQ(Row(b), (std::vector<uint32_t>{100, 200, 300}));

  s.Signed = true;
  s.Intercept = 0;
  // A centre of 0 with a real width is a valid window. Moved by 2048 and reaching 50 each way, it
  // gives 1998 and 2098.
  s.Center = 0;
  s.Width = 100;
  Image16(b, {0x0FFB, 0, 5});
  MapGrey(b, s, params);
  EXPECT_EQ(params.DICOM_WindowCenterOffset, 2048);
  EXPECT_EQ(b.DisplayRangeLow, 1998);
  EXPECT_EQ(b.DisplayRangeHigh, 2098);
}

TEST(DicomGrey, DecimalsAndIntegersOfTextValues) {
  // Only the first of several backslash-separated values counts, so "\40" fails on its empty first
  // value. A comma is accepted as the decimal point, and "nan" is refused although C parsers read
  // it.
  const struct {
    const char* text;
    bool ok;
    double value;
  } decimals[] = {{"40\\60", true, 40}, {"1,5", true, 1.5},  {"1.5", true, 1.5},
                  {" 2.5 ", true, 2.5}, {"+3", true, 3},     {"-1024", true, -1024},
                  {"1e2", true, 100},   {"abc", false, 0},   {"", false, 0},
                  {"nan", false, 0},    {"1.5.2", false, 0}, {"\\40", false, 0}};
  for (const auto& d : decimals) {
    // The start value -7 is not an expected result, so a parser that reports success without
    // writing v is caught.
    double v = -7;
    EXPECT_EQ(ParseDecimal(d.text, v), d.ok) << d.text;
    if (d.ok) {
      EXPECT_EQ(v, d.value) << d.text;
    }
  }
  // A fraction is refused and not truncated, and 2147483648 is one more than int32_t can hold.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } integers[] = {{"3", true, 3},  {" 12 ", true, 12}, {"+4", true, 4},          {"1.5", false, 0},
                  {"x", false, 0}, {"", false, 0},     {"2147483648", false, 0}, {"-2", true, -2}};
  for (const auto& i : integers) {
    int32_t v = -7;
    EXPECT_EQ(ParseInteger(i.text, v), i.ok) << i.text;
    if (i.ok) {
      EXPECT_EQ(v, i.value) << i.text;
    }
  }
}

}  // namespace
}  // namespace ardenvale::test
