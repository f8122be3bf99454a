#pragma once

// JPEG 2000 reader and writer on top of OpenJPEG: JP2 files (ftJP2) and bare
// code streams (ftJ2K). OpenJPEG codes the data; this module owns the stream
// adapters, the checks that keep hostile headers away from the library, which
// components each pixel format becomes, scaling of samples, colour
// conversion after decoding and the opacity component.

#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Container argument of WriteJ2kStream.
enum TJ2kContainer : int32_t { j2kJP2File = 0, j2kCodeStream = 1 };

// TIOParams::J2000ColorSpace.
enum : int32_t { j2kcsGrey = 0, j2kcsRGB = 1, j2kcsRGBAlt = 2 };
// TIOParams::J2000Progression; other values leave OpenJPEG's default.
enum : int32_t { j2kprgLRCP = 0, j2kprgRLCP = 1 };

// Reads the JP2 file or code stream that starts at the stream's position
// (found by content) into Bitmap and fills Params. With ParamsOnly only
// Params is filled. A failure calls Progress.Fail with the reason and
// leaves Bitmap as it was; OpenJPEG's own messages become the failure
// detail and the warnings. Works on any stream: the DICOM reader hands in
// memory streams of embedded code streams.
void ReadJ2kStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   TProgressRec& progress);

// Writes Bitmap as a JP2 file or a bare code stream as configured by Params
// (J2000Rate, J2000ColorSpace, J2000Progression, BitsPerSample; the last two
// are updated to what was written). The caller's image is not changed.
void WriteJ2kStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                    TJ2kContainer container, TProgressRec& progress);

// Content tests: the JP2 signature box, or SOC followed by SIZ.
bool IsJp2Data(TByteReader& reader);
bool IsJ2kData(TByteReader& reader);

}  // namespace ardenvale

namespace ardenvale::formats {

// Registers JP2 (file type 13) and J2K (file type 14) with the driver.
void Register_jpeg2000();

}  // namespace ardenvale::formats
