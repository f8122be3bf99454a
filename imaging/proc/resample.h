#pragma once

// Resampling of TPxBitmap images: the filters, the target-size rules and the
// resampling routines behind TImageProc::Resample.

#include <cstdint>
#include <optional>

#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;
struct TProgressRec;

// Filter codes are stored and passed as numbers, so they must not change.
enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
  rfWICNearestNeighbor = 14,
  rfWICLinear = 15,
  rfWICCubic = 16,
  rfWICFant = 17,
};
inline constexpr int kResampleFilterCount = 18;
// The filter that stands in where a routine cannot serve the one asked for,
// and the default of writers that resample (icon entries).
inline constexpr TResampleFilter kDefaultResampleFilter = rfFastLinear;

// A filter kernel of the kernel algorithm (codes 1 to 8) and its support in
// source pixels.
struct TResampleKernel {
  double (*Weight)(double x);
  double Support;
};
// Null for the filters that have no kernel.
const TResampleKernel* ResampleKernel(TResampleFilter filter);

struct TPxSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TPxSize&, const TPxSize&) = default;
};

// The size a resample of a CW x CH image to W x H produces (-1 derives a side
// from the other, 0 keeps it, other negatives count by their magnitude);
// nullopt when the request leaves the image unchanged.
std::optional<TPxSize> NormaliseTargetSize(int32_t currentWidth, int32_t currentHeight,
                                           int32_t width, int32_t height, bool keepAspect);

// Resamples Source into Destination, which becomes a DW x DH image; its pixel
// format follows from the source format and the filter (a px8p source gives
// px24RGB, for example). The alpha channel is resampled along. Progress, when
// given, is reported in percent.
void ResampleInto(const TPxBitmap& source, TPxBitmap& destination, int32_t destWidth,
                  int32_t destHeight, TResampleFilter filter, TProgressRec* progress = nullptr);

// Resizes Bitmap in place (the operation TPxBitmap.Resample of the imaging
// library). ShrinkOnly refuses any size that is not smaller on both sides.
void Resample(TPxBitmap& bitmap, int32_t width, int32_t height, bool shrinkOnly, bool keepAspect,
              TResampleFilter filter);
// Resample to round(Factor x Width) x round(Factor x Height).
void ResampleByFactor(TPxBitmap& bitmap, TResampleFilter filter, double factor);

}  // namespace ardenvale
