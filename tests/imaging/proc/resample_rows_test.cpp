#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/proc/resample.h"

namespace ardenvale {
namespace {

// Noise with some smooth structure, so the weights and their rounding matter.
void FillPicture(TPxBitmap& b, uint32_t seed) {
  std::mt19937 random(seed);
  const int64_t bytes = int64_t{b.Width()} * b.BitCount() / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < bytes; ++i)
      row[i] = static_cast<uint8_t>((i * 7 + y * 13) / 3 + random() % 64);
  }
}

// Every destination row made by the row resampler, pushing source rows only
// as far as each row needs and only while the band has room, equals the row
// ResampleInto makes of the whole image.
void ExpectRowsEqual(TPxPixelFormat format, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                     TResampleFilter filter) {
  SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
               std::to_string(dh) + " filter " + std::to_string(filter) + " format " +
               std::to_string(format));
  TPxBitmap source;
  ASSERT_TRUE(source.Allocate(sw, sh, format));
  FillPicture(source, static_cast<uint32_t>(sw * 31 + sh));
  TPxBitmap whole;
  ResampleInto(source, whole, dw, dh, filter);
  ASSERT_EQ(whole.PixelFormat(), format);

  TRowResampler rows;
  ASSERT_TRUE(rows.Start(sw, sh, format, dw, dh, filter));
  ASSERT_EQ(rows.DestRows(), dh);
  const int64_t bytes = int64_t{dw} * whole.BitCount() / 8;
  std::vector<uint8_t> made(static_cast<size_t>(whole.RowLen()) + 16);
  int32_t pushed = 0;
  for (int32_t y = 0; y < dh; ++y) {
    while (pushed <= rows.LastSourceRow(y)) {
      // The band must never be asked to hold a row over one still needed.
      ASSERT_GT(rows.FirstSourceRowFrom(y), pushed - rows.BandRows());
      rows.PushRow(pushed, source.Scanline(pushed));
      ++pushed;
    }
    rows.MakeRow(y, made.data());
    ASSERT_EQ(std::memcmp(made.data(), whole.Scanline(y), static_cast<size_t>(bytes)), 0)
        << "row " << y;
  }
}

TEST(RowResamplerTest, RowsEqualTheWholeImageResample) {
  struct TCase {
    int32_t sw, sh, dw, dh;
  };
  const TCase sizes[] = {
      {37, 23, 18, 12},    // odd halving
      {64, 48, 96, 72},    // enlargement
      {2, 2, 1, 1},        // to one pixel
      {1, 50, 1, 25},      // one column
      {300, 1, 150, 1},    // one row
      {1200, 40, 3, 40},   // extreme horizontal reduction: finer weights
      {20, 900, 20, 2},    // extreme vertical reduction: wide window
      {101, 77, 100, 78},  // nearly unchanged
  };
  for (TPxPixelFormat format : {px24RGB, px8g, px16g})
    for (const TCase& c : sizes)
      for (int f = rfTriangle; f <= rfLinear; ++f)
        ExpectRowsEqual(format, c.sw, c.sh, c.dw, c.dh, static_cast<TResampleFilter>(f));
}

TEST(RowResamplerTest, RefusesWhatTheGeneralRoutineDoesOtherwise) {
  TRowResampler rows;
  EXPECT_FALSE(rows.Start(1, 1, px24RGB, 4, 4, rfLanczos3));      // single pixel
  EXPECT_FALSE(rows.Start(10, 10, px24RGB, 10, 10, rfLanczos3));  // unchanged size
  EXPECT_FALSE(rows.Start(10, 10, px24RGB, 5, 5, rfFastLinear));  // no kernel
  EXPECT_FALSE(rows.Start(10, 10, px24RGB, 5, 5, rfWICLinear));
  EXPECT_FALSE(rows.Start(10, 10, pxRGB48, 5, 5, rfLanczos3));  // converted first
  EXPECT_FALSE(rows.Start(10, 10, px8p, 5, 5, rfLanczos3));
  EXPECT_TRUE(rows.Start(10, 10, px24RGB, 5, 5, rfLanczos3));
  EXPECT_GT(rows.BandRows(), 0);
}

}  // namespace
}  // namespace ardenvale
