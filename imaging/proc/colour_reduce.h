#pragma once

// Colour reduction, grey-scale and black-and-white conversions on a
// TPxBitmap. TImageProc wraps each of these in its processing frame; they can
// also be called directly, in which case an image in a format they do not
// accept is first converted to px24RGB.

#include <cstdint>
#include <functional>

#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;

// Receives the percentage done after each row.
using TPercentCallback = std::function<void(int percent)>;

// Threshold kinds of ThresholdToBlackWhite besides an explicit 0..255.
inline constexpr int kThresholdAverage = -1;
inline constexpr int kThresholdMaxEntropy = -2;

// Count < 3: black and white (Dither non-zero: threshold by the average
// colour, else ordered dither). 3..1024: every pixel replaced by its palette
// colour (the image stays px24RGB), or, with Dither 2 and Count <= 256, a
// px8p image with the quantiser's palette. Count > 1024: nothing.
void ConvertToColours(TPxBitmap& image, int count, uint8_t dither,
                      const TPercentCallback& progress = {});
// Quantises a px24RGB image to Count colours and replaces each pixel by its
// palette colour.
void ReduceColoursInPlace(TPxBitmap& image, int count, const TPercentCallback& progress = {});
// Quantises a px24RGB image to Count (1..256) colours and turns it into px8p.
void ReduceColoursToPalette(TPxBitmap& image, int count, const TPercentCallback& progress = {});
// Palette and indices of Source (any format) for Count colours into
// Destination, which must be px8p at the same size. PaletteUsed becomes the
// number of colours the quantiser used.
void QuantizeBitmapToPalette(const TPxBitmap& source, TPxBitmap& destination, int count);

// px1g becomes px24RGB (0 black, 1 white); any other format is left alone.
void ConvertTo24Bit(TPxBitmap& image);
// Every pixel becomes its grey by the global weights; the image stays px24RGB.
void ConvertToGray(TPxBitmap& image, const TPercentCallback& progress = {});
// px1g by ordered dithering with the 8 x 8 Bayer matrix.
void ConvertToBlackWhite(TPxBitmap& image, const TPercentCallback& progress = {});
// px1g by a threshold: 0..255, kThresholdAverage or kThresholdMaxEntropy.
// Pixels whose grey is below the threshold become black.
void ThresholdToBlackWhite(TPxBitmap& image, int threshold, const TPercentCallback& progress = {});

// Average colour: the integer average of each row, then the integer average
// of the row averages. Pixels count as their displayed colour.
TRGB AverageColour(const TPxBitmap& image);
// Threshold that maximises the summed entropy of the dark and light parts of
// the grey histogram; kThresholdMaxEntropy when the image has one grey only.
int MaxEntropyThreshold(const TPxBitmap& image);

// Makes the px24RGB -> px8p conversion of TPxBitmap use TPxQuantizer.
void InstallQuantizer();
// InstallQuantizer unless a quantiser hook is already installed.
void EnsureQuantizerInstalled();

}  // namespace ardenvale
