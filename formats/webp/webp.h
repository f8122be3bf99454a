#pragma once

// WebP through libwebp. Still files give one page; the frames of an
// animated file are its pages, each the canvas as it stands after that
// frame (frames cover, blend and clear one another). Alpha, the ICC
// profile, EXIF and XMP chunks are handed over. The writer makes lossy
// (WebpQuality) or lossless (WebpLossless) still files.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::webp {

// Reads the page Params.ImageIndex() of the file from the stream position to
// its end; with ParamsOnly only Params is filled.
void ReadWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly);
// Frames of an animated file, 1 for a still one, 0 when it is no WebP file.
int32_t CountWebpFrames(TPxStream& stream);
void WriteWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);
// "RIFF", a size, "WEBP" and one of the image chunks.
bool IsWebp(TByteReader& reader);

}  // namespace ardenvale::webp

namespace ardenvale::formats {

void Register_webp();

}  // namespace ardenvale::formats
