#pragma once

// Camera raw files (DNG and the makers' own formats) decoded by LibRaw.
//
// A run gets the full demosaiced picture: AHD interpolation, the white
// balance the camera recorded, sRGB primaries with the sRGB tone curve, 8
// bits per sample, LibRaw's automatic brightening, and the camera's
// rotation applied. A preview load (TIOParams::IsPreviewLoad) asks for the
// half-size decode instead, which skips the interpolation; Width and Height
// then give the decoded size and OriginalWidth and OriginalHeight the full
// one. The preview JPEG that cameras embed is never taken for the image.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::raw {

// Reads the raw file from the stream position to its end. With ParamsOnly
// only Params is filled.
void ReadRawStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool paramsOnly);

// 1 when LibRaw recognises the data from the stream position as a camera
// raw file with an image, else 0. Reads only what LibRaw's identification
// looks at; the position is restored.
int32_t CountRawImages(TPxStream& stream);

}  // namespace ardenvale::raw

namespace ardenvale::formats {

void Register_raw();

}  // namespace ardenvale::formats
