#pragma once

// AVIF through libavif. A still file gives one page, an image sequence
// (.avifs) one page a frame. The rotation and mirroring the file asks for
// are applied; alpha, the ICC profile, EXIF and XMP are handed over; deeper
// samples become 8 bits. The writer codes 8-bit pictures at AvifQuality.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::avif {

void ReadAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly);
int32_t CountAvifImages(TPxStream& stream);
void WriteAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress);
// The AV1 quantizer (0 best .. 63) of a quality 0 .. 100.
int QuantizerOfQuality(int quality);

}  // namespace ardenvale::avif

namespace ardenvale::formats {

void Register_avif();

}  // namespace ardenvale::formats
