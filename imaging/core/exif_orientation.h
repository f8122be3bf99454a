#pragma once

#include "imaging/core/bitmap.h"

namespace ardenvale {

// Turns Bitmap upright from an EXIF / TIFF orientation 2..8 (the way the
// stored rows relate to the picture's top and left); 1 and unknown values
// leave it as it is. Works on px1g and every byte-per-channel format; the
// palette and an alpha channel follow the pixels. False, with the bitmap
// unchanged, when the turned copy cannot be allocated.
bool ApplyExifOrientation(TPxBitmap& bitmap, int orientation);

}  // namespace ardenvale
