// The fast linear filter: interpolation between neighbours when enlarging,
// plain averages when shrinking, no kernel evaluation. Used for previews.

#include <algorithm>
#include <cstring>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/proc/resample_internal.h"

namespace ardenvale::proc_detail {

namespace {

// One destination column (or row) of the fast filter: for enlarging, the two
// neighbours and the fraction between them; for shrinking, the inclusive
// range averaged.
struct TFastSpan {
  // Both indices stay inside the source. When enlarging, the last source pixel is its own Second,
  // so whatever fraction is left there has no effect.
  int32_t First;
  int32_t Second;
  // Columns round First to the nearest pixel, so their fraction can be negative; rows truncate it,
  // so theirs runs from 0 to just below 1. Averages store 0 here and do not read it.
  double Fraction;
  TDivisor Count;  // Second - First + 1, for averages
};

// The column table is built once and used for each source row. FastRow must be told the same
// enlarging choice as the test on e here, since a span does not record which kind it is. A ratio
// of exactly 1 counts as shrinking.
std::vector<TFastSpan> HorizontalSpans(int32_t sw, int32_t dw) {
  std::vector<TFastSpan> spans(static_cast<size_t>(dw));
  const double e = static_cast<double>(dw) / static_cast<double>(sw);
  for (int32_t i = 0; i < dw; ++i) {
    TFastSpan& s = spans[static_cast<size_t>(i)];
    if (e > 1.0) {
      // With 4 columns enlarged to 6, e is 1.5 and column 1 lies at h = 0.667. That rounds to u =
      // 1, so the pair is pixels 1 and 2 with fraction -0.333, which extrapolates from pixel 1
      // away from pixel 2.
      const double h = static_cast<double>(i) / e;
      const auto u = static_cast<int32_t>(std::min<int64_t>(RoundHalfEven(h), sw - 1));
      s = {u, std::min(u + 1, sw - 1), h - u, TDivisor(1)};
    } else {
      const auto l = static_cast<int32_t>(
          std::min<int64_t>(RoundHalfEven(static_cast<double>(i) / e), sw - 1));
      // Neighbouring ranges share their end pixel: 8 columns to 4 give 0..2, 2..4, 4..6 and 6..6.
      // The small addend pushes exact halves up. For 5 to 2 the first upper end is 2.5, which
      // becomes 3 where rounding half to even alone would give 2.
      const double upper = static_cast<double>(std::min(i + 1, dw - 1)) / e + 1e-10;
      // The lower clamp bound keeps r from falling below l, so the count is at least 1 and the
      // average never divides by 0.
      const auto r = static_cast<int32_t>(std::clamp<int64_t>(RoundHalfEven(upper), l, sw - 1));
      s = {l, r, 0.0, TDivisor(r - l + 1)};
    }
  }
  return spans;
}

// Rows differ from columns in two ways: enlarging truncates the position, so First is the row at
// or above it, and the upper end of an average has no addend. From 5 rows to 2 the first range is
// therefore 0..2, not 0..3.
std::vector<TFastSpan> VerticalSpans(int32_t sh, int32_t dh) {
  std::vector<TFastSpan> spans(static_cast<size_t>(dh));
  const double f = static_cast<double>(dh) / static_cast<double>(sh);
  for (int32_t y = 0; y < dh; ++y) {
    TFastSpan& s = spans[static_cast<size_t>(y)];
    if (f > 1.0) {
      const double t = static_cast<double>(y) / f;
      const auto u = static_cast<int32_t>(Trunc(t));
      s = {u, u + 1 >= sh ? u : u + 1, t - u, TDivisor(1)};
    } else {
      const auto lo = static_cast<int32_t>(
          std::min<int64_t>(RoundHalfEven(static_cast<double>(y) / f), sh - 1));
      const double upper = static_cast<double>(std::min(y + 1, dh - 1)) / f;
      const auto hi = static_cast<int32_t>(std::clamp<int64_t>(RoundHalfEven(upper), lo, sh - 1));
      s = {lo, hi, 0.0, TDivisor(hi - lo + 1)};
    }
  }
  return spans;
}

// Horizontal pass of one source row into integers (not clamped: enlarging
// may overshoot by half a step where the fraction is negative).
template <typename T, int Channels>
void FastRow(const uint8_t* src, int32_t* out, const std::vector<TFastSpan>& spans,
             bool enlarging) {
  const auto dw = static_cast<int32_t>(spans.size());
  if (enlarging) {
    for (int32_t i = 0; i < dw; ++i) {
      const TFastSpan& s = spans[static_cast<size_t>(i)];
      for (int c = 0; c < Channels; ++c) {
        // Widening to 64 bits before the subtraction lets q - p go negative for unsigned sample
        // types. The result is left unclamped: p = 0, q = 255 and fraction -0.5 give -128, and the
        // vertical pass limits the final value.
        const int64_t p = LoadSample<T>(src, static_cast<int64_t>(s.First) * Channels + c);
        const int64_t q = LoadSample<T>(src, static_cast<int64_t>(s.Second) * Channels + c);
        out[static_cast<int64_t>(i) * Channels + c] = static_cast<int32_t>(
            RoundHalfEven(s.Fraction * static_cast<double>(q - p) + static_cast<double>(p)));
      }
    }
    return;
  }
  // Sums of non-negative samples: at most 2^16 x 2^31 for 16-bit ones.
  using Sum = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
  for (int32_t i = 0; i < dw; ++i) {
    const TFastSpan& s = spans[static_cast<size_t>(i)];
    Sum sum[Channels] = {};
    const uint8_t* p = src + static_cast<int64_t>(s.First) * Channels * sizeof(T);
    for (int32_t j = s.First; j <= s.Second; ++j, p += Channels * sizeof(T))
      for (int c = 0; c < Channels; ++c) sum[c] += LoadSample<T>(p, c);
    for (int c = 0; c < Channels; ++c)
      out[static_cast<int64_t>(i) * Channels + c] =
          static_cast<int32_t>(s.Count.DivUnsigned(sum[c]));
  }
}

// Source rows after the horizontal pass, computed on first use. Destination
// rows use source rows in increasing order, so a small ring suffices.
template <typename T, int Channels>
class TRowCache {
 public:
  // The cache keeps references, so the bitmap and the column spans must outlive it. The members
  // are declared in the order they depend on each other, as data_ is sized from samples_. A row
  // number of -1 marks an empty slot.
  TRowCache(const TPxBitmap& source, const std::vector<TFastSpan>& spans, bool enlarging,
            int32_t capacity)
      : source_(source),
        spans_(spans),
        enlarging_(enlarging),
        samples_(static_cast<int64_t>(spans.size()) * Channels),
        rows_(static_cast<size_t>(capacity), -1),
        data_(static_cast<size_t>(capacity * samples_)) {}

  // The returned pointer holds until another row with the same remainder is asked for. Two
  // adjacent rows fall in different slots of a ring of two or more, so the enlarging loop can hold
  // both at once.
  const int32_t* Row(int32_t y) {
    const size_t slot = static_cast<size_t>(y) % rows_.size();
    int32_t* p = data_.data() + static_cast<int64_t>(slot) * samples_;
    if (rows_[slot] != y) {
      FastRow<T, Channels>(source_.Scanline(y), p, spans_, enlarging_);
      rows_[slot] = y;
    }
    return p;
  }
  int64_t Samples() const { return samples_; }

 private:
  const TPxBitmap& source_;
  const std::vector<TFastSpan>& spans_;
  bool enlarging_;
  int64_t samples_;
  std::vector<int32_t> rows_;
  std::vector<int32_t> data_;
};

// Average of the cached rows First .. Second of span S into an 8-bit row.
template <typename T, typename Cache>
void AverageRows(Cache& cache, const TFastSpan& s, int64_t samples, int32_t* sum, uint8_t* out) {
  // Starting from a copy of the first row saves clearing the sums. The horizontal pass may have
  // left negative samples, so a sum can be negative too, and the limits below bring its quotient
  // to 0.
  std::memcpy(sum, cache.Row(s.First), static_cast<size_t>(samples) * sizeof(int32_t));
  for (int32_t r = s.First + 1; r <= s.Second; ++r) {
    const int32_t* p = cache.Row(r);
    for (int64_t x = 0; x < samples; ++x) sum[x] += p[x];
  }
  const auto count = static_cast<float>(s.Second - s.First + 1);
  for (int64_t x = 0; x < samples; ++x) {
    const auto q = static_cast<int32_t>(static_cast<float>(sum[x]) / count);
    out[x] = static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
  }
}

}  // namespace

// The horizontal results stay in the row cache as integers and are limited to the sample range
// when a destination row is stored. The destination must already have its target size, because
// both ratios are read from it.
template <typename T, int Channels>
void FastLinearResample(const TPxBitmap& source, TPxBitmap& destination, TProgressRec* progress) {
  constexpr int64_t kMax = sizeof(T) == 1 ? 255 : 65535;
  const int32_t sw = source.Width(), sh = source.Height();
  const int32_t dw = destination.Width(), dh = destination.Height();
  if (sw == dw && sh == dh) {
    const int64_t bytes = std::min(source.RowLen(), destination.RowLen());
    for (int32_t y = 0; y < sh; ++y)
      std::memcpy(destination.Scanline(y), source.Scanline(y), bytes);
    return;
  }
  const bool enlargeX = static_cast<double>(dw) / static_cast<double>(sw) > 1.0;
  const bool enlargeY = static_cast<double>(dh) / static_cast<double>(sh) > 1.0;
  const std::vector<TFastSpan> columns = HorizontalSpans(sw, dw);
  const std::vector<TFastSpan> rows = VerticalSpans(sh, dh);
  int32_t capacity = 2;
  // Shrinking needs room for the longest range plus one row. The row shared by two neighbouring
  // ranges then survives from one destination row to the next and is not computed twice.
  if (!enlargeY)
    for (const TFastSpan& s : rows) capacity = std::max(capacity, s.Second - s.First + 2);
  TRowCache<T, Channels> cache(source, columns, enlargeX, capacity);
  const int64_t samples = cache.Samples();
  // 8-bit rows of a short span are summed in 32 bits and divided in single
  // precision, exact while |sum| + count < 2^24 (samples are below 384 in
  // magnitude); longer spans take 64-bit sums.
  int32_t longestSpan = 1;
  for (const TFastSpan& s : rows) longestSpan = std::max(longestSpan, s.Second - s.First + 1);
  // The factor 385 is the 384 bound on a sample plus 1 for its share of the count, so spans up to
  // 43577 rows qualify. One of the two sum buffers below stays empty, depending on this choice.
  const bool narrowSums = sizeof(T) == 1 && !enlargeY && int64_t{longestSpan} * 385 < (1 << 24);
  std::vector<int64_t> sum(narrowSums ? 0 : static_cast<size_t>(samples));
  std::vector<int32_t> sum32(narrowSums ? static_cast<size_t>(samples) : 0);
  TPercentReporter reporter(progress);

  for (int32_t y = 0; y < dh; ++y) {
    const TFastSpan& s = rows[static_cast<size_t>(y)];
    uint8_t* out = destination.Scanline(y);
    if (enlargeY) {
      const int32_t* p = cache.Row(s.First);
      const int32_t* q = cache.Row(s.Second);
      for (int64_t x = 0; x < samples; ++x) {
        const int64_t v = RoundHalfEven(s.Fraction * static_cast<double>(q[x] - p[x]) +
                                        static_cast<double>(p[x]));
        StoreSample<T>(out, x, std::clamp<int64_t>(v, 0, kMax));
      }
    } else if (narrowSums) {
      AverageRows<T>(cache, s, samples, sum32.data(), out);
    } else {
      std::fill(sum.begin(), sum.end(), 0);
      for (int32_t r = s.First; r <= s.Second; ++r) {
        const int32_t* p = cache.Row(r);
        for (int64_t x = 0; x < samples; ++x) sum[static_cast<size_t>(x)] += p[x];
      }
      for (int64_t x = 0; x < samples; ++x)
        StoreSample<T>(out, x, s.Count.TruncClamped(sum[static_cast<size_t>(x)], kMax));
    }
    reporter.Report(static_cast<int>(static_cast<int64_t>(y + 1) * 100 / dh));
  }
}

// The template body is visible in this source file alone, so a further sample type or channel
// count needs its own line here to link.
template void FastLinearResample<uint8_t, 1>(const TPxBitmap&, TPxBitmap&, TProgressRec*);
template void FastLinearResample<uint8_t, 3>(const TPxBitmap&, TPxBitmap&, TProgressRec*);
template void FastLinearResample<uint16_t, 1>(const TPxBitmap&, TPxBitmap&, TProgressRec*);

}  // namespace ardenvale::proc_detail
