// Target-size rules and the filter dispatch of resampling; the nearest-pixel
// copy, the projection filters and the in-place operations.

#include "imaging/proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_conv.h"
#include "imaging/core/progress.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/resample_internal.h"

namespace ardenvale {

using proc_detail::BuildCentredContributors;
using proc_detail::BuildKernelContributors;
using proc_detail::FastLinearResample;
using proc_detail::KernelResample;
using proc_detail::ResampleThreadCount;
using proc_detail::TContributors;

namespace {

// One side of the target size: -1 follows the other side's target in the
// current aspect, 0 keeps the current size, any other value counts by its
// magnitude; at least 1.
int64_t TargetSide(int32_t requested, int64_t current, int64_t otherCurrent, int64_t otherTarget) {
  // A 64-bit result is needed because current * otherTarget can exceed 32 bits, and so can the
  // magnitude of INT32_MIN.
  int64_t side = 0;
  // With 800 x 600 and a request of 400 x -1, the height becomes 600 * 400 / 800 = 300. The
  // division truncates, and a zero other side gives 0, which the floor below turns into 1.
  if (requested == -1)
    side = otherCurrent != 0 ? current * otherTarget / otherCurrent : 0;
  else if (requested == 0)
    side = current;
  else
    side = std::abs(static_cast<int64_t>(requested));
  return std::max<int64_t>(side, 1);
}

}  // namespace

// Turns a request into a concrete size of at least 1 x 1, or returns nullopt when both sides are
// negative, since then neither can follow the other. Callers treat nullopt as nothing to do.
std::optional<TPxSize> NormaliseTargetSize(int32_t currentWidth, int32_t currentHeight,
                                           int32_t width, int32_t height, bool keepAspect) {
  const int64_t cw = currentWidth, ch = currentHeight;
  // Fitting into a box needs two positive sides. A side of -1 already takes the aspect from
  // TargetSide, and 0 or another negative value asks for a side independent of it.
  if (width <= 0 || height <= 0) keepAspect = false;
  if (width < 0 && height < 0) return std::nullopt;
  int64_t w = TargetSide(width, cw, ch, height);
  // The height is computed from the finished w, not from the raw width, so a width of 0 has
  // already become the current width when a height of -1 follows it. The width above sees the raw
  // height.
  int64_t h = TargetSide(height, ch, cw, w);
  // Shrinks one side of the requested box so the picture fits inside it with its aspect kept.
  if (keepAspect) {
    if (cw == 0 || ch == 0) {
      w = h = 1;
    } else {
      // The side with the larger reduction ratio decides. For 800 x 600 into 400 x 400 the ratios
      // are 2 and 1.5, so the scale is 400 / 800 = 0.5 and the result is 400 x 300.
      const double scale = static_cast<double>(cw) / static_cast<double>(w) >
                                   static_cast<double>(ch) / static_cast<double>(h)
                               ? static_cast<double>(w) / static_cast<double>(cw)
                               : static_cast<double>(h) / static_cast<double>(ch);
      // A thin image can round down to nothing: 1000 x 2 into 100 x 100 has scale 0.1, and its
      // height of 0.2 rounds to 0, so the minimum of 1 keeps the size valid.
      w = std::max<int64_t>(RoundHalfEven(static_cast<double>(cw) * scale), 1);
      h = std::max<int64_t>(RoundHalfEven(static_cast<double>(ch) * scale), 1);
    }
  }
  // Both sides must fit the 32-bit fields of TPxSize. A requested width of INT32_MIN, for example,
  // has the magnitude 2147483648 and is cut to 2147483647.
  w = std::min<int64_t>(w, INT32_MAX);
  h = std::min<int64_t>(h, INT32_MAX);
  return TPxSize{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

namespace {

bool IsProjection(TResampleFilter f) {
  return f == rfProjectBW || f == rfProjectWB;
}
// Tests a range, so the enumerators from rfWICNearestNeighbor to rfWICFant must stay contiguous
// and hold nothing but platform filters.
bool IsPlatformScaler(TResampleFilter f) {
  return f >= rfWICNearestNeighbor && f <= rfWICFant;
}

// Carries over the settings that belong to the image but not to its pixels. A new field of this
// kind has to be added here, or resampling drops it.
void CopyImageFields(const TPxBitmap& source, TPxBitmap& destination) {
  destination.BlackWhiteMethod = source.BlackWhiteMethod;
  destination.DisplayRangeLow = source.DisplayRangeLow;
  destination.DisplayRangeHigh = source.DisplayRangeHigh;
  destination.InputProfile = source.InputProfile;
  destination.OutputProfile = source.OutputProfile;
}

// Gives the destination a fresh buffer in the given format with the source's settings; the pixels
// are still to be filled in by the caller. The old image is released first, so source and
// destination must be different objects. On false the caller must not write pixels.
bool AllocateLike(const TPxBitmap& source, TPxBitmap& destination, int32_t w, int32_t h,
                  TPxPixelFormat format) {
  destination.ReleaseImage(true);
  destination.SetMinFileSize(source.MinFileSize());
  destination.SetRowAlignment(source.RowAlignment());
  if (!destination.Allocate(w, h, format)) return false;
  // Palette indexes keep their meaning just when the format is unchanged, as in the nearest-pixel
  // copy of a paletted image.
  if (format == source.PixelFormat()) source.CopyPaletteTo(destination);
  CopyImageFields(source, destination);
  return true;
}

// A px24RGB copy of Source (pixels only).
void ColourCopy(const TPxBitmap& source, TPxBitmap& copy) {
  // Leaves the source untouched: the conversion runs on the copy, which costs a second image in
  // memory for as long as the caller holds it.
  copy.SetMinFileSize(source.MinFileSize());
  copy.AssignImage(source);
  copy.SetPixelFormat(px24RGB);
}

// --- nearest-pixel copy (rfNone)

std::vector<int32_t> NearestMap(int32_t sourceLen, int32_t destLen) {
  // Entry i is the source position for destination position i, taken from the left edge of the
  // pixel and not its centre. From 10 to 4 the ratio is 2.5 and the map is 0, 2, 5, 7. The minimum
  // guards the last entry against floating-point rounding past the end. destLen must be above 0.
  std::vector<int32_t> map(static_cast<size_t>(destLen));
  const double ratio = static_cast<double>(sourceLen) / static_cast<double>(destLen);
  for (int32_t i = 0; i < destLen; ++i)
    map[static_cast<size_t>(i)] = static_cast<int32_t>(
        std::min<int64_t>(sourceLen - 1, Trunc(static_cast<double>(i) * ratio)));
  return map;
}

// Copies whole pixels without mixing them, so it works in any whole-byte format, palette indexes
// included. Both bitmaps must have the same format, which AllocateLike ensures.
void NearestCopy(const TPxBitmap& source, TPxBitmap& destination) {
  const std::vector<int32_t> xs = NearestMap(source.Width(), destination.Width());
  const std::vector<int32_t> ys = NearestMap(source.Height(), destination.Height());
  const int bytes = source.BitCount() / 8;
  const int32_t dw = destination.Width();
  for (int32_t y = 0; y < destination.Height(); ++y) {
    const uint8_t* s = source.Scanline(ys[static_cast<size_t>(y)]);
    uint8_t* d = destination.Scanline(y);
    // One bit per pixel makes bytes 0 here, so this format needs its own loop.
    if (source.PixelFormat() == px1g) {
      // The loop below just sets bits, so the row must start cleared.
      std::memset(d, 0, static_cast<size_t>(destination.RowLen()));
      for (int32_t x = 0; x < dw; ++x) {
        const int32_t sx = xs[static_cast<size_t>(x)];
        // The leftmost pixel is the highest bit: pixel 10 lies in byte 1 under the mask 0x80 >> 2
        // = 0x20.
        if (s[sx >> 3] & (0x80 >> (sx & 7))) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      continue;
    }
    for (int32_t x = 0; x < dw; ++x)
      std::memcpy(d + static_cast<int64_t>(x) * bytes,
                  s + static_cast<int64_t>(xs[static_cast<size_t>(x)]) * bytes,
                  static_cast<size_t>(bytes));
  }
}

// --- 1 x 1 source (never 1-bit here): every destination pixel is that pixel

void FillFromSinglePixel(const TPxBitmap& source, TPxBitmap& destination) {
  // Needs a format of whole bytes per pixel; for a 1-bit image this would be 0 and nothing would
  // be copied.
  const int bytes = source.BitCount() / 8;
  const uint8_t* pixel = source.Scanline(0);
  for (int32_t y = 0; y < destination.Height(); ++y) {
    uint8_t* d = destination.Scanline(y);
    for (int32_t x = 0; x < destination.Width(); ++x)
      std::memcpy(d + static_cast<int64_t>(x) * bytes, pixel, static_cast<size_t>(bytes));
  }
}

// --- projection filters: each destination pixel is the darkest (BW) or the
// lightest (WB) source pixel of the area it covers, so one-pixel lines
// survive any reduction.

struct TBox {
  // A half-open range of source positions: First is included, End is not.
  int32_t First;
  int32_t End;
};

// Rounds the start down and the end up, so each source pixel falls in at least one box and
// neighbours may share one. From 10 to 4 the boxes are 0..3, 2..5, 5..8 and 7..10, ends excluded.
// The products are formed in 64 bits because position times length can overflow 32.
std::vector<TBox> ProjectionBoxes(int32_t sourceLen, int32_t destLen) {
  std::vector<TBox> boxes(static_cast<size_t>(destLen));
  for (int32_t i = 0; i < destLen; ++i) {
    const auto first = static_cast<int32_t>(static_cast<int64_t>(i) * sourceLen / destLen);
    const auto end =
        static_cast<int32_t>((static_cast<int64_t>(i + 1) * sourceLen + destLen - 1) / destLen);
    boxes[static_cast<size_t>(i)] = {first, std::max(end, first + 1)};
  }
  return boxes;
}

// Reduces each source row horizontally into line, then merges the rows of a box into acc. The
// channels are compared separately, so a result can be a colour found nowhere in the source: pure
// red next to pure blue gives black for the darkest. Samples are single bytes, so 16-bit formats
// must not come here.
template <int Channels>
void ProjectRows(const TPxBitmap& source, TPxBitmap& destination, bool darkest) {
  const std::vector<TBox> cols = ProjectionBoxes(source.Width(), destination.Width());
  const std::vector<TBox> rows = ProjectionBoxes(source.Height(), destination.Height());
  const int64_t samples = static_cast<int64_t>(destination.Width()) * Channels;
  std::vector<uint8_t> line(static_cast<size_t>(samples));
  std::vector<uint8_t> acc(static_cast<size_t>(samples));
  auto pick = [darkest](uint8_t a, uint8_t b) { return darkest ? std::min(a, b) : std::max(a, b); };
  for (int32_t y = 0; y < destination.Height(); ++y) {
    const TBox& rb = rows[static_cast<size_t>(y)];
    // The starting value must lose against any sample: 255 for the minimum, 0 for the maximum.
    std::fill(acc.begin(), acc.end(), darkest ? 255 : 0);
    for (int32_t r = rb.First; r < rb.End; ++r) {
      const uint8_t* s = source.Scanline(r);
      for (size_t i = 0; i < cols.size(); ++i) {
        for (int c = 0; c < Channels; ++c) {
          uint8_t v = s[static_cast<int64_t>(cols[i].First) * Channels + c];
          for (int32_t j = cols[i].First + 1; j < cols[i].End; ++j)
            v = pick(v, s[static_cast<int64_t>(j) * Channels + c]);
          line[i * Channels + c] = v;
        }
      }
      for (int64_t x = 0; x < samples; ++x) acc[static_cast<size_t>(x)] = pick(acc[x], line[x]);
    }
    // acc holds the pixels alone, so padding at the end of the destination row is left as it was.
    std::memcpy(destination.Scanline(y), acc.data(), acc.size());
  }
}

// Goes through 8-bit grey so that ProjectRows can compare samples, then packs the result back into
// bits. The destination must already be allocated as px1g.
void ProjectBits(const TPxBitmap& source, TPxBitmap& destination, bool darkest) {
  TPxBitmap grey;
  grey.SetMinFileSize(source.MinFileSize());
  grey.AssignImage(source);
  grey.SetPixelFormat(px8g);
  TPxBitmap out;
  out.SetMinFileSize(source.MinFileSize());
  if (!out.Allocate(destination.Width(), destination.Height(), px8g)) return;
  ProjectRows<1>(grey, out, darkest);
  for (int32_t y = 0; y < out.Height(); ++y) {
    const uint8_t* s = out.Scanline(y);
    uint8_t* d = destination.Scanline(y);
    std::memset(d, 0, static_cast<size_t>(destination.RowLen()));
    // Grey levels from 128 up become set bits. Pixel 9, for instance, sets 0x40 in byte 1.
    for (int32_t x = 0; x < out.Width(); ++x)
      if (s[x] >= 128) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

// --- the routines by format

struct TSampleLayout {
  // True for 16-bit samples, false for 8-bit ones.
  bool Words;
  int Channels;
};

// Formats the integer scalers handle natively.
std::optional<TSampleLayout> NativeLayout(TPxPixelFormat f) {
  // Formats that end in nullopt, such as px8p, have to be converted before scaling; averaging
  // palette indexes would give unrelated colours.
  switch (f) {
    case px8g:
      return TSampleLayout{false, 1};
    case px24RGB:
      return TSampleLayout{false, 3};
    case px32RGB:
      return TSampleLayout{false, 4};
    case px16g:
      return TSampleLayout{true, 1};
    case pxRGB48:
      return TSampleLayout{true, 3};
    default:
      return std::nullopt;
  }
}

// Picks the template instance for a layout known at run time. The final branch takes any 16-bit
// layout that is not one channel as three, so a new entry in NativeLayout may need a new branch
// here. The columns must be built for the two widths and the rows for the two heights.
void RunKernel(const TPxBitmap& source, TPxBitmap& destination, TSampleLayout layout,
               const TContributors& columns, const TContributors& rows, TProgressRec* progress) {
  const int threads = ResampleThreadCount(source);
  if (!layout.Words) {
    if (layout.Channels == 1)
      KernelResample<uint8_t, 1>(source, destination, columns, rows, threads, progress);
    else if (layout.Channels == 3)
      KernelResample<uint8_t, 3>(source, destination, columns, rows, threads, progress);
    else
      KernelResample<uint8_t, 4>(source, destination, columns, rows, threads, progress);
  } else if (layout.Channels == 1) {
    KernelResample<uint16_t, 1>(source, destination, columns, rows, threads, progress);
  } else {
    KernelResample<uint16_t, 3>(source, destination, columns, rows, threads, progress);
  }
}

// The dedicated bilinear and bicubic scalers and the stand-in for the
// platform scaler: centre-aligned separable filters in the source's format.
void CentredScale(const TPxBitmap& source, TPxBitmap& destination, TSampleLayout layout,
                  const TResampleKernel& kernel, TProgressRec* progress) {
  const TContributors columns =
      BuildCentredContributors(source.Width(), destination.Width(), kernel);
  const TContributors rows =
      BuildCentredContributors(source.Height(), destination.Height(), kernel);
  RunKernel(source, destination, layout, columns, rows, progress);
}

// The named resampling filters: Filter's kernel, the linear one for a filter
// without a kernel of its own.
void FilterScale(const TPxBitmap& source, TPxBitmap& destination, TSampleLayout layout,
                 TResampleFilter filter, TProgressRec* progress) {
  // A null result means the filter has no kernel, so the pointer must be checked before it is
  // dereferenced.
  const TResampleKernel* kernel = ResampleKernel(filter);
  if (!kernel) kernel = ResampleKernel(rfLinear);
  const TContributors columns =
      BuildKernelContributors(source.Width(), destination.Width(), *kernel);
  const TContributors rows =
      BuildKernelContributors(source.Height(), destination.Height(), *kernel);
  RunKernel(source, destination, layout, columns, rows, progress);
}

// Expects px8g or px16g and a destination already allocated in the same format.
void GreyResample(const TPxBitmap& source, TPxBitmap& destination, TResampleFilter filter,
                  TProgressRec* progress) {
  const bool words = source.PixelFormat() == px16g;
  if (filter == rfFastLinear) {
    if (words)
      FastLinearResample<uint16_t, 1>(source, destination, progress);
    else
      FastLinearResample<uint8_t, 1>(source, destination, progress);
    return;
  }
  // Projection compares bytes, so px16g passes on to FilterScale even with a projection filter.
  if (IsProjection(filter) && !words) {
    ProjectRows<1>(source, destination, filter == rfProjectBW);
    return;
  }
  FilterScale(source, destination, TSampleLayout{words, 1}, filter, progress);
}

// Expects px24RGB on both sides; other formats arrive here through ColourCopy.
void ColourResample(const TPxBitmap& source, TPxBitmap& destination, TResampleFilter filter,
                    TProgressRec* progress) {
  if (filter == rfFastLinear) {
    FastLinearResample<uint8_t, 3>(source, destination, progress);
  } else if (IsProjection(filter)) {
    ProjectRows<3>(source, destination, filter == rfProjectBW);
  } else {
    FilterScale(source, destination, TSampleLayout{false, 3}, filter, progress);
  }
}

// The general routine for every source that is not 1-bit.
void GeneralResample(const TPxBitmap& source, TPxBitmap& destination, int32_t dw, int32_t dh,
                     TResampleFilter filter, TProgressRec* progress) {
  // The order of the tests decides the result format. The centred scalers keep the five formats of
  // NativeLayout, while the named filters keep px8g, px16g and px24RGB. A px32RGB image thus stays
  // px32RGB under rfBilinear but becomes px24RGB under a named filter.
  const TPxPixelFormat format = source.PixelFormat();
  // One pixel leaves nothing to interpolate, so the filter is ignored and the format kept.
  if (source.Width() == 1 && source.Height() == 1) {
    if (AllocateLike(source, destination, dw, dh, format)) FillFromSinglePixel(source, destination);
    return;
  }
  if (filter == rfBilinear || filter == rfBicubic) {
    if (const auto layout = NativeLayout(format)) {
      if (AllocateLike(source, destination, dw, dh, format))
        CentredScale(source, destination, *layout, proc_detail::CentredKernel(filter), progress);
      return;
    }
    // Reached for formats without a native layout, such as px8p, which go on with the default
    // filter.
    filter = kDefaultResampleFilter;
  }
  // All platform filters share the centred bilinear kernel, whichever of them was asked for.
  if (IsPlatformScaler(filter)) {
    if (const auto layout = NativeLayout(format)) {
      if (AllocateLike(source, destination, dw, dh, format))
        CentredScale(source, destination, *layout, proc_detail::CentredKernel(rfBilinear),
                     progress);
      return;
    }
    TPxBitmap colour;
    ColourCopy(source, colour);
    if (AllocateLike(colour, destination, dw, dh, px24RGB))
      CentredScale(colour, destination, TSampleLayout{false, 3},
                   proc_detail::CentredKernel(rfBilinear), progress);
    return;
  }
  if (format == px8g || format == px16g) {
    if (AllocateLike(source, destination, dw, dh, format))
      GreyResample(source, destination, filter, progress);
    return;
  }
  if (format == px24RGB) {
    if (AllocateLike(source, destination, dw, dh, px24RGB))
      ColourResample(source, destination, filter, progress);
    return;
  }
  TPxBitmap colour;
  ColourCopy(source, colour);
  if (AllocateLike(colour, destination, dw, dh, px24RGB))
    ColourResample(colour, destination, filter, progress);
  // AllocateLike took these fields from the intermediate copy, which carries pixels only, so they
  // are set again from the real source.
  CopyImageFields(source, destination);
}

void ResamplePixels(const TPxBitmap& source, TPxBitmap& destination, int32_t dw, int32_t dh,
                    TResampleFilter filter, TProgressRec* progress) {
  // Tested before the format, so the nearest-pixel copy keeps 1-bit and paletted images as they
  // are.
  if (filter == rfNone) {
    if (AllocateLike(source, destination, dw, dh, source.PixelFormat()))
      NearestCopy(source, destination);
    return;
  }
  if (source.PixelFormat() != px1g) {
    GeneralResample(source, destination, dw, dh, filter, progress);
    return;
  }
  // Picking the darkest or lightest pixel of black and white yields no new levels, so this path
  // can stay 1-bit.
  if (IsProjection(filter)) {
    if (AllocateLike(source, destination, dw, dh, px1g))
      ProjectBits(source, destination, filter == rfProjectBW);
    return;
  }
  // The mix of black and white pixels needs grey levels: the result is
  // colour. The dedicated scalers want equal formats, which this is not.
  TPxBitmap colour;
  ColourCopy(source, colour);
  if (filter == rfBilinear || filter == rfBicubic) filter = kDefaultResampleFilter;
  GeneralResample(colour, destination, dw, dh, filter, progress);
  CopyImageFields(source, destination);
}

}  // namespace

// Resamples the pixels first and the alpha channel second, each through ResamplePixels with the
// same filter. If the pixels cannot be allocated the destination stays empty, which is how callers
// detect failure.
void ResampleInto(const TPxBitmap& source, TPxBitmap& destination, int32_t destWidth,
                  int32_t destHeight, TResampleFilter filter, TProgressRec* progress) {
  // AllocateLike releases the destination before the source is read, so resampling a bitmap into
  // itself has to work from a copy.
  if (&source == &destination) {
    TPxBitmap copy;
    copy.Assign(source);
    ResampleInto(copy, destination, destWidth, destHeight, filter, progress);
    return;
  }
  if (source.IsEmpty() || destWidth <= 0 || destHeight <= 0) {
    destination.ReleaseImage(true);
    return;
  }
  // Must come before any test on the filter, so that an out-of-range value is handled as the
  // default one.
  if (filter >= kResampleFilterCount) filter = kDefaultResampleFilter;
  // At equal size no filter runs, so the format is kept: a 1-bit image stays 1-bit even with a
  // filter that would otherwise return px24RGB.
  if (destWidth == source.Width() && destHeight == source.Height()) {
    destination.Assign(source);
    return;
  }
  ResamplePixels(source, destination, destWidth, destHeight, filter, progress);
  if (destination.IsEmpty()) return;
  const TPxBitmap* alpha = source.AlphaChannelIfAny();
  if (!alpha || alpha->IsEmpty()) {
    // Drops a channel the destination may still hold from earlier use, whose size need not match
    // the new pixels.
    destination.RemoveAlphaChannel();
    return;
  }
  auto resampled = std::make_unique<TPxBitmap>();
  resampled->SetMinFileSize(alpha->MinFileSize());
  // Passes no progress record, so the caller's progress covers the colour pass alone.
  ResamplePixels(*alpha, *resampled, destWidth, destHeight, filter, nullptr);
  // AllocateLike does not copy this flag, so it is carried over by hand before ownership of the
  // channel moves to the destination.
  resampled->Full = alpha->Full;
  destination.SetAlphaChannel(std::move(resampled));
}

void Resample(TPxBitmap& bitmap, int32_t width, int32_t height, bool shrinkOnly, bool keepAspect,
              TResampleFilter filter) {
  if (bitmap.IsEmpty()) return;
  const auto size = NormaliseTargetSize(bitmap.Width(), bitmap.Height(), width, height, keepAspect);
  if (!size || (size->Width == bitmap.Width() && size->Height == bitmap.Height())) return;
  // Both sides must get smaller: 800 x 600 to 400 x 600 is refused because the height stays the
  // same.
  if (shrinkOnly && (size->Width >= bitmap.Width() || size->Height >= bitmap.Height())) return;
  TPxBitmap result;
  ResampleInto(bitmap, result, size->Width, size->Height, filter);
  // The result is built aside and assigned on success, so a failed allocation leaves the bitmap as
  // it was.
  if (!result.IsEmpty()) bitmap.Assign(result);
}

// Scales both sides by one factor, so no aspect fitting is asked for. At 1.5, a 100 x 75 image
// gives 150 and 112.5, and the half rounds to the even 112.
void ResampleByFactor(TPxBitmap& bitmap, TResampleFilter filter, double factor) {
  if (bitmap.IsEmpty() || factor == 0.0) return;
  const int64_t w = RoundHalfEven(factor * bitmap.Width());
  const int64_t h = RoundHalfEven(factor * bitmap.Height());
  // Clamped while still 64-bit, since a plain cast of a larger value to int32_t would change it to
  // an unrelated size.
  Resample(bitmap, static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)),
           static_cast<int32_t>(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)), false, false,
           filter);
}

// Settles the target size before BeginOperation, so a request that changes nothing returns without
// starting an operation. Once begun, the operation is ended whether or not the resampling
// succeeded.
void TImageProc::Resample(int32_t width, int32_t height, bool keepAspect, TResampleFilter filter) {
  TPxBitmap* bitmap = AttachedBitmap();
  if (!bitmap || bitmap->IsEmpty()) return;
  const auto size =
      NormaliseTargetSize(bitmap->Width(), bitmap->Height(), width, height, keepAspect);
  if (!size || (size->Width == bitmap->Width() && size->Height == bitmap->Height())) return;
  // From here on the pointer returned by BeginOperation replaces the earlier one. A null means the
  // operation did not start, so EndOperation is not called.
  bitmap = BeginOperation(kAnyPixelFormat);
  if (!bitmap) return;
  TPxBitmap scratch;
  ResampleInto(*bitmap, scratch, size->Width, size->Height, filter, &Progress());
  if (!scratch.IsEmpty()) bitmap->Assign(scratch);
  EndOperation();
}

namespace proc_detail {

// Any filter other than rfBicubic gets the bilinear kernel. The second member is the radius beyond
// which the kernel is zero, and it must match the function. The kernels are static, so the
// returned reference stays valid after the call.
const TResampleKernel& CentredKernel(TResampleFilter filter) {
  static const TResampleKernel bilinear{[](double x) { return std::max(0.0, 1.0 - std::abs(x)); },
                                        1.0};
  // The Catmull-Rom cubic. Halfway between two pixels the weights are 0.5625 for the two nearest
  // and -0.0625 for the next two, which add up to 1. The negative weights can push a sum outside
  // the sample range near sharp edges.
  static const TResampleKernel bicubic{[](double x) {
                                         const double a = std::abs(x);
                                         if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
                                         if (a < 2.0) return ((-0.5 * a + 2.5) * a - 4.0) * a + 2.0;
                                         return 0.0;
                                       },
                                       2.0};
  return filter == rfBicubic ? bicubic : bilinear;
}

}  // namespace proc_detail

}  // namespace ardenvale
