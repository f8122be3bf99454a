#pragma once

// Resampling of TPxBitmap images: the filters, the target-size rules and the
// resampling routines behind TImageProc::Resample.

#include <cstdint>
#include <memory>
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

// Row-by-row resampling with the kernel filters, giving exactly the rows
// ResampleInto gives for the same source: source rows are pushed in order and
// a destination row is made once the source rows it needs are in. Only a band
// of horizontally resampled rows is kept, so a caller may push from one
// thread and make rows on another, as long as it keeps to the limits below.
class TRowResampler {
 public:
  TRowResampler();
  ~TRowResampler();
  TRowResampler(const TRowResampler&) = delete;
  TRowResampler& operator=(const TRowResampler&) = delete;

  // False when ResampleInto would take another route for this source,
  // size and filter (those sources are resampled whole).
  bool Start(int32_t sourceWidth, int32_t sourceHeight, TPxPixelFormat format, int32_t destWidth,
             int32_t destHeight, TResampleFilter filter);
  // Rows of the band: source row R may be pushed once FirstSourceRowFrom(Y)
  // > R - BandRows(), Y being the next destination row to be made.
  int32_t BandRows() const;
  int32_t DestRows() const;
  // Every source row up to this one must be in before destination row Y is made.
  int32_t LastSourceRow(int32_t destRow) const;
  // The first source row that destination rows Y and later still need.
  int32_t FirstSourceRowFrom(int32_t destRow) const;
  // Source row R (rows in order, R = 0, 1, ...), in the format given to Start.
  void PushRow(int32_t sourceRow, const uint8_t* pixels);
  // Destination row Y in the same format.
  void MakeRow(int32_t destRow, uint8_t* pixels);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Resizes Bitmap in place (the operation TPxBitmap.Resample of the imaging
// library). ShrinkOnly refuses any size that is not smaller on both sides.
void Resample(TPxBitmap& bitmap, int32_t width, int32_t height, bool shrinkOnly, bool keepAspect,
              TResampleFilter filter);
// Resample to round(Factor x Width) x round(Factor x Height).
void ResampleByFactor(TPxBitmap& bitmap, TResampleFilter filter, double factor);

}  // namespace ardenvale
