#pragma once

// Loading and saving a TPxBitmap in one call, each through a temporary
// TImageIO attached to the bitmap. False means the driver's abort flag was
// left set; a save that cannot create its file throws.

#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// The format is found by extension, then by content. Params, when given, is
// copied into the driver before the load and receives its parameters after.
bool LoadBitmapFromFile(TPxBitmap& bitmap, const std::string& fileName, int32_t pageIndex = 0,
                        TIOParams* params = nullptr);
// The format is found by content.
bool LoadBitmapFromStream(TPxBitmap& bitmap, TPxStream& stream, int32_t pageIndex = 0,
                          TIOParams* params = nullptr);
// FileType <= 0: from the file name. Without Params the driver describes the
// bitmap's own depth (BitsPerSample, SamplesPerPixel) to the writer.
bool SaveBitmapToFile(TPxBitmap& bitmap, const std::string& fileName, int32_t fileType = 0,
                      const TIOParams* params = nullptr);
bool SaveBitmapToStream(TPxBitmap& bitmap, TPxStream& stream, int32_t fileType,
                        const TIOParams* params = nullptr);

}  // namespace ardenvale
