#pragma once

// What the reader learns from the headers before OpenJPEG sees the data: the
// JP2 boxes that lead to the code stream, the image and tile geometry of
// SIZ, and the coding styles that decide how many packets the code stream
// must hold. OpenJPEG allocates its tile, component and precinct structures
// from these values as soon as it reads them, so they are checked here
// against the pixel limit and against what the bytes can possibly carry.

#include <cstdint>
#include <vector>

#include "imaging/core/byte_reader.h"
#include "imaging/core/progress.h"

namespace ardenvale::j2k {

struct TComponentSize {
  int Precision = 0;  // bits
  bool Signed = false;
  uint32_t StepX = 1;
  uint32_t StepY = 1;
};

struct TJ2kLayout {
  bool Jp2 = false;
  // Where the code stream starts, relative to the reader's start, and its
  // length (for a JP2 file, the contents of the code stream box).
  int64_t CodeStreamStart = 0;
  int64_t CodeStreamBytes = 0;
  // SIZ: the image area on the reference grid and the tiling.
  uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  uint32_t TileWidth = 0, TileHeight = 0, TileX0 = 0, TileY0 = 0;
  std::vector<TComponentSize> Components;
  // Columns of a JP2 palette (pclr), 0 without one.
  int PaletteColumns = 0;

  int64_t Width() const { return int64_t{X1} - X0; }
  int64_t Height() const { return int64_t{Y1} - Y0; }
  int64_t TilesAcross() const;
  int64_t TilesDown() const;
  // Samples OpenJPEG holds for the decoded image, palette outputs included.
  int64_t Samples() const;
};

// The most samples a code stream of Bytes bytes may declare. A plain image
// codes to a few hundred bytes whatever its size, so small images pass on
// the pixel limit alone and larger ones need data in proportion.
int64_t MaxSamplesFor(int64_t bytes);

// Reads the headers at the reader's start (a JP2 file when Jp2, else a code
// stream) and checks them; false after Progress.Fail with the reason.
bool ScanJ2kLayout(TByteReader& reader, bool jp2, TJ2kLayout& layout, TProgressRec& progress);

}  // namespace ardenvale::j2k
