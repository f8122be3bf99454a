/*
 * Checks how TPxQuantizer picks a method for an image and a colour count, what palette it builds,
 * and how Map turns a colour into an index. Grey, paletted and empty sources have their own
 * methods; an image with no more colours than asked for keeps them exactly; the rest go to box
 * splitting or NeuQuant by the count and a global setting. That setting is process-wide, so tests
 * that write it hold a TQuantizerSettingsGuard and write it before building the quantiser. Pinned
 * palettes fix the order of entries as well as their colours, because Map returns positions in
 * that palette.
 */
#include "imaging/proc/quantizer.h"

#include <gtest/gtest.h>

#include <set>

#include "imaging/core/global_settings.h"
#include "quant_fixtures.h"

namespace ardenvale {
namespace {

using testing::MakeCheckerboardGradient;
using testing::MakeRGB24;
using testing::MakeWobbleGradient;
using testing::TQuantizerSettingsGuard;

// Copies the first n entries into a vector for comparison. n must not exceed the palette size, as
// the end iterator is formed by plain addition.
std::vector<TRGB> Head(const TPxQuantizer& q, int n) {
  return {q.Palette().begin(), q.Palette().begin() + n};
}

TEST(QuantizerGreyRamp, GreyRGBImageGetsRampAndFloorMapping) {
  TPxBitmap grey;
  MakeRGB24(grey, 3, 1, {MakeRGB(100, 100, 100), MakeRGB(15, 15, 15), MakeRGB(255, 255, 255)});
  TPxQuantizer q(grey, 16);
  EXPECT_EQ(q.Method(), TQuantMethod::GreyRamp);
  EXPECT_TRUE(q.IsGray());
  ASSERT_EQ(q.Palette().size(), 16u);
  // With 16 levels the step is 256 / 16 = 16, so the ramp runs from 0 to 240 and does not reach
  // full white.
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<uint8_t>(16 * i);
    EXPECT_EQ(q.Palette()[static_cast<size_t>(i)], MakeRGB(v, v, v)) << i;
  }
  // trunc(red x N / 256): the level at or below the value, from red alone.
  EXPECT_EQ(q.Map(MakeRGB(100, 100, 100)), 6);
  // 15 x 16 / 256 = 0.94 falls to level 0 and 255 x 16 / 256 = 15.94 to level 15, so the brightest
  // value still lands inside the palette.
  EXPECT_EQ(q.Map(MakeRGB(15, 15, 15)), 0);
  EXPECT_EQ(q.Map(MakeRGB(255, 255, 255)), 15);
  // Not a grey: red gives 16 x 16 / 256 = 1, while green 200 would have given 12.
  EXPECT_EQ(q.Map(MakeRGB(16, 200, 0)), 1);
}

TEST(QuantizerGreyRamp, UnevenCountTruncatesEntries) {
  TPxBitmap grey;
  MakeRGB24(grey, 1, 1, {MakeRGB(7, 7, 7)});
  TPxQuantizer q(grey, 3);
  // 256 / 3 is 85.33 and twice that is 170.67; both entries lose their fraction.
  EXPECT_EQ(Head(q, 3),
            (std::vector<TRGB>{MakeRGB(0, 0, 0), MakeRGB(85, 85, 85), MakeRGB(170, 170, 170)}));
  // Entry 1 is exactly 85, yet 85 maps to entry 0. The entry was cut down from 85.33, so the first
  // value to reach level 1 is 86, at 86 x 3 / 256 = 1.008.
  EXPECT_EQ(q.Map(MakeRGB(85, 85, 85)), 0);  // 85 x 3 / 256 = 0.99
  EXPECT_EQ(q.Map(MakeRGB(86, 86, 86)), 1);
  EXPECT_EQ(q.Map(MakeRGB(255, 255, 255)), 2);
}

TEST(QuantizerGreyRamp, GreyFormatsGetRamp) {
  TPxBitmap g;
  ASSERT_TRUE(g.Allocate(4, 2, px8g));
  // The image holds only level 200, which is none of the four entries: the ramp follows the count,
  // not the pixels.
  g.Fill(200);
  TPxQuantizer q(g, 4);
  EXPECT_EQ(q.Method(), TQuantMethod::GreyRamp);
  EXPECT_EQ(Head(q, 4), (std::vector<TRGB>{MakeRGB(0, 0, 0), MakeRGB(64, 64, 64),
                                           MakeRGB(128, 128, 128), MakeRGB(192, 192, 192)}));
}

TEST(QuantizerPaletteCopy, KeepsFirstEntriesAndSearchesThem) {
  TPxBitmap p;
  ASSERT_TRUE(p.Allocate(2, 2, px8p));
  p.SetPaletteEntry(0, MakeRGB(10, 20, 30));
  p.SetPaletteEntry(1, MakeRGB(40, 50, 60));
  p.SetPaletteEntry(2, MakeRGB(10, 20, 30));  // duplicate: the first one wins
  p.SetPaletteEntry(3, MakeRGB(1, 2, 3));
  p.SetPaletteEntry(7, MakeRGB(9, 9, 9));  // beyond N
  TPxQuantizer q(p, 4);
  EXPECT_EQ(q.Method(), TQuantMethod::PaletteCopy);
  EXPECT_FALSE(q.IsGray());
  EXPECT_EQ(Head(q, 4), (std::vector<TRGB>{MakeRGB(10, 20, 30), MakeRGB(40, 50, 60),
                                           MakeRGB(10, 20, 30), MakeRGB(1, 2, 3)}));
  EXPECT_EQ(q.Map(MakeRGB(10, 20, 30)), 0);
  EXPECT_EQ(q.Map(MakeRGB(40, 50, 60)), 1);
  EXPECT_EQ(q.Map(MakeRGB(1, 2, 3)), 3);
  // Not among the first N entries: the last index searched.
  EXPECT_EQ(q.Map(MakeRGB(9, 9, 9)), 3);
}

TEST(QuantizerPaletteCopy, GreyPaletteIsReportedGrey) {
  TPxBitmap p;
  ASSERT_TRUE(p.Allocate(1, 1, px8p));
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    p.SetPaletteEntry(i, MakeRGB(v, v, v));
  }
  EXPECT_TRUE(TPxQuantizer(p, 16).IsGray());
  // Entry 200 lies outside the 16 entries asked for, so the changed answer shows that the grey
  // test looks further than the part that is kept.
  p.SetPaletteEntry(200, MakeRGB(1, 0, 0));
  EXPECT_FALSE(TPxQuantizer(p, 16).IsGray());
}

// Twelve pixels hold ten colours, as red and green 200 each occur twice, so 16 entries need no
// merging. In the last check (240, 5, 5) is 10 + 4 + 4 = 18 away from entry 6 but 50 away from
// entry 0.
TEST(QuantizerExact, KeepsDistinctColoursInOrderOfFirstAppearance) {
  // Ten colours, some repeated, on two rows.
  const std::vector<TRGB> c = {MakeRGB(200, 0, 0), MakeRGB(0, 200, 0), MakeRGB(200, 0, 0),
                               MakeRGB(0, 0, 200), MakeRGB(1, 2, 3),   MakeRGB(4, 5, 6),
                               MakeRGB(0, 200, 0), MakeRGB(7, 8, 9),   MakeRGB(250, 1, 1),
                               MakeRGB(1, 250, 1), MakeRGB(1, 1, 250), MakeRGB(9, 9, 10)};
  TPxBitmap img;
  // The list must hold width x height colours, here 6 x 2 = 12, since MakeRGB24 indexes it by y *
  // width + x.
  MakeRGB24(img, 6, 2, c);
  TPxQuantizer q(img, 16);
  EXPECT_EQ(q.Method(), TQuantMethod::ExactPalette);
  EXPECT_FALSE(q.IsGray());
  EXPECT_EQ(q.UsedCount(), 10);
  const std::vector<TRGB> expected = {MakeRGB(200, 0, 0), MakeRGB(0, 200, 0), MakeRGB(0, 0, 200),
                                      MakeRGB(1, 2, 3),   MakeRGB(4, 5, 6),   MakeRGB(7, 8, 9),
                                      MakeRGB(250, 1, 1), MakeRGB(1, 250, 1), MakeRGB(1, 1, 250),
                                      MakeRGB(9, 9, 10)};
  EXPECT_EQ(Head(q, 10), expected);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(q.Palette()[static_cast<size_t>(i)], TRGB{});
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(q.Map(expected[i]), static_cast<int>(i));
  // A colour the image does not hold maps to its nearest entry.
  EXPECT_EQ(q.Map(MakeRGB(240, 5, 5)), 6);
}

TEST(QuantizerExact, PaletteSpanFilledAndOneByOneImage) {
  TPxBitmap one;
  MakeRGB24(one, 1, 1, {MakeRGB(12, 34, 56)});
  // Preset to a colour that is neither the pixel nor the default, so the check of out[1] proves
  // that the unused tail is written too and not left as it was.
  std::vector<TRGB> out(16, MakeRGB(1, 1, 1));
  TPxQuantizer q(one, 16, out);
  EXPECT_EQ(q.Method(), TQuantMethod::ExactPalette);
  EXPECT_EQ(q.UsedCount(), 1);
  EXPECT_EQ(out[0], MakeRGB(12, 34, 56));
  EXPECT_EQ(out[1], TRGB{});
  EXPECT_EQ(q.Map(MakeRGB(12, 34, 56)), 0);
}

TEST(QuantizerMethodChoice, ExactUpToNColoursThenBySetting) {
  TQuantizerSettingsGuard guard;
  TPxBitmap img;
  MakeCheckerboardGradient(img);  // 64 distinct colours
  struct Case {
    int count;
    int32_t setting;
    TQuantMethod method;
  };
  // 64 colours fit 64 entries exactly but not 63. From there -1 lets the count decide, 0 picks
  // NeuQuant, and 1 or an unlisted value such as 7 picks box splitting.
  for (const Case& c : {Case{64, -1, TQuantMethod::ExactPalette},
                        Case{63, -1, TQuantMethod::BoxSplit}, Case{63, 0, TQuantMethod::NeuQuant},
                        Case{16, 1, TQuantMethod::BoxSplit}, Case{16, 7, TQuantMethod::BoxSplit}}) {
    PxGlobalSettings().QuantizerMethod = c.setting;
    EXPECT_EQ(TPxQuantizer(img, c.count).Method(), c.method)
        << "count " << c.count << " setting " << c.setting;
  }
  TPxBitmap wide;
  // Red differs in every column and green in every row, so all 600 pixels have distinct colours
  // and no count up to 256 can be exact.
  MakeWobbleGradient(wide, 30, 20);  // more than 256 colours
  // Under -1 the change-over lies between 127 and 128 entries: NeuQuant from 128 up, box splitting
  // below. Setting 1 overrides this even at 256.
  for (const Case& c :
       {Case{256, -1, TQuantMethod::NeuQuant}, Case{128, -1, TQuantMethod::NeuQuant},
        Case{127, -1, TQuantMethod::BoxSplit}, Case{256, 1, TQuantMethod::BoxSplit}}) {
    PxGlobalSettings().QuantizerMethod = c.setting;
    EXPECT_EQ(TPxQuantizer(wide, c.count).Method(), c.method)
        << "count " << c.count << " setting " << c.setting;
  }
}

TEST(QuantizerBoxSplit, TwoColourSplitByHand) {
  // Black twice, red, blue; two boxes. Red and blue give equal errors, and
  // red is preferred: the cut is at red level 4 (score constant from the first
  // candidate on), so the first box holds black and blue.
  TPxBitmap img;
  MakeRGB24(img, 2, 2,
            {MakeRGB(0, 0, 0), MakeRGB(0, 0, 0), MakeRGB(255, 0, 0), MakeRGB(0, 0, 255)});
  TPxQuantizer q(img, 2);
  ASSERT_EQ(q.Method(), TQuantMethod::BoxSplit);
  // The second box holds red alone: 255 / 8 gives cell 31, and 31 x 8 = 248, so pure red comes
  // back slightly darker.
  EXPECT_EQ(q.UsedCount(), 2);
  // Box 0 mean blue 31/3 = 10.33 -> 10 x 8.
  EXPECT_EQ(Head(q, 2), (std::vector<TRGB>{MakeRGB(0, 0, 80), MakeRGB(248, 0, 0)}));
  EXPECT_EQ(q.Map(MakeRGB(0, 0, 0)), 0);
  EXPECT_EQ(q.Map(MakeRGB(0, 0, 255)), 0);
  EXPECT_EQ(q.Map(MakeRGB(255, 0, 0)), 1);
  EXPECT_EQ(q.Map(MakeRGB(39, 255, 255)), 0);  // red cell 4
  // The box decides, not the distance: (40, 0, 0) is 40 + 80 = 120 away from entry 0 and 208 from
  // entry 1, yet cell 40 / 8 = 5 lies past the cut at 4.
  EXPECT_EQ(q.Map(MakeRGB(40, 0, 0)), 1);      // red cell 5
}

TEST(QuantizerBoxSplit, PinnedPalettesAndLabels) {
  TPxBitmap img;
  MakeCheckerboardGradient(img);
  {
    TPxQuantizer q(img, 5);
    ASSERT_EQ(q.Method(), TQuantMethod::BoxSplit);
    // Every component is a multiple of 8, because box means are whole 5-bit cell levels scaled
    // back up.
    EXPECT_EQ(Head(q, 5),
              (std::vector<TRGB>{MakeRGB(64, 64, 40), MakeRGB(168, 128, 200), MakeRGB(216, 104, 64),
                                 MakeRGB(48, 216, 56), MakeRGB(152, 232, 208)}));
    const std::vector<int> firstRows = {0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2, 2};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q.Map(img.Pixel(i % 8, i / 8)), firstRows[i]) << i;
  }
  {
    TPxQuantizer q(img, 8);
    EXPECT_EQ(Head(q, 8),
              (std::vector<TRGB>{MakeRGB(32, 72, 32), MakeRGB(128, 128, 192), MakeRGB(216, 48, 56),
                                 MakeRGB(48, 216, 56), MakeRGB(152, 232, 208), MakeRGB(128, 48, 48),
                                 MakeRGB(224, 224, 80), MakeRGB(232, 120, 208)}));
    // Compared with five entries, columns 3 and 4 move from index 0 to 5 while columns 0 to 2 keep
    // 0: here the part split off took a new number and the rest kept its own.
    const std::vector<int> firstRows = {0, 0, 0, 5, 5, 2, 2, 2, 0, 0, 0, 5, 5, 2, 2, 2};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q.Map(img.Pixel(i % 8, i / 8)), firstRows[i]) << i;
  }
}

TEST(QuantizerBoxSplit, StopsWhenNoBoxCanBeSplit) {
  // Seventeen colours that fall into three 5-bit cells: at most three boxes.
  std::vector<TRGB> c;
  // The 17 colours are all distinct, one more than the 16 entries, which rules out an exact
  // palette. Red 0 to 5 shares cell 0, red 96 to 101 cell 12, and green 200 to 204 cell 25.
  for (int i = 0; i < 17; ++i) {
    const auto v = static_cast<uint8_t>(i % 6);
    c.push_back(i < 6 ? MakeRGB(v, 0, 0) : i < 12 ? MakeRGB(96 + v, 0, 0) : MakeRGB(0, 200 + v, 0));
  }
  TPxBitmap img;
  MakeRGB24(img, 17, 1, c);
  TPxQuantizer q(img, 16);
  ASSERT_EQ(q.Method(), TQuantMethod::BoxSplit);
  EXPECT_EQ(q.UsedCount(), 3);
  std::set<int> used;
  for (const TRGB& colour : c) used.insert(q.Map(colour));
  EXPECT_EQ(used, (std::set<int>{0, 1, 2}));
  for (int i = 3; i < 16; ++i) EXPECT_EQ(q.Palette()[static_cast<size_t>(i)], TRGB{});
}

TEST(QuantizerNeuQuant, PinnedNetworkOfThirtyTwo) {
  TQuantizerSettingsGuard guard;
  PxGlobalSettings().QuantizerMethod = kQuantizerNeuQuant;
  // The pinned numbers depend on how many pixels are sampled, so the setting is fixed here; -1
  // derives the step from the pixel count.
  PxGlobalSettings().QuantizerSampling = -1;
  TPxBitmap img;
  MakeWobbleGradient(img, 40, 40);  // 1600 pixels: every pixel sampled
  TPxQuantizer q(img, 32);
  ASSERT_EQ(q.Method(), TQuantMethod::NeuQuant);
  EXPECT_EQ(q.UsedCount(), 32);
  const std::vector<TRGB> expected = {
      MakeRGB(219, 200, 218), MakeRGB(199, 217, 103), MakeRGB(97, 223, 56),  MakeRGB(129, 166, 36),
      MakeRGB(212, 208, 31),  MakeRGB(194, 109, 36),  MakeRGB(114, 47, 42),  MakeRGB(41, 133, 31),
      MakeRGB(37, 35, 52),    MakeRGB(16, 212, 50),   MakeRGB(34, 232, 123), MakeRGB(143, 232, 160),
      MakeRGB(107, 230, 231), MakeRGB(30, 241, 215),  MakeRGB(23, 192, 180), MakeRGB(10, 139, 217),
      MakeRGB(69, 91, 210),   MakeRGB(50, 27, 220),   MakeRGB(18, 41, 173),  MakeRGB(28, 118, 109),
      MakeRGB(80, 158, 151),  MakeRGB(138, 108, 112), MakeRGB(78, 226, 162), MakeRGB(153, 185, 204),
      MakeRGB(78, 163, 238),  MakeRGB(150, 116, 212), MakeRGB(220, 62, 231), MakeRGB(229, 172, 138),
      MakeRGB(216, 65, 138),  MakeRGB(202, 28, 61),   MakeRGB(138, 35, 193), MakeRGB(90, 38, 128)};
  EXPECT_EQ(q.Palette(), expected);
  EXPECT_EQ(q.Map(MakeRGB(0, 0, 0)), 8);
  EXPECT_EQ(q.Map(MakeRGB(255, 255, 255)), 0);
  EXPECT_EQ(q.Map(MakeRGB(128, 64, 200)), 30);
  EXPECT_EQ(q.Map(MakeRGB(10, 250, 30)), 9);
  // Entry 5 is (194, 109, 36), at 6 + 9 + 14 = 29.
  EXPECT_EQ(q.Map(MakeRGB(200, 100, 50)), 5);
}

TEST(QuantizerNeuQuant, MapFindsNearestEntryByAbsoluteDistance) {
  TPxBitmap img;
  MakeWobbleGradient(img, 64, 40);
  TPxQuantizer q(img, 256);
  ASSERT_EQ(q.Method(), TQuantMethod::NeuQuant);
  auto distance = [](TRGB a, TRGB b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  };
  // The casts wrap red and green round modulo 256 while blue climbs slowly from 0 to 255, which
  // spreads the probes over the colour cube.
  for (int i = 0; i < 4096; i += 7) {
    const TRGB c = MakeRGB(static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11),
                           static_cast<uint8_t>(i / 16));
    const int found = q.Map(c);
    ASSERT_GE(found, 0);
    ASSERT_LT(found, 256);
    // Above the largest possible distance, 3 x 255 = 765, so the first entry always replaces it.
    // Distances are compared and not indices, since two entries can be equally near.
    int best = 1000;
    for (const TRGB& p : q.Palette()) best = std::min(best, distance(p, c));
    EXPECT_EQ(distance(q.Palette()[static_cast<size_t>(found)], c), best) << i;
  }
}

TEST(QuantizerNeuQuant, SamplingFactorRules) {
  struct Case {
    int64_t pixels;
    int32_t quality;
    int factor;
  };
  // With quality -1 the pixel count sets the factor, which stops growing at 30. Otherwise quality
  // does: the values agree with 30 x (100 - quality) / 100, so 90 gives 3, and the factor stays at
  // 1 for 100 and above.
  for (const Case& c :
       {Case{1999, -1, 1}, Case{2000, -1, 2}, Case{76000, -1, 8}, Case{80000, -1, 9},
        Case{3000000, -1, 30}, Case{12000000, -1, 30}, Case{5, 0, 30}, Case{5, 100, 1},
        Case{5, 50, 15}, Case{5, 90, 3}, Case{5, 150, 1}}) {
    EXPECT_EQ(NeuQuantSamplingFactor(c.pixels, c.quality), c.factor)
        << c.pixels << " pixels, quality " << c.quality;
  }
}

TEST(QuantizerNeuQuant, TinyImageAndCountsBelowEight) {
  TQuantizerSettingsGuard guard;
  // Has to be forced: with only two entries the default would choose box splitting.
  PxGlobalSettings().QuantizerMethod = kQuantizerNeuQuant;
  // Fewer pixels than the sampling step, and a network without neighbours.
  TPxBitmap img;
  MakeRGB24(img, 3, 1, {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255)});
  TPxQuantizer q(img, 2);
  ASSERT_EQ(q.Method(), TQuantMethod::NeuQuant);
  for (int x = 0; x < 3; ++x) {
    const int i = q.Map(img.Pixel(x, 0));
    EXPECT_TRUE(i == 0 || i == 1);
  }
}

// An image without pixels still yields a usable quantiser. Red 255 maps to 255 x 4 / 256 = 3.98,
// cut to 3.
TEST(QuantizerEdge, EmptyImageGivesRamp) {
  TPxBitmap empty;
  TPxQuantizer q(empty, 4);
  EXPECT_EQ(q.Method(), TQuantMethod::GreyRamp);
  EXPECT_EQ(q.Map(MakeRGB(255, 0, 0)), 3);
}

}  // namespace
}  // namespace ardenvale
