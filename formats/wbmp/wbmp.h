#pragma once

// WBMP (wireless bitmap) type 0 only: one bit a pixel, a set bit is white.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads the image at the stream position into an px1g buffer. A bad header,
// or fewer bytes than the header promises, fails with the reason.
void ReadWbmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
              TProgressRec& progress);

// Writes Bitmap as 1 bit per pixel, cut to at most 255 x 255 pixels (the
// caller's bitmap is not changed).
void WriteWbmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

namespace formats {
void Register_wbmp();
}

}  // namespace ardenvale
