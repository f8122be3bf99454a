// The kernel algorithm: filter table, contributor lists and the two-pass
// integer resampler with its threaded horizontal pass.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/progress.h"
#include "imaging/proc/resample_internal.h"

namespace ardenvale {

namespace {

double TriangleKernel(double x) {
  const double a = std::abs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

// Falls from 1 to 0 with a flat slope at both ends and passes 0.5 at a distance of 0.5, so the
// weights of two neighbours still add up to 1.
double HermiteKernel(double x) {
  const double a = std::abs(x);
  return a < 1.0 ? a * a * (2.0 * a - 3.0) + 1.0 : 0.0;
}

// The two pieces meet at 0.5, where both give 0.5, and the outer one reaches 0 at 1.5.
double BellKernel(double x) {
  const double a = std::abs(x);
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
  return 0.0;
}

// Both pieces give 1/6 at distance 1. The weight at distance 0 is 2/3, not 1, so this kernel
// smooths even where a destination pixel falls exactly on a source pixel.
double BSplineKernel(double x) {
  const double a = std::abs(x);
  if (a < 1.0) return a * a * a / 2.0 - a * a + 2.0 / 3.0;
  if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}

double Sinc(double t) {
  // The limit at 0 is 1; dividing would give 0 / 0 there, and that case occurs whenever a
  // destination pixel is centred on a source pixel.
  if (t == 0.0) return 1.0;
  const double p = std::numbers::pi * t;
  return std::sin(p) / p;
}

// The weight is negative between distances 1 and 2. Sums can therefore leave the sample range near
// sharp edges, which is why the passes clamp their quotients.
double Lanczos3Kernel(double x) {
  const double a = std::abs(x);
  return a < 3.0 ? Sinc(a) * Sinc(a / 3.0) : 0.0;
}

// Mitchell-Netravali with B = C = 1/3.
double MitchellKernel(double x) {
  // The pieces meet at distance 1 with 1/18, and the centre weight is 8/9. The second piece is
  // negative towards its end, so this kernel can overshoot as well.
  const double a = std::abs(x);
  const double a2 = a * a, a3 = a2 * a;
  if (a < 1.0) return (7.0 * a3 - 12.0 * a2 + 16.0 / 3.0) / 6.0;
  if (a < 2.0) return (-7.0 / 3.0 * a3 + 12.0 * a2 - 20.0 * a + 32.0 / 3.0) / 6.0;
  return 0.0;
}

// The two box-like kernels are asymmetric so that a sample exactly between
// two pixels goes to one of them only.
double NearestKernel(double x) {
  // With the centre at 2.5, pixel 2 has x = 0.5 and counts, while pixel 3 has x = -0.5 and does
  // not, so ties go to the lower index.
  return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
}

double LinearKernel(double x) {
  if (x < -1.0 || x >= 1.0) return 0.0;
  return x < 0.0 ? x + 1.0 : 1.0 - x;
}

// Indexed directly by the filter code, so the order must follow the enum values. The first entry
// just fills place 0.
const TResampleKernel kKernels[] = {
    {nullptr, 0.0},         // rfNone
    {TriangleKernel, 1.0},  // rfTriangle
    {HermiteKernel, 1.0},   // rfHermite
    {BellKernel, 1.5},      // rfBell
    {BSplineKernel, 2.0},   // rfBSpline
    {Lanczos3Kernel, 3.0},  // rfLanczos3
    {MitchellKernel, 2.0},  // rfMitchell
    {NearestKernel, 1.0},   // rfNearest
    {LinearKernel, 1.0},    // rfLinear
};

// The two edges mirror differently: on the left pixel 0 is not repeated (-1 gives 1), on the right
// the last pixel is (in a length of 5, index 5 gives 4 and 6 gives 3). The clamp catches kernels
// wider than the image, where one reflection still lands outside: length 2 and index -5 give 5,
// then -2, then 0.
int32_t MirrorIndex(int64_t j, int32_t length) {
  if (j < 0) j = -j;
  if (j >= length) j = 2 * static_cast<int64_t>(length) - 1 - j;
  return static_cast<int32_t>(std::clamp<int64_t>(j, 0, length - 1));
}

struct TTap {
  int32_t Index;
  int32_t Weight;
};

// Weights of one destination index; Multiplier is 256 normally.
void KernelTaps(double centre, double scale, const TResampleKernel& kernel, int32_t sourceLen,
                double multiplier, std::vector<TTap>& taps) {
  // The vector is refilled for each destination index so that its storage can be reused. Taps with
  // mirrored indices are not merged, so one source pixel may appear twice; the sums come out the
  // same.
  taps.clear();
  const bool enlarging = scale >= 1.0;
  // When shrinking, the kernel is stretched by 1 / scale so that it covers the source pixels that
  // fall into one destination pixel.
  const double width = enlarging ? kernel.Support : kernel.Support / scale;
  const int64_t first = Floor(centre - width);
  const int64_t last = static_cast<int64_t>(std::ceil(centre + width));
  for (int64_t j = first; j <= last; ++j) {
    const double d = centre - static_cast<double>(j);
    // The extra factor scale in the shrinking case offsets the larger number of taps, so the sum
    // stays near the multiplier. For the triangle at scale 0.5 around centre 2, pixels 1, 2 and 3
    // get 64, 128 and 64, together 256; pixels 0 and 4 get 0 and are dropped.
    const int64_t w = enlarging ? RoundHalfEven(kernel.Weight(d) * multiplier)
                                : RoundHalfEven(kernel.Weight(d * scale) * multiplier * scale);
    if (w != 0) taps.push_back({MirrorIndex(j, sourceLen), static_cast<int32_t>(w)});
  }
}

// Closes the list of one destination index, so it must be called once per index, in order, after
// the leading 0 has been put in Start. The divisor is the real sum of the rounded weights, not the
// nominal one: if rounding leaves 255 or 257, a flat area still keeps its value.
void AppendTaps(proc_detail::TContributors& c, const std::vector<TTap>& taps) {
  int64_t sum = 0;
  for (const TTap& t : taps) {
    c.Index.push_back(t.Index);
    c.Weight.push_back(t.Weight);
    sum += t.Weight;
  }
  c.Start.push_back(static_cast<uint32_t>(c.Index.size()));
  // A sum of 0 comes from an empty list or from weights that cancel; 256 stands in so that the
  // divisor is not 0.
  c.Divisor.emplace_back(sum == 0 ? 256 : sum);
}

// Magnitudes are added because negative weights would cancel in a plain sum and hide how large the
// intermediate values can get.
int64_t AbsWeightSum(const std::vector<TTap>& taps) {
  int64_t s = 0;
  for (const TTap& t : taps) s += std::abs(t.Weight);
  return s;
}

}  // namespace

// The range test covers exactly the filled entries of the table, so a non-null result has a
// callable weight function.
const TResampleKernel* ResampleKernel(TResampleFilter filter) {
  if (filter >= rfTriangle && filter <= rfLinear) return &kKernels[filter];
  return nullptr;
}

namespace proc_detail {

// The first and last pixels of both sides are laid on each other: a length of 5 reduced to 3 has
// scale 2 / 4 and centres 0, 2 and 4. The same routine serves columns and rows.
TContributors BuildKernelContributors(int32_t sourceLen, int32_t destLen,
                                      const TResampleKernel& kernel) {
  TContributors c;
  c.Start.reserve(static_cast<size_t>(destLen) + 1);
  c.Start.push_back(0);
  c.Divisor.reserve(static_cast<size_t>(destLen));
  // With a side of length 1 the pixel-distance ratio would be 0 or a division by 0, so the plain
  // ratio of the lengths is used.
  const double scale = (sourceLen == 1 || destLen == 1)
                           ? static_cast<double>(destLen) / static_cast<double>(sourceLen)
                           : static_cast<double>(destLen - 1) / static_cast<double>(sourceLen - 1);
  std::vector<TTap> taps;
  for (int32_t i = 0; i < destLen; ++i) {
    const double centre = static_cast<double>(i) / scale;
    KernelTaps(centre, scale, kernel, sourceLen, 256.0, taps);
    // Beyond a reduction of about 1:512 every weight rounds to 0 and the
    // pixel would come out black. Such a destination gets finer weights,
    // doubled until some survive, then a few more bits while the sums stay
    // well inside 32 bits.
    if (taps.empty() && scale < 1.0) {
      // At a scale of 1/1024 the peak triangle weight is 0.25 with multiplier 256 and 0.5 with
      // 512, both rounding to 0, and 1 with 1024. The multiplier needs no record, because the
      // divisor is taken from the weights themselves.
      double multiplier = 256.0;
      for (int bit = 0; bit < 40 && taps.empty(); ++bit) {
        multiplier *= 2.0;
        KernelTaps(centre, scale, kernel, sourceLen, multiplier, taps);
      }
      // With taps of weight 1 alone, the shape of the kernel would be lost. Up to four more
      // doublings restore some of it; in the example above the peak rises from 1 to 16. A finer
      // list is measured before it replaces the current one, so the limit on the sum is not
      // crossed here.
      for (int extra = 0; extra < 4 && !taps.empty(); ++extra) {
        std::vector<TTap> finer;
        KernelTaps(centre, scale, kernel, sourceLen, multiplier * 2.0, finer);
        if (AbsWeightSum(finer) > (int64_t{1} << 22)) break;
        multiplier *= 2.0;
        taps.swap(finer);
      }
    }
    AppendTaps(c, taps);
  }
  return c;
}

// Differs from the kernel version in three ways: the scale is the plain ratio of lengths, indices
// beyond an edge repeat the edge pixel, and no destination index is left without a tap.
TContributors BuildCentredContributors(int32_t sourceLen, int32_t destLen,
                                       const TResampleKernel& kernel) {
  TContributors c;
  c.Start.reserve(static_cast<size_t>(destLen) + 1);
  c.Start.push_back(0);
  const double scale = static_cast<double>(destLen) / static_cast<double>(sourceLen);
  const bool enlarging = scale >= 1.0;
  const double width = enlarging ? kernel.Support : kernel.Support / scale;
  // Weights of about 4096 per source pixel whatever the reduction, so that
  // very large images shrunk to thumbnails keep their precision; the weight
  // sum stays below 2^22.
  const double multiplier = std::min(4096.0 / std::min(scale, 1.0), 4194304.0);
  std::vector<TTap> taps;
  for (int32_t i = 0; i < destLen; ++i) {
    taps.clear();
    // The half-pixel shifts line up the outer edges of the images, not their first pixels. From 4
    // pixels to 2 the centres are 0.5 and 2.5, each midway between the two pixels it covers.
    const double centre = (static_cast<double>(i) + 0.5) / scale - 0.5;
    // Rounding inwards keeps the loop to pixels inside the support.
    const int64_t first = static_cast<int64_t>(std::ceil(centre - width));
    const int64_t last = Floor(centre + width);
    for (int64_t j = first; j <= last; ++j) {
      const double d = static_cast<double>(j) - centre;
      const double k = enlarging ? kernel.Weight(d) : kernel.Weight(d * scale) * scale;
      const int64_t w = RoundHalfEven(k * multiplier);
      if (w == 0) continue;
      // Indices do not decrease as j grows, so repeats of an edge pixel follow each other, and
      // comparing with the last tap is enough to find them.
      const auto index = static_cast<int32_t>(std::clamp<int64_t>(j, 0, sourceLen - 1));
      // Replicated edge pixels merge into one tap.
      if (!taps.empty() && taps.back().Index == index)
        taps.back().Weight += static_cast<int32_t>(w);
      else
        taps.push_back({index, static_cast<int32_t>(w)});
    }
    // If no weight survives rounding, the nearest pixel is taken alone. Its weight of 1 also
    // becomes the divisor, so the pixel is copied unchanged.
    if (taps.empty()) {
      const auto nearest =
          static_cast<int32_t>(std::clamp<int64_t>(RoundHalfEven(centre), 0, sourceLen - 1));
      taps.push_back({nearest, 1});
    }
    AppendTaps(c, taps);
  }
  return c;
}

// The result is 1 for small images and for file-stored ones, otherwise the configured limit or the
// processor count, whichever is lower. The standard library may report 0 processors when it cannot
// tell, hence the lower bound of 1.
int ResampleThreadCount(const TPxBitmap& source) {
  const TPxGlobalSettings& g = PxGlobalSettings();
  const int64_t pixels = static_cast<int64_t>(source.Width()) * source.Height();
  if (pixels < g.ResampleThreadMinPixels || source.IsFileStored()) return 1;
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min<int>(g.MaxThreads, processors));
}

// Callers report after each row, and for tall images many rows share a percentage; the comparison
// drops those repeats. The last value is kept without locking, so a reporter belongs to one
// thread.
void TPercentReporter::Report(int percent) {
  if (!progress_ || percent == last_) return;
  last_ = percent;
  progress_->Report(percent);
}

namespace {

template <typename T>
constexpr int64_t kSampleMax = sizeof(T) == 1 ? 255 : 65535;
// Eight-bit sums stay far inside 32 bits (weights sum to about 256);
// sixteen-bit ones need the wide accumulator.
template <typename T>
using TAccumulator = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

// Offsets count samples, not bytes, and run parallel to the weights: offsets[k] is the first
// channel of the pixel for tap k. The channels of a pixel share the weights and the divisor and
// are summed side by side.
template <typename T, int Channels>
void HorizontalRow(const uint8_t* src, uint8_t* dst, const TContributors& columns,
                   const int32_t* offsets) {
  using Acc = TAccumulator<T>;
  const int32_t dw = columns.Count();
  const int32_t* weights = columns.Weight.data();
  const uint32_t* start = columns.Start.data();
  for (int32_t i = 0; i < dw; ++i) {
    Acc acc[Channels] = {};
    for (uint32_t k = start[i], end = start[i + 1]; k < end; ++k) {
      const Acc w = weights[k];
      const int32_t o = offsets[k];
      for (int c = 0; c < Channels; ++c) acc[c] += w * static_cast<Acc>(LoadSample<T>(src, o + c));
    }
    const TDivisor& div = columns.Divisor[static_cast<size_t>(i)];
    // The division truncates after the whole sum is formed, so rounding loss does not build up per
    // tap. Negative sums become 0 and overshoot becomes the sample maximum.
    for (int c = 0; c < Channels; ++c)
      StoreSample<T>(dst, static_cast<int64_t>(i) * Channels + c,
                     div.TruncClamped(acc[c], kSampleMax<T>));
  }
}

// --- vector paths for 8-bit samples
//
// Two taps at a time: their samples are interleaved as 16-bit pairs and
// multiplied with the weight pair by one multiply-add, giving exact 32-bit
// sums. The quotient is taken in single precision, which truncates to the
// same integer as the exact division while |sum| + |divisor| < 2^24 (the
// rounding error then stays below the distance 1 / divisor to the next
// integer); tables outside that range use the scalar routines.

// Taps grouped in pairs, with byte offsets (horizontal) or row indices
// (vertical) and both 16-bit weights packed into one 32-bit lane value.
struct TTapPairs {
  std::vector<uint32_t> Start;
  std::vector<int32_t> First;
  std::vector<int32_t> Second;
  std::vector<int32_t> Weights;
  // Kept as float because the sums are divided in single precision. The range check made before
  // pairing keeps the values below 2^24, where a float holds an integer exactly.
  std::vector<float> Divisor;
  // The same taps of a row of pixels as runs of adjacent source pixels,
  // eight at a time (empty when not built): destination pixel I reads
  // octets RunStart[I] .. RunStart[I + 1] - 1, the first at byte
  // RunOffset[I], each next one eight pixels on. An octet is two quads A and
  // B of four pixels, and its weights are the 16-bit pairs of its four pixel
  // pairs, each repeated four times for the four channel lanes, in the order
  // A01 B01 A23 B23. Pixels without a tap and those beyond the run weigh 0.
  std::vector<uint32_t> RunStart;
  std::vector<int32_t> RunOffset;
  std::vector<int16_t> RunWeights;
};

// Checks the whole table, since one unsuitable index sends the entire pass to the scalar code.
// Magnitudes bound the partial sums too, whatever the order of positive and negative weights.
// Positive weights adding up to 65536 are just refused: 65536 x 255 + 65536 is exactly 2^24.
bool SuitsVectorPath(const TContributors& c) {
  for (int32_t i = 0; i < c.Count(); ++i) {
    int64_t absSum = 0;
    for (uint32_t k = c.Start[i]; k < c.Start[i + 1]; ++k) {
      const int32_t w = c.Weight[k];
      if (w > INT16_MAX || w < -INT16_MAX) return false;
      absSum += std::abs(w);
    }
    const int64_t divisor = std::abs(c.Divisor[static_cast<size_t>(i)].Value());
    if (absSum * 255 + divisor >= (int64_t{1} << 24)) return false;
  }
  return true;
}

// Scale is the number of channels for a horizontal table, which turns pixel indices into byte
// offsets, and 1 for a vertical one, which keeps row indices. The caller must have checked the
// table with SuitsVectorPath, as weights are cut to 16 bits here.
TTapPairs PairTaps(const TContributors& c, int32_t scale) {
  TTapPairs p;
  p.Start.push_back(0);
  auto pack = [](int32_t w0, int32_t w1) {
    // The mask removes the sign bits of a negative first weight, which would otherwise overwrite
    // the second: -1 and 2 pack to 0x0002FFFF.
    return static_cast<int32_t>((static_cast<uint32_t>(w0) & 0xFFFFu) |
                                (static_cast<uint32_t>(w1) << 16));
  };
  for (int32_t i = 0; i < c.Count(); ++i) {
    uint32_t k = c.Start[i];
    const uint32_t end = c.Start[i + 1];
    for (; k + 1 < end; k += 2) {
      p.First.push_back(c.Index[k] * scale);
      p.Second.push_back(c.Index[k + 1] * scale);
      p.Weights.push_back(pack(c.Weight[k], c.Weight[k + 1]));
    }
    // An odd tap is paired with itself at weight 0, so the second load reads a valid position and
    // adds nothing.
    if (k < end) {
      p.First.push_back(c.Index[k] * scale);
      p.Second.push_back(c.Index[k] * scale);
      p.Weights.push_back(pack(c.Weight[k], 0));
    }
    p.Start.push_back(static_cast<uint32_t>(p.First.size()));
    p.Divisor.push_back(static_cast<float>(c.Divisor[static_cast<size_t>(i)].Value()));
  }
  return p;
}

constexpr int32_t kOctetWeights = 32;
// A row's last octet may start at its last pixel; its second quad then
// starts four pixels on and reads 16 bytes: 3 x 4 + 16 bytes beyond the row.
constexpr size_t kRowPadding = 32;

// Adds the run form to the pairs of a horizontal table. A mirrored edge
// pixel met twice gets the sum of its weights; tables whose merged weights
// leave 16 bits keep the pairs only.
void AddTapRuns(TTapPairs& p, const TContributors& c, int32_t channels) {
  // Where tap J of an octet goes: the pair's slot, then its place in it.
  constexpr int kPairSlot[4] = {0, 16, 8, 24};  // A01, A23, B01, B23
  // The runs are built in a separate table and moved over at the end. An early return thus leaves
  // RunStart empty, which is how HorizontalRowVector sees that it has to use the pairs.
  TTapPairs runs;
  runs.RunStart.push_back(0);
  std::vector<int32_t> window;
  for (int32_t i = 0; i < c.Count(); ++i) {
    const uint32_t begin = c.Start[i], end = c.Start[i + 1];
    if (begin == end) return;
    // Mirroring can put taps out of order, so the lowest and highest index are searched for
    // instead of being read from the ends of the list.
    int32_t lo = c.Index[begin], hi = lo;
    for (uint32_t k = begin; k < end; ++k) {
      lo = std::min(lo, c.Index[k]);
      hi = std::max(hi, c.Index[k]);
    }
    // Rounds the pixel count hi - lo + 1 up to whole octets: 8 adjacent pixels give 15 / 8 = 1 and
    // 9 give 16 / 8 = 2.
    const int32_t octets = (hi - lo + 8) / 8;
    window.assign(static_cast<size_t>(octets) * 8, 0);
    for (uint32_t k = begin; k < end; ++k) {
      int32_t& w = window[static_cast<size_t>(c.Index[k] - lo)];
      w += c.Weight[k];
      if (w > INT16_MAX || w < -INT16_MAX) return;
    }
    for (size_t o = 0; o < window.size(); o += 8) {
      int16_t octet[kOctetWeights];
      for (int j = 0; j < 8; ++j) {
        // Pixel 5 of an octet is the second of pair B01, so its slot is 8 + 1 = 9 and its weight
        // goes to places 9, 11, 13 and 15, one for each channel lane.
        const int slot = kPairSlot[j / 2] + j % 2;
        for (int lane = 0; lane < 4; ++lane)
          octet[slot + 2 * lane] = static_cast<int16_t>(window[o + static_cast<size_t>(j)]);
      }
      runs.RunWeights.insert(runs.RunWeights.end(), octet, octet + kOctetWeights);
    }
    runs.RunOffset.push_back(lo * channels);
    runs.RunStart.push_back(runs.RunStart.back() + static_cast<uint32_t>(octets));
  }
  p.RunStart = std::move(runs.RunStart);
  p.RunOffset = std::move(runs.RunOffset);
  p.RunWeights = std::move(runs.RunWeights);
}

// Shared by all threads. The value just selects a routine and no other data is passed along with
// it, so relaxed access is enough.
std::atomic<TVectorLevel> vectorLimit{TVectorLevel::Wide};

#if defined(__SSE2__)

// Copies through memcpy because pixels of 3 bytes are not aligned to 4. The load takes one byte
// beyond such a pixel, which the multiply-add carries along in an unused lane.
inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// trunc(sum / divisor) of four lanes, limited to 0..255, in the low four
// bytes of the result.
inline __m128i QuotientBytes(__m128i sum, __m128 divisor) {
  // The conversion truncates like the scalar division. The two saturating packs then do the
  // limiting: -12 ends as 0 and 300 as 255.
  const __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sum), divisor));
  const __m128i words = _mm_packs_epi32(q, q);
  return _mm_packus_epi16(words, words);
}

#if defined(__x86_64__) || defined(__i386__)

// The run form: a 16-byte load holds a quad of pixels, and two byte
// shuffles lay out the samples of its two pixel pairs as the 16-bit pairs
// the multiply-add takes, so the index tables are read once per pixel.
template <int Channels>
struct TQuadShuffles {
  // A shuffle index with its top bit set writes a zero byte, which widens the samples to 16 bits
  // in the same step.
  static constexpr char Z = -1;  // a zero byte
  static constexpr char C = Channels;
  static constexpr char Fourth(char byte) { return Channels == 4 ? byte : Z; }
  // Places each channel of pixel 0 next to the same channel of pixel 1, matching the order of the
  // weight pairs; the next table does this for pixels 2 and 3. With 3 channels the fourth lane is
  // filled with zeros, so it sums to 0.
  static constexpr char First[16] = {0, Z, C,     Z, 1,         Z, C + 1,     Z,
                                     2, Z, C + 2, Z, Fourth(3), Z, Fourth(7), Z};
  static constexpr char Second[16] = {2 * C,     Z, 3 * C,     Z, 2 * C + 1,  Z, 3 * C + 1,  Z,
                                      2 * C + 2, Z, 3 * C + 2, Z, Fourth(11), Z, Fourth(15), Z};
};

// Reads whole octets even where a run is shorter, so the row must be followed by kRowPadding
// readable bytes. Those extra pixels have weight 0, and their content does not matter.
template <int Channels>
__attribute__((target("ssse3"))) void HorizontalRowRuns(const uint8_t* src, uint8_t* dst,
                                                        const TTapPairs& t) {
  using S = TQuadShuffles<Channels>;
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S::First));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S::Second));
  const auto dw = static_cast<int32_t>(t.Divisor.size());
  for (int32_t i = 0; i < dw; ++i) {
    const uint8_t* quad = src + t.RunOffset[i];
    const int16_t* w = t.RunWeights.data() + size_t{t.RunStart[i]} * kOctetWeights;
    __m128i acc = _mm_setzero_si128();
    for (uint32_t o = t.RunStart[i], end = t.RunStart[i + 1]; o < end;
         ++o, quad += 8 * Channels, w += kOctetWeights) {
      // The slots follow the stored order A01 B01 A23 B23, while the loads give quads A and B.
      // That is why the first shuffle goes with slots 0 and 8 and the second with 16 and 24.
      const auto weights = [w](int slot) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + slot));
      };
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quad));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quad + 4 * Channels));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(a, first), weights(0)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(b, first), weights(8)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(a, second), weights(16)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(b, second), weights(24)));
    }
    const auto v = _mm_cvtsi128_si32(QuotientBytes(acc, _mm_set1_ps(t.Divisor[i])));
    // Four bytes are written at a time, and with 3 channels the next pixel replaces the surplus
    // one. The last pixel has no successor, so it writes exactly its own bytes and does not run
    // past the row.
    std::memcpy(dst + static_cast<int64_t>(i) * Channels, &v, i + 1 < dw ? 4 : Channels);
  }
}

// The same with both quads of an octet side by side in one 256-bit register:
// the sums of destination pixel I.
template <int Channels>
__attribute__((target("avx2"))) inline __m128i RunSumWide(const uint8_t* src, const TTapPairs& t,
                                                          int32_t i, __m256i first,
                                                          __m256i second) {
  const uint8_t* quad = src + t.RunOffset[i];
  const int16_t* w = t.RunWeights.data() + size_t{t.RunStart[i]} * kOctetWeights;
  __m256i acc = _mm256_setzero_si256();
  for (uint32_t o = t.RunStart[i], end = t.RunStart[i + 1]; o < end;
       ++o, quad += 8 * Channels, w += kOctetWeights) {
    // Quad A fills the low half and quad B the high half. The byte shuffle works within each half,
    // so one shuffle lays out both quads, and the stored order A01 B01 A23 B23 lets each weight
    // load match it directly.
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quad))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(quad + 4 * Channels)), 1);
    const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, first), w01));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, second), w23));
  }
  // Each half holds the partial sums of one quad for the same four channels, so adding the halves
  // completes the pixel.
  return _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}

// Two destination pixels share one division: pixel I in the low lane, I + 1
// in the high one.
template <int Channels>
__attribute__((target("avx2"))) void HorizontalRowRunsWide(const uint8_t* src, uint8_t* dst,
                                                           const TTapPairs& t) {
  using S = TQuadShuffles<Channels>;
  const __m256i first =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S::First)));
  const __m256i second =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S::Second)));
  const auto dw = static_cast<int32_t>(t.Divisor.size());
  int32_t i = 0;
  for (; i + 1 < dw; i += 2) {
    const __m256i sums = _mm256_inserti128_si256(
        _mm256_castsi128_si256(RunSumWide<Channels>(src, t, i, first, second)),
        RunSumWide<Channels>(src, t, i + 1, first, second), 1);
    // Each half gets the divisor of its own pixel, since the weight sums of neighbouring pixels
    // may differ after rounding.
    const __m256 divisors = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(t.Divisor[i])),
                                                 _mm_set1_ps(t.Divisor[i + 1]), 1);
    const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), divisors));
    const __m256i words = _mm256_packs_epi32(q, q);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const auto low = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
    const auto high = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    // The low pixel has to be stored first: with 3 channels its fourth byte falls on the first
    // byte of the high pixel, which then overwrites it.
    std::memcpy(dst + static_cast<int64_t>(i) * Channels, &low, 4);
    std::memcpy(dst + static_cast<int64_t>(i + 1) * Channels, &high, i + 2 < dw ? 4 : Channels);
  }
  // An odd width leaves one pixel, which is also the last of the row and therefore writes just its
  // own bytes.
  if (i < dw) {
    const __m128i sum = RunSumWide<Channels>(src, t, i, first, second);
    const auto v = _mm_cvtsi128_si32(QuotientBytes(sum, _mm_set1_ps(t.Divisor[i])));
    std::memcpy(dst + static_cast<int64_t>(i) * Channels, &v, Channels);
  }
}

// The processor is asked once and the answer kept, while the limit is read at each call, so a
// change through LimitVectorLevel applies from the next row on.
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && vectorLimit.load(std::memory_order_relaxed) >= TVectorLevel::Wide;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have && vectorLimit.load(std::memory_order_relaxed) >= TVectorLevel::Shuffles;
}

#else

template <int Channels>
void HorizontalRowRuns(const uint8_t*, uint8_t*, const TTapPairs&) {}
template <int Channels>
void HorizontalRowRunsWide(const uint8_t*, uint8_t*, const TTapPairs&) {}
bool HaveSsse3() {
  return false;
}
bool HaveAvx2() {
  return false;
}

#endif

// One row of 3- or 4-byte pixels; Source is padded by kRowPadding bytes
// for the reads of the run form beyond its last pixel.
template <int Channels>
void HorizontalRowVector(const uint8_t* src, uint8_t* dst, const TTapPairs& t) {
  // The widest routine is tried first. The pair loop below serves tables without runs and
  // processors without the byte shuffle.
  if (!t.RunStart.empty() && HaveAvx2()) {
    HorizontalRowRunsWide<Channels>(src, dst, t);
    return;
  }
  if (!t.RunStart.empty() && HaveSsse3()) {
    HorizontalRowRuns<Channels>(src, dst, t);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const auto dw = static_cast<int32_t>(t.Divisor.size());
  for (int32_t i = 0; i < dw; ++i) {
    __m128i acc = zero;
    for (uint32_t p = t.Start[i], end = t.Start[i + 1]; p < end; ++p) {
      const __m128i a = Load32(src + t.First[p]);
      const __m128i b = Load32(src + t.Second[p]);
      // Interleaving puts the two samples of a channel side by side as 16-bit values, and the
      // multiply-add returns their weighted sum per channel. Samples 10 and 20 with weights 64 and
      // 192 give 4480, which a divisor of 256 turns into 17.
      const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi32(t.Weights[p])));
    }
    const auto v = _mm_cvtsi128_si32(QuotientBytes(acc, _mm_set1_ps(t.Divisor[i])));
    // The fourth byte of a 3-byte pixel is overwritten by the next pixel.
    std::memcpy(dst + static_cast<int64_t>(i) * Channels, &v, i + 1 < dw ? 4 : Channels);
  }
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"))) inline __m256i QuotientWide(__m256i sum, __m256 divisor) {
  // Gives plain 32-bit quotients without limits; the saturating packs of the caller bring them to
  // 0..255.
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), divisor));
}

// The vertical sums of 32 samples at a time, as VerticalRowVector makes 16;
// each 128-bit lane keeps the order of the 16-sample routine. Returns how
// many samples it made.
__attribute__((target("avx2"))) int64_t VerticalRowWide(const std::vector<const uint8_t*>& rows,
                                                        const TTapPairs& t, int32_t y,
                                                        int64_t samples, uint8_t* dst) {
  const __m256i zero = _mm256_setzero_si256();
  const uint32_t first = t.Start[y], end = t.Start[y + 1];
  const __m256 divisor = _mm256_set1_ps(t.Divisor[y]);
  int64_t x = 0;
  for (; x + 32 <= samples; x += 32) {
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (uint32_t p = first; p < end; ++p) {
      const __m256i r0 = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(rows[static_cast<size_t>(t.First[p])] + x));
      const __m256i r1 = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(rows[static_cast<size_t>(t.Second[p])] + x));
      const __m256i w = _mm256_set1_epi32(t.Weights[p]);
      // Unpacking and packing both work within 128-bit halves, so the second undoes the order made
      // by the first and the bytes come out in place without a permutation.
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1);
      const __m256i hi = _mm256_unpackhi_epi8(r0, r1);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    const __m256i w01 =
        _mm256_packs_epi32(QuotientWide(acc0, divisor), QuotientWide(acc1, divisor));
    const __m256i w23 =
        _mm256_packs_epi32(QuotientWide(acc2, divisor), QuotientWide(acc3, divisor));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(w01, w23));
  }
  // A multiple of 32, at most the sample count; the caller continues from there.
  return x;
}

#else

int64_t VerticalRowWide(const std::vector<const uint8_t*>&, const TTapPairs&, int32_t, int64_t,
                        uint8_t*) {
  // Reports no samples done, so the caller would start at the beginning of the row.
  return 0;
}

#endif

// A row is made in three stretches: blocks of 32 where AVX2 is allowed, blocks of 16, then single
// samples. Channels play no part here, because a sample depends just on the samples at the same
// place in other rows.
void VerticalRowVector(const std::vector<const uint8_t*>& rows, const TTapPairs& t, int32_t y,
                       int64_t samples, const TContributors& c, uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const uint32_t first = t.Start[y], end = t.Start[y + 1];
  const __m128 divisor = _mm_set1_ps(t.Divisor[y]);
  int64_t x = HaveAvx2() ? VerticalRowWide(rows, t, y, samples, dst) : 0;
  for (; x + 16 <= samples; x += 16) {
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (uint32_t p = first; p < end; ++p) {
      const __m128i r0 = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(rows[static_cast<size_t>(t.First[p])] + x));
      const __m128i r1 = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(rows[static_cast<size_t>(t.Second[p])] + x));
      const __m128i w = _mm_set1_epi32(t.Weights[p]);
      const __m128i lo = _mm_unpacklo_epi8(r0, r1);
      const __m128i hi = _mm_unpackhi_epi8(r0, r1);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    auto quotient = [divisor](__m128i s) {
      return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), divisor));
    };
    const __m128i w01 = _mm_packs_epi32(quotient(acc0), quotient(acc1));
    const __m128i w23 = _mm_packs_epi32(quotient(acc2), quotient(acc3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(w01, w23));
  }
  // The rest uses the unpaired table and the exact divisor. The table passed the range check, so
  // the sum fits in 32 bits and the quotient agrees with the vector blocks.
  const TDivisor& div = c.Divisor[static_cast<size_t>(y)];
  for (; x < samples; ++x) {
    int32_t sum = 0;
    for (uint32_t k = c.Start[y]; k < c.Start[y + 1]; ++k)
      sum += c.Weight[k] * rows[static_cast<size_t>(c.Index[k])][x];
    dst[x] = static_cast<uint8_t>(div.TruncClamped(sum, 255));
  }
}

constexpr bool kHaveVectorPath = true;

#else

// The shared code tests this constant, so without SSE2 no pair tables are built and the scalar
// routines run.
constexpr bool kHaveVectorPath = false;

#endif

// Handles rows firstRow up to but not including endRow. Source row y goes to work row y, so bands
// can run at the same time without writing to the same row. A null reporter turns off progress, as
// the threaded bands need.
template <typename T, int Channels>
void HorizontalBand(const TPxBitmap& source, TPxBitmap& work, const TContributors& columns,
                    const std::vector<int32_t>& offsets, const TTapPairs* pairs, int32_t firstRow,
                    int32_t endRow, TPercentReporter* reporter) {
  const int32_t rows = source.Height();
  [[maybe_unused]] std::vector<uint8_t> padded;
  // The vector routines read past the last pixel, so each row is first copied into this longer
  // buffer. It is local to the call, which gives every band its own.
  if (pairs) padded.assign(static_cast<size_t>(source.RowLen()) + kRowPadding, 0);
  for (int32_t y = firstRow; y < endRow; ++y) {
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && Channels >= 3) {
      if (pairs) {
        std::memcpy(padded.data(), source.Scanline(y), static_cast<size_t>(source.RowLen()));
        HorizontalRowVector<Channels>(padded.data(), work.Scanline(y), *pairs);
        // The horizontal pass fills the first half of the progress range, measured against the
        // full height of the source.
        if (reporter) reporter->Report(static_cast<int>(static_cast<int64_t>(y + 1) * 50 / rows));
        continue;
      }
    }
#endif
    HorizontalRow<T, Channels>(source.Scanline(y), work.Scanline(y), columns, offsets.data());
    if (reporter) reporter->Report(static_cast<int>(static_cast<int64_t>(y + 1) * 50 / rows));
  }
}

// Reads the work image by columns of rows already at the target width, so it may start only after
// the horizontal pass has finished. It reports the range from 50 to 100.
template <typename T, int Channels>
void VerticalPass(const TPxBitmap& work, TPxBitmap& destination, const TContributors& rows,
                  TPercentReporter& reporter) {
  using Acc = TAccumulator<T>;
  const int64_t samples = static_cast<int64_t>(destination.Width()) * Channels;
  const int32_t dh = rows.Count();
#if defined(__SSE2__)
  // Grey images can take this path too, unlike in the horizontal pass, because the rows are
  // combined sample by sample.
  if (sizeof(T) == 1 && SuitsVectorPath(rows)) {
    std::vector<const uint8_t*> workRows(static_cast<size_t>(work.Height()));
    for (int32_t r = 0; r < work.Height(); ++r) workRows[static_cast<size_t>(r)] = work.Scanline(r);
    const TTapPairs pairs = PairTaps(rows, 1);
    for (int32_t y = 0; y < dh; ++y) {
      VerticalRowVector(workRows, pairs, y, samples, rows, destination.Scanline(y));
      reporter.Report(50 + static_cast<int>(static_cast<int64_t>(y + 1) * 50 / dh));
    }
    return;
  }
#endif
  // One accumulator per sample lets the loop run along each source row in turn instead of jumping
  // between rows for every sample. It has to be cleared for each destination row.
  std::vector<Acc> acc(static_cast<size_t>(samples));
  for (int32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), Acc{0});
    Acc* a = acc.data();
    for (uint32_t k = rows.Start[y]; k < rows.Start[y + 1]; ++k) {
      const Acc w = rows.Weight[k];
      const uint8_t* r = work.Scanline(rows.Index[k]);
      if constexpr (sizeof(T) == 1) {
        for (int64_t x = 0; x < samples; ++x) a[x] += w * static_cast<Acc>(r[x]);
      } else {
        for (int64_t x = 0; x < samples; ++x) a[x] += w * static_cast<Acc>(LoadWord(r + 2 * x));
      }
    }
    const TDivisor& div = rows.Divisor[static_cast<size_t>(y)];
    uint8_t* d = destination.Scanline(y);
    for (int64_t x = 0; x < samples; ++x)
      StoreSample<T>(d, x, div.TruncClamped(a[x], kSampleMax<T>));
    reporter.Report(50 + static_cast<int>(static_cast<int64_t>(y + 1) * 50 / dh));
  }
}

}  // namespace

// Applies to the whole process. It can just restrict the choice: a level the processor lacks stays
// unused even under a higher limit.
void LimitVectorLevel(TVectorLevel level) {
  vectorLimit.store(level, std::memory_order_relaxed);
}

// Columns are resampled first into a work image of target width and source height, then rows into
// the destination. Both contributor tables must match the image sizes, since their indices are
// used without checks.
template <typename T, int Channels>
void KernelResample(const TPxBitmap& source, TPxBitmap& destination, const TContributors& columns,
                    const TContributors& rows, int threads, TProgressRec* progress) {
  TPxBitmap work;
  work.SetMinFileSize(source.MinFileSize());
  // If the work image cannot be allocated, the function returns without writing destination pixels
  // or reporting progress.
  if (!work.Allocate(columns.Count(), source.Height(), destination.PixelFormat())) return;
  std::vector<int32_t> offsets(columns.Index.size());
  for (size_t k = 0; k < offsets.size(); ++k) offsets[k] = columns.Index[k] * Channels;
  std::optional<TTapPairs> pairs;
  // Pixels of one channel stay with the scalar horizontal code, as the vector routines load whole
  // pixels of 3 or 4 bytes.
  if (kHaveVectorPath && sizeof(T) == 1 && Channels >= 3 && SuitsVectorPath(columns))
    pairs = PairTaps(columns, Channels);
  if (pairs) AddTapRuns(*pairs, columns, Channels);
  const TTapPairs* pairTable = pairs ? &*pairs : nullptr;

  TPercentReporter reporter(progress);
  const int32_t sh = source.Height();
  // More threads than rows would leave bands of 0 rows. An empty source still gets one thread,
  // whose loop then does nothing.
  threads = std::clamp(threads, 1, std::max(1, sh));
  if (threads == 1) {
    HorizontalBand<T, Channels>(source, work, columns, offsets, pairTable, 0, sh, &reporter);
  } else {
    // Equal bands of rows; the last one takes the remainder. Each thread
    // writes its own rows of the work image and only reads the source.
    const int32_t band = sh / threads;
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<size_t>(threads) - 1);
    for (int t = 0; t < threads - 1; ++t) {
      // The band number is captured by value because the loop goes on changing it. The rest is
      // captured by reference and stays alive until the join below.
      pool.emplace_back([&, t] {
        HorizontalBand<T, Channels>(source, work, columns, offsets, pairTable, t * band,
                                    (t + 1) * band, nullptr);
      });
    }
    HorizontalBand<T, Channels>(source, work, columns, offsets, pairTable, (threads - 1) * band, sh,
                                nullptr);
    // The vertical pass reads rows from several bands, so it must not begin before the pool has
    // finished.
    pool.clear();  // joins
  }
  VerticalPass<T, Channels>(work, destination, rows, reporter);
}

// --- row by row

namespace {

// The row routines of one sample layout, exactly those KernelResample runs.
template <typename T, int Channels>
struct TRowKernels {
  // The caller supplies the padded buffer, which must hold srcBytes plus kRowPadding bytes; its
  // tail stays as the caller set it. The scalar path reads the source row directly.
  static void Horizontal(const uint8_t* src, uint8_t* padded, size_t srcBytes, uint8_t* dst,
                         const TContributors& columns, const std::vector<int32_t>& offsets,
                         const TTapPairs* pairs) {
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && Channels >= 3) {
      if (pairs) {
        std::memcpy(padded, src, srcBytes);
        HorizontalRowVector<Channels>(padded, dst, *pairs);
        return;
      }
    }
#endif
    (void)padded;
    (void)srcBytes;
    (void)pairs;
    HorizontalRow<T, Channels>(src, dst, columns, offsets.data());
  }

  // The first argument is indexed by source row number, and just the entries named by the taps of
  // row y are read. The caller may therefore leave the others stale or null.
  static void Vertical(const std::vector<const uint8_t*>& rowsOf, const TContributors& rows,
                       const TTapPairs* pairs, int32_t y, int64_t samples, uint8_t* dst) {
    using Acc = TAccumulator<T>;
#if defined(__SSE2__)
    if (sizeof(T) == 1 && pairs) {
      VerticalRowVector(rowsOf, *pairs, y, samples, rows, dst);
      return;
    }
#endif
    (void)pairs;
    // The buffer is kept between calls to avoid an allocation per row, and each thread has its
    // own. Assigning also clears the sums left by the previous row.
    thread_local std::vector<Acc> acc;
    acc.assign(static_cast<size_t>(samples), Acc{0});
    Acc* a = acc.data();
    for (uint32_t k = rows.Start[y]; k < rows.Start[y + 1]; ++k) {
      const Acc w = rows.Weight[k];
      const uint8_t* r = rowsOf[static_cast<size_t>(rows.Index[k])];
      if constexpr (sizeof(T) == 1) {
        for (int64_t x = 0; x < samples; ++x) a[x] += w * static_cast<Acc>(r[x]);
      } else {
        for (int64_t x = 0; x < samples; ++x) a[x] += w * static_cast<Acc>(LoadWord(r + 2 * x));
      }
    }
    const TDivisor& div = rows.Divisor[static_cast<size_t>(y)];
    for (int64_t x = 0; x < samples; ++x)
      StoreSample<T>(dst, x, div.TruncClamped(a[x], kSampleMax<T>));
  }
};

}  // namespace

}  // namespace proc_detail

namespace {
// Rows TRowResampler keeps beyond the kernel window, so that the pushing side
// can run ahead of the side making rows and neither waits for every row.
constexpr int32_t kRowsAhead = 64;
}  // namespace

// Pushing writes the slots and the padded buffer, while making a row reads the slots and writes
// the row pointers. The two sides therefore share just the slots, and the row limits keep them on
// different ones. The tables are not changed after Start.
struct TRowResampler::TImpl {
  using THorizontal = void (*)(const uint8_t*, uint8_t*, size_t, uint8_t*,
                               const proc_detail::TContributors&, const std::vector<int32_t>&,
                               const proc_detail::TTapPairs*);
  using TVertical = void (*)(const std::vector<const uint8_t*>&, const proc_detail::TContributors&,
                             const proc_detail::TTapPairs*, int32_t, int64_t, uint8_t*);
  proc_detail::TContributors columns, rows;
  std::vector<int32_t> offsets;
  // Empty when the format or the weights rule out the vector routines; a null pointer is then
  // passed on and the scalar code runs.
  std::optional<proc_detail::TTapPairs> columnPairs, rowPairs;
  THorizontal horizontal = nullptr;
  TVertical vertical = nullptr;
  int64_t samples = 0;     // samples of a destination row
  size_t sourceBytes = 0;  // bytes of a source row
  size_t slotBytes = 0;
  int32_t band = 0;
  // For destination row Y, last holds the highest source row needed by rows 0 .. Y, and firstFrom
  // the lowest needed by row Y and those after it.
  std::vector<int32_t> last, firstFrom;
  // A ring of band rows of slotBytes each; source row R lives in slot R % band.
  std::vector<uint8_t> slots;
  std::vector<uint8_t> padded;
  std::vector<const uint8_t*> rowsOf;

  // Fixes the sample type and channel count in two function pointers, so the per-row calls need no
  // format test. Both contributor tables must be built before this, as the offsets and pairs
  // derive from them.
  template <typename T, int Channels>
  void Use() {
    horizontal = &proc_detail::TRowKernels<T, Channels>::Horizontal;
    vertical = &proc_detail::TRowKernels<T, Channels>::Vertical;
    offsets.resize(columns.Index.size());
    for (size_t k = 0; k < offsets.size(); ++k) offsets[k] = columns.Index[k] * Channels;
    if (proc_detail::kHaveVectorPath && sizeof(T) == 1 && Channels >= 3 &&
        proc_detail::SuitsVectorPath(columns))
      columnPairs = proc_detail::PairTaps(columns, Channels);
    if (columnPairs) proc_detail::AddTapRuns(*columnPairs, columns, Channels);
    if (proc_detail::kHaveVectorPath && sizeof(T) == 1 && proc_detail::SuitsVectorPath(rows))
      rowPairs = proc_detail::PairTaps(rows, 1);
  }
};

TRowResampler::TRowResampler() = default;
TRowResampler::~TRowResampler() = default;

bool TRowResampler::Start(int32_t sw, int32_t sh, TPxPixelFormat format, int32_t dw, int32_t dh,
                          TResampleFilter filter) {
  // The old state is dropped first, so after a refused Start the object counts as not started and
  // BandRows and DestRows return 0.
  impl_.reset();
  // The kernel filters on the formats the general routine resamples as
  // they are; a 1 x 1 source, an unchanged size and the other filters take
  // routes of their own there.
  const TResampleKernel* kernel = ResampleKernel(filter);
  if (!kernel || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || (sw == 1 && sh == 1) ||
      (sw == dw && sh == dh))
    return false;
  if (format != px8g && format != px16g && format != px24RGB) return false;
  // The new state is filled in a local object and handed over at the end, so the resampler is not
  // seen half prepared.
  auto impl = std::make_unique<TImpl>();
  impl->columns = proc_detail::BuildKernelContributors(sw, dw, *kernel);
  impl->rows = proc_detail::BuildKernelContributors(sh, dh, *kernel);
  const int channels = format == px24RGB ? 3 : 1;
  const int sampleBytes = format == px16g ? 2 : 1;
  if (format == px8g)
    impl->Use<uint8_t, 1>();
  else if (format == px16g)
    impl->Use<uint16_t, 1>();
  else
    impl->Use<uint8_t, 3>();
  impl->samples = int64_t{dw} * channels;
  impl->sourceBytes = static_cast<size_t>(int64_t{sw} * channels * sampleBytes);
  impl->slotBytes = static_cast<size_t>(impl->samples * sampleBytes) + 16;
  impl->padded.assign(impl->sourceBytes + proc_detail::kRowPadding, 0);

  // The rows each destination row reads, and how many must be held at once.
  const proc_detail::TContributors& r = impl->rows;
  impl->last.resize(static_cast<size_t>(dh));
  impl->firstFrom.resize(static_cast<size_t>(dh));
  // A running maximum, because mirrored taps near the bottom may point to lower rows than those of
  // the row before. The limit thus never falls from one destination row to the next.
  int32_t highest = 0;
  for (int32_t y = 0; y < dh; ++y) {
    for (uint32_t k = r.Start[y]; k < r.Start[y + 1]; ++k) highest = std::max(highest, r.Index[k]);
    impl->last[static_cast<size_t>(y)] = highest;
  }
  // The counterpart from the end: going backwards, the minimum includes what later rows still
  // read, so a source row is not given up while any of them needs it.
  int32_t lowest = sh - 1;
  for (int32_t y = dh - 1; y >= 0; --y) {
    for (uint32_t k = r.Start[y]; k < r.Start[y + 1]; ++k) lowest = std::min(lowest, r.Index[k]);
    impl->firstFrom[static_cast<size_t>(y)] = lowest;
  }
  int32_t span = 1;
  for (int32_t y = 0; y < dh; ++y)
    span = std::max(
        span, impl->last[static_cast<size_t>(y)] - impl->firstFrom[static_cast<size_t>(y)] + 1);
  // A window of 9 rows gives a band of 73 for a tall source; with 40 source rows the band is 40
  // and no slot is ever reused.
  impl->band = std::min(sh, span + kRowsAhead);
  impl->slots.assign(impl->slotBytes * static_cast<size_t>(impl->band), 0);
  impl->rowsOf.assign(static_cast<size_t>(sh), nullptr);
  impl_ = std::move(impl);
  return true;
}

// This and DestRows can be called before Start, unlike the two lookups after them, which need a
// successful Start and a row number below DestRows().
int32_t TRowResampler::BandRows() const {
  return impl_ ? impl_->band : 0;
}
int32_t TRowResampler::DestRows() const {
  return impl_ ? static_cast<int32_t>(impl_->last.size()) : 0;
}
int32_t TRowResampler::LastSourceRow(int32_t destRow) const {
  return impl_->last[static_cast<size_t>(destRow)];
}
int32_t TRowResampler::FirstSourceRowFrom(int32_t destRow) const {
  return impl_->firstFrom[static_cast<size_t>(destRow)];
}

// The row is resampled horizontally at once and just the result is kept, so the caller's buffer is
// free again on return. It replaces source row R - BandRows() in the ring, which no remaining
// destination row may still need.
void TRowResampler::PushRow(int32_t sourceRow, const uint8_t* pixels) {
  TImpl& m = *impl_;
  uint8_t* slot = m.slots.data() + m.slotBytes * static_cast<size_t>(sourceRow % m.band);
  m.horizontal(pixels, m.padded.data(), m.sourceBytes, slot, m.columns, m.offsets,
               m.columnPairs ? &*m.columnPairs : nullptr);
}

void TRowResampler::MakeRow(int32_t destRow, uint8_t* pixels) {
  TImpl& m = *impl_;
  const proc_detail::TContributors& r = m.rows;
  // Pointers are set again for the taps of this row, since the slot of a source row follows from
  // its number. Nothing here checks that the slot still holds that row; that rests on the caller
  // keeping to LastSourceRow and FirstSourceRowFrom.
  for (uint32_t k = r.Start[destRow]; k < r.Start[destRow + 1]; ++k) {
    const int32_t index = r.Index[k];
    m.rowsOf[static_cast<size_t>(index)] =
        m.slots.data() + m.slotBytes * static_cast<size_t>(index % m.band);
  }
  m.vertical(m.rowsOf, r, m.rowPairs ? &*m.rowPairs : nullptr, destRow, m.samples, pixels);
}

namespace proc_detail {

// These are the layouts other source files can link to. The row resampler uses a subset of them:
// one 8-bit channel, three 8-bit channels and one 16-bit channel.
template void KernelResample<uint8_t, 1>(const TPxBitmap&, TPxBitmap&, const TContributors&,
                                         const TContributors&, int, TProgressRec*);
template void KernelResample<uint8_t, 3>(const TPxBitmap&, TPxBitmap&, const TContributors&,
                                         const TContributors&, int, TProgressRec*);
template void KernelResample<uint8_t, 4>(const TPxBitmap&, TPxBitmap&, const TContributors&,
                                         const TContributors&, int, TProgressRec*);
template void KernelResample<uint16_t, 1>(const TPxBitmap&, TPxBitmap&, const TContributors&,
                                          const TContributors&, int, TProgressRec*);
template void KernelResample<uint16_t, 3>(const TPxBitmap&, TPxBitmap&, const TContributors&,
                                          const TContributors&, int, TProgressRec*);

}  // namespace proc_detail
}  // namespace ardenvale
