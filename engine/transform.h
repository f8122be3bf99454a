#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/options.h"
#include "imaging/proc/resample.h"

namespace ardenvale {
class TPxBitmap;
class TImageIO;
}  // namespace ardenvale

namespace ardenvale::engine {

// Batch converts at full quality; Preview keeps every image at most 500
// pixels on its longer side and uses the fast filters.
enum class TChainMode { Batch, Preview };

inline constexpr int32_t kPreviewSide = 500;

struct TSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// Loads page PageIndex of Path into Image. Driver may be null (a temporary one
// is used). Preview mode asks the reader for a reduced decode and shrinks the
// result to fit 500 x 500. Outputs the size stored in the file.
bool LoadSource(const std::string& path, TPxBitmap& image, int32_t pageIndex, TChainMode mode,
                TImageIO* driver, int32_t& originalWidth, int32_t& originalHeight,
                const std::function<void(int percent)>& onProgress = {});

TSize ComputeTargetSize(const TConvertOptions& options, int32_t width, int32_t height);
// Target size scaled to fit 500 x 500; Factor is the scale (1.0 when it fits).
TSize ComputePreviewSize(const TConvertOptions& options, int32_t width, int32_t height,
                         double& factor);

// Rotation, resizing, canvas, watermark, colour depth, brightness, contrast,
// in that order. Never throws: an error inside makes the result false.
bool TransformImage(const TConvertOptions& options, TPxBitmap& image, const TPxBitmap* watermark,
                    int32_t originalWidth, int32_t originalHeight, TChainMode mode);

// What TransformImage does to a W x H image in batch mode when all it does is
// one resample: the size it makes and the filter. Nullopt for every other
// chain (rotation, canvas, watermark, colour depth other than true colour,
// brightness or contrast, an unchanged size).
struct TResizeOnlyChain {
  int32_t Width = 0;
  int32_t Height = 0;
  TResampleFilter Filter = rfLanczos3;
};
std::optional<TResizeOnlyChain> ResizeOnlyChain(const TConvertOptions& options, bool watermark,
                                                int32_t width, int32_t height);

// Draws Watermark onto Target with the watermark options; Fast selects the
// preview filter, Factor scales size and margins.
void DrawWatermark(const TConvertOptions& options, TPxBitmap& target, const TPxBitmap& watermark,
                   bool fast, double factor);

}  // namespace ardenvale::engine
