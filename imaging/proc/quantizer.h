#pragma once

// Colour quantiser: builds a palette of at most N colours for an image and
// maps any colour to an index of that palette. Used by colour reduction, the
// px24RGB -> px8p conversion and the writers of palette formats.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale {

class TPxBitmap;

enum class TQuantMethod : uint8_t {
  GreyRamp,      // every pixel grey: a ramp of N greys
  PaletteCopy,   // px8p source: its own first N palette entries
  ExactPalette,  // no more than N distinct colours: those colours
  BoxSplit,      // variance box split on a 32 x 32 x 32 histogram
  NeuQuant,      // Dekker's self-organising network with N neurons
};

// Values of TPxGlobalSettings::QuantizerMethod.
inline constexpr int32_t kQuantizerAutomatic = -1;
inline constexpr int32_t kQuantizerNeuQuant = 0;
inline constexpr int32_t kQuantizerBoxSplit = 1;

class TPxQuantizer {
 public:
  // Chooses the method for Image and builds the palette of Count entries.
  // Image may be in any format: px8p keeps its palette, grey formats get the
  // grey ramp, everything else is read as px24RGB.
  TPxQuantizer(const TPxBitmap& image, int count);
  // As above, and copies the palette into Palette (at most its size entries).
  TPxQuantizer(const TPxBitmap& image, int count, std::span<TRGB> palette);
  ~TPxQuantizer();
  TPxQuantizer(const TPxQuantizer&) = delete;
  TPxQuantizer& operator=(const TPxQuantizer&) = delete;

  // Palette index of a colour given as red in bits 16..23, blue in 0..7.
  // Not for concurrent use: the network search keeps a cache of answers.
  int Map(uint32_t rgb24) const;
  int Map(TRGB colour) const { return Map(RGBToRGB24(colour)); }

  // Count entries; those past UsedCount() are black.
  const std::vector<TRGB>& Palette() const { return palette_; }
  int Count() const { return count_; }
  // Entries that carry a colour: the distinct colours found by the exact
  // palette, the boxes made by the box split, Count otherwise.
  int UsedCount() const { return used_; }
  TQuantMethod Method() const { return method_; }
  // The source was found grey (every pixel, or every palette entry).
  bool IsGray() const { return gray_; }

 private:
  struct TExactTable;
  struct TBoxTable;
  class TNeuralNet;

  void Build(const TPxBitmap& image);
  void BuildFromRGB(const TPxBitmap& rgb);

  int count_;
  int used_ = 0;
  bool gray_ = false;
  TQuantMethod method_ = TQuantMethod::GreyRamp;
  std::vector<TRGB> palette_;
  std::vector<TRGB> sourcePalette_;  // PaletteCopy: entries searched by Map
  std::unique_ptr<TExactTable> exact_;
  std::unique_ptr<TBoxTable> boxes_;
  std::unique_ptr<TNeuralNet> net_;
};

// NeuQuant sampling factor for an image of Pixels pixels with the quality
// setting (-1 automatic, else 0..100).
int NeuQuantSamplingFactor(int64_t pixels, int32_t quality);

}  // namespace ardenvale
