// The vector routines of the resampler against a plain two-pass sum over the
// same integer weights, at every vector level the processor offers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/proc/resample.h"
#include "imaging/proc/resample_internal.h"

namespace ardenvale {
namespace {

using proc_detail::TContributors;
using proc_detail::TVectorLevel;

// trunc(sum / divisor) limited to 0..255.
uint8_t Quotient(int64_t sum, int64_t divisor) {
  return static_cast<uint8_t>(std::clamp<int64_t>(sum / divisor, 0, 255));
}

// One pass along rows (Stride 1, Count = samples of a pixel) or down
// columns: Line(i) gives the sample at source index i.
template <typename TLine>
uint8_t Weighted(const TContributors& c, int32_t i, TLine line) {
  int64_t sum = 0;
  for (uint32_t k = c.Start[i]; k < c.Start[i + 1]; ++k)
    sum += int64_t{c.Weight[k]} * line(c.Index[k]);
  return Quotient(sum, c.Divisor[static_cast<size_t>(i)].Value());
}

std::vector<uint8_t> PlainResample(const TPxBitmap& source, int channels,
                                   const TContributors& columns, const TContributors& rows) {
  const int32_t sh = source.Height(), dw = columns.Count(), dh = rows.Count();
  std::vector<uint8_t> work(size_t(sh) * dw * channels), out(size_t(dh) * dw * channels);
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* row = source.Scanline(y);
    for (int32_t x = 0; x < dw; ++x)
      for (int c = 0; c < channels; ++c)
        work[(size_t(y) * dw + x) * channels + c] =
            Weighted(columns, x, [&](int32_t i) { return row[size_t(i) * channels + c]; });
  }
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x)
      for (int c = 0; c < channels; ++c)
        out[(size_t(y) * dw + x) * channels + c] =
            Weighted(rows, y, [&](int32_t i) { return work[(size_t(i) * dw + x) * channels + c]; });
  return out;
}

struct TVectorLimit {
  explicit TVectorLimit(TVectorLevel level) { proc_detail::LimitVectorLevel(level); }
  ~TVectorLimit() { proc_detail::LimitVectorLevel(TVectorLevel::Wide); }
};

TEST(ResampleVectorTest, EveryLevelGivesThePlainSums) {
  struct TCase {
    int32_t SW, SH, DW, DH;
  };
  // Halving with odd sides, tiny and one-pixel-wide sources, a strong
  // reduction (runs far longer than one octet), enlargements, and widths
  // whose last octet reads past the end of the row.
  const TCase cases[] = {{301, 41, 150, 20}, {5, 3, 2, 7},     {1, 9, 4, 5},   {3, 1, 7, 2},
                         {997, 6, 7, 3},     {13, 11, 40, 29}, {29, 4, 29, 9}, {64, 5, 61, 3}};
  struct TFormat {
    TPxPixelFormat Format;
    int Channels;
  };
  const TFormat formats[] = {{px24RGB, 3}, {px32RGB, 4}};
  const TResampleFilter kernelFilters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                           rfLanczos3, rfMitchell, rfNearest, rfLinear};
  for (const TVectorLevel level :
       {TVectorLevel::Pairs, TVectorLevel::Shuffles, TVectorLevel::Wide}) {
    const TVectorLimit limit(level);
    for (const TFormat& f : formats) {
      for (const TCase& c : cases) {
        TPxBitmap source;
        ASSERT_TRUE(source.Allocate(c.SW, c.SH, f.Format));
        std::mt19937 random(static_cast<uint32_t>(c.SW * 7 + c.SH));
        for (int32_t y = 0; y < c.SH; ++y) {
          uint8_t* row = source.Scanline(y);
          for (int32_t i = 0; i < c.SW * f.Channels; ++i)
            row[i] = static_cast<uint8_t>(i % 5 == 0 ? random() % 256 : (i * 3 + y * 11) % 256);
        }
        // The kernel filters reach the 4-byte format only through the
        // dedicated scalers, which use the centred weights.
        std::vector<std::pair<TResampleFilter, const TResampleKernel*>> filters;
        if (f.Channels == 3)
          for (const TResampleFilter filter : kernelFilters)
            filters.emplace_back(filter, ResampleKernel(filter));
        filters.emplace_back(rfBilinear, &proc_detail::CentredKernel(rfBilinear));
        filters.emplace_back(rfBicubic, &proc_detail::CentredKernel(rfBicubic));
        for (const auto& [filter, kernel] : filters) {
          SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + ", " +
                       std::to_string(f.Channels) + " channels, " + std::to_string(c.SW) + "x" +
                       std::to_string(c.SH) + " -> " + std::to_string(c.DW) + "x" +
                       std::to_string(c.DH) + ", filter " + std::to_string(filter));
          const bool centred = filter == rfBilinear || filter == rfBicubic;
          const auto build = centred ? proc_detail::BuildCentredContributors
                                     : proc_detail::BuildKernelContributors;
          const std::vector<uint8_t> expected = PlainResample(
              source, f.Channels, build(c.SW, c.DW, *kernel), build(c.SH, c.DH, *kernel));
          TPxBitmap made;
          ResampleInto(source, made, c.DW, c.DH, filter);
          ASSERT_EQ(made.PixelFormat(), f.Format);
          for (int32_t y = 0; y < c.DH; ++y)
            ASSERT_TRUE(std::equal(made.Scanline(y), made.Scanline(y) + size_t(c.DW) * f.Channels,
                                   expected.begin() + ptrdiff_t(y) * c.DW * f.Channels))
                << "row " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ardenvale
