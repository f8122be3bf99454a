#pragma once

// Portable anymaps: P1 to P6 are read, the binary forms P4, P5 and P6 are
// written. Header comments travel in TIOParams::PxmComments.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads the image at the stream position. A bad header, a size beyond the
// limits or data shorter than the header promises sets Progress.Aborting.
void ReadPxm(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
             TProgressRec& progress);

// Writes P4, P5 or P6 by BitsPerSample, SamplesPerPixel and the pixel
// format; the caller's bitmap is not changed.
void WritePxm(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

namespace formats {
void Register_pnm();
}

}  // namespace ardenvale
