#pragma once

// Helpers shared by the BMP reader and writer.

#include <cstdint>
#include <vector>

#include "imaging/core/arith.h"
#include "imaging/core/progress.h"
#include "imaging/core/types.h"

namespace ardenvale::bmp_detail {

inline constexpr uint16_t kSignature = 0x4D42;  // "BM"
inline constexpr int64_t kFileHeaderSize = 14;

// Stored row length: rows are padded to 32 bits.
constexpr int64_t StoredRowLength(int64_t width, int64_t bitsPerPixel) {
  return ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) >> 5) * 4;
}

// The one palette look-up with a value taken from a file or an image: an
// index past the end gives black instead of reading outside the table.
inline TRGB PaletteColour(const std::vector<TRGB>& palette, uint32_t index) {
  return index < palette.size() ? palette[index] : TRGB{};
}

// Resolution fields: pixels per metre <-> dots per inch, halves to even.
inline int32_t PixelsPerMetreToDpi(int32_t ppm) {
  return static_cast<int32_t>(RoundHalfEven(ppm / 100.0 * 2.54));
}
inline int32_t DpiToPixelsPerMetre(int32_t dpi) {
  return static_cast<int32_t>(RoundHalfEven(dpi / 2.54 * 100.0));
}

// Reports trunc(step x factor), either at every step or only when the
// percentage changed since the last report.
class TRowProgress {
 public:
  TRowProgress(TProgressRec& progress, int32_t rows) : progress_(progress) {
    progress_.PercentPerStep = rows > 0 ? 100.0 / rows : 0.0;
  }
  void Every(int64_t step) { progress_.Report(Percent(step)); }
  void OnChange(int64_t step) {
    const int p = Percent(step);
    if (p != last_) {
      last_ = p;
      progress_.Report(p);
    }
  }
  bool Aborted() const { return progress_.Aborted(); }

 private:
  int Percent(int64_t step) const {
    return static_cast<int>(Trunc(static_cast<double>(step) * progress_.PercentPerStep));
  }
  TProgressRec& progress_;
  int last_ = -1;
};

}  // namespace ardenvale::bmp_detail
