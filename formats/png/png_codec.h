#pragma once

// PNG reader and writer on top of libpng.

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads one PNG image from the current stream position into Bitmap and fills
// Params. With ParamsOnly only Params is filled. Bad or truncated data sets
// the abort flag; the rows read so far stay in Bitmap.
void ReadPngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   TProgressRec& progress);

// Writes Bitmap as PNG as configured by Params (BitsPerSample and
// SamplesPerPixel are normalised in place). AlphaMask, when given and not
// entirely opaque, makes the output transparent. A libpng error raises
// EInvalidGraphic "Error on creating PNG" (after setting the abort flag); a
// stream that takes fewer bytes than written sets the abort flag.
void WritePngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                    const TPxMask* alphaMask, TProgressRec& progress);

// True when the stream holds the first four bytes of the PNG signature at its
// position; the position is restored.
bool IsPngStream(TPxStream& stream);

}  // namespace ardenvale

namespace ardenvale::formats {

// Registers the PNG codec (file type 8) with the driver.
void Register_png();

}  // namespace ardenvale::formats
