#pragma once

// Building blocks shared by the resampling routines of this folder.

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/types.h"
#include "imaging/proc/resample.h"

namespace ardenvale {

class TPxBitmap;
struct TProgressRec;

namespace proc_detail {

static_assert(std::endian::native == std::endian::little,
              "16-bit samples are read as host words; the pixel formats store them little-endian");

__extension__ typedef unsigned __int128 TUInt128;

// Exact integer division by a divisor fixed for a whole row or column. A
// hardware division per sample would dominate the resampling loops, so the
// quotient comes from one multiplication: for a 32-bit numerator and
// M = floor((2^64 - 1) / d) + 1, floor(a / d) = (M x a) >> 64 exactly.
class TDivisor {
 public:
  TDivisor() = default;
  explicit TDivisor(int64_t d) {
    negative_ = d < 0;
    d_ = static_cast<uint64_t>(negative_ ? -d : d);
    if (d_ > 1) m_ = UINT64_MAX / d_ + 1;
  }
  int64_t Value() const { return negative_ ? -static_cast<int64_t>(d_) : static_cast<int64_t>(d_); }
  // floor(a / d) for a non-negative a and a positive divisor.
  uint64_t DivUnsigned(uint64_t a) const {
    if (d_ <= 1) return a;
    if (a > UINT32_MAX) return a / d_;
    return static_cast<uint64_t>((static_cast<TUInt128>(m_) * a) >> 64);
  }
  // a / d rounded toward zero.
  int64_t Trunc(int64_t a) const {
    const uint64_t magnitude = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const auto q = static_cast<int64_t>(DivUnsigned(magnitude));
    return (a < 0) != negative_ ? -q : q;
  }
  // trunc(a / d) limited to 0..Max. A positive divisor lets the sign of the
  // numerator decide the low end without dividing.
  int64_t TruncClamped(int64_t a, int64_t max) const {
    if (!negative_) {
      if (a <= 0) return 0;
      const auto q = static_cast<int64_t>(DivUnsigned(static_cast<uint64_t>(a)));
      return q > max ? max : q;
    }
    const int64_t q = Trunc(a);
    return q < 0 ? 0 : (q > max ? max : q);
  }

 private:
  uint64_t m_ = 0;
  uint64_t d_ = 1;
  bool negative_ = false;
};

// Weights of every destination index along one axis: the source indices and
// integer weights of destination i are entries Start[i] .. Start[i + 1] - 1.
struct TContributors {
  std::vector<uint32_t> Start;
  std::vector<int32_t> Index;
  std::vector<int32_t> Weight;
  // Sum of each destination's weights (256 when it is 0).
  std::vector<TDivisor> Divisor;
  int32_t Count() const { return static_cast<int32_t>(Divisor.size()); }
};

// Contributors of the kernel algorithm: weights round(k x 256) around centres
// i / scale, indices mirrored at the edges and clamped.
TContributors BuildKernelContributors(int32_t sourceLen, int32_t destLen,
                                      const TResampleKernel& kernel);
// The kernel of the dedicated bicubic scaler for rfBicubic, of the bilinear
// one (which also stands in for the platform scaler) otherwise.
const TResampleKernel& CentredKernel(TResampleFilter filter);
// Contributors of the plain linear and cubic scalers: pixel centres aligned,
// integer weights of about 4096 per source pixel, edges replicated.
TContributors BuildCentredContributors(int32_t sourceLen, int32_t destLen,
                                       const TResampleKernel& kernel);

// The widest vector routines the passes over 8-bit samples may use: the
// processor decides, and tests lower the limit to check each routine
// against the others on any machine.
enum class TVectorLevel { Pairs, Shuffles, Wide };
void LimitVectorLevel(TVectorLevel level);

// Number of horizontal-pass threads for a source of this size and storage.
int ResampleThreadCount(const TPxBitmap& source);

// Separable two-pass resampling with integer weights. Source and destination
// have the same format of Channels samples of type T per pixel; Destination
// must already be allocated at the target size.
template <typename T, int Channels>
void KernelResample(const TPxBitmap& source, TPxBitmap& destination, const TContributors& columns,
                    const TContributors& rows, int threads, TProgressRec* progress);

// The fast linear filter for Channels samples of type T.
template <typename T, int Channels>
void FastLinearResample(const TPxBitmap& source, TPxBitmap& destination, TProgressRec* progress);

inline uint16_t LoadWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StoreWord(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

template <typename T>
inline T LoadSample(const uint8_t* row, int64_t i) {
  if constexpr (sizeof(T) == 1) {
    return row[i];
  } else {
    return LoadWord(row + 2 * i);
  }
}
template <typename T>
inline void StoreSample(uint8_t* row, int64_t i, int64_t v) {
  if constexpr (sizeof(T) == 1) {
    row[i] = static_cast<uint8_t>(v);
  } else {
    StoreWord(row + 2 * i, static_cast<uint16_t>(v));
  }
}

// Reports Percent through Progress when it differs from the last report.
class TPercentReporter {
 public:
  explicit TPercentReporter(TProgressRec* progress) : progress_(progress) {}
  void Report(int percent);

 private:
  TProgressRec* progress_;
  int last_ = -1;
};

}  // namespace proc_detail
}  // namespace ardenvale
