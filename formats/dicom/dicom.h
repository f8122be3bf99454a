#pragma once

// DICOM reader: files with the preamble and "DICM", and bare data sets, in
// explicit or implicit VR and either byte order. Every element read goes into
// TIOParams::DICOM_Tags; one frame is decoded from native, RLE, JPEG (through
// the JPEG module), lossless JPEG (our own decoder) or JPEG 2000 (through the
// JPEG 2000 module) pixel data, and grey values are then mapped as
// TIOParams::DICOM_Range asks.

#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Values of TIOParams::DICOM_Range; any other value keeps stored values.
enum TDicomRange : int32_t { pxdrApplyWindow = 0, pxdrSetBlackWhite = 1 };

// Reads the file that starts at the stream's position: the frame
// Params.ImageIndex() (the last one when the index is beyond it) into Bitmap,
// and the tags and image attributes into Params. Bitmap may be null with
// ParamsOnly. Bad data: Progress.Fail with the reason.
void ReadDicomStream(TPxStream& stream, TIOParams& params, TPxBitmap* bitmap, bool paramsOnly,
                     TProgressRec& progress);

// "DICM" at offset 128 from the stream's position; the position is kept.
bool IsDicomStream(TPxStream& stream);

// Frames of the file at the stream's position; 0 when it cannot be read. The
// position is kept.
int32_t DicomFrameCount(TPxStream& stream);
int32_t DicomFrameCount(const std::string& fileName);

namespace formats {
// Registers file type 28 (read, frame count).
void Register_dicom();
}  // namespace formats

}  // namespace ardenvale
