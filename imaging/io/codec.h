#pragma once

// The plug of a format module into the load and save driver. A module fills
// one TFormatCodec per file type it serves and registers it from its
// Register_<name>() function; the registry table itself (codes, names,
// extensions) is fixed and lives in the registry.

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads the page Params.ImageIndex() from Stream (positioned at the start of
// the image data) into Bitmap and fills Params. With PreviewOnly the reader
// fills Params only and decodes no pixels. Bad data: Progress.Fail(), return.
// Readers that find transparency may hand it back in Mask; the driver moves it
// into the bitmap's alpha channel.
using TReadProc = void (*)(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress, bool previewOnly,
                           std::unique_ptr<TPxMask>& mask);
// Writes Bitmap to Stream as configured by Params. Mask, when given, carries
// the bitmap's transparency (PNG and TGA writers).
using TWriteProc = void (*)(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                            TProgressRec& progress, const TPxMask* mask);
// Counts pages or frames; 0 when the data is not of this type.
using TCountProc = int32_t (*)(TPxStream& stream);

struct TFormatCodec {
  int32_t FileType = 0;
  TReadProc Read = nullptr;
  TWriteProc Write = nullptr;
  TCountProc CountPages = nullptr;
};

// Registers (or replaces) the codec of Codec.FileType.
void RegisterCodec(const TFormatCodec& codec);
// The codec of a file type, or null when no module serves it.
const TFormatCodec* FindCodec(int32_t fileType);
// Removes a registration (tests use it to restore the table).
void UnregisterCodec(int32_t fileType);

// Copies the JPEG data of Source to Dest with its EXIF segment replaced by one
// built from Params; true when the copy reached the end and an EXIF segment
// was written. The JPEG module installs it; without it the driver's
// RewriteJpegExif fails.
using TJpegReplaceExifProc = bool (*)(TPxStream& source, TPxStream& dest, TIOParams& params,
                                      TProgressRec& progress);
void RegisterJpegExifRewriter(TJpegReplaceExifProc proc);
TJpegReplaceExifProc JpegExifRewriter();

}  // namespace ardenvale
