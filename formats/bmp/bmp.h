#pragma once

// Windows and OS/2 device-independent bitmaps: the reader for every header
// size in use (file and resource form) and the writer of 1, 4, 8, 24 and
// 32 bits per pixel. The icon reader decodes its bitmap entries through
// ReadBmp as well.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Decodes the bitmap at the stream position (the file header, or the info
// header when Headerless or Params.FromResource is set). ByteBudget is the
// number of bytes the image occupies from there; 0 or less means unknown.
// Unless IgnoreAlpha, the alpha of 32-bit pixels is handed back in AlphaMask
// (created when null, released when it carries no information). Bad data
// sets Progress.Aborting; the parameters read so far stay.
void ReadBmp(TPxStream& stream, TPxBitmap& bitmap, int64_t byteBudget, bool ignoreAlpha,
             std::unique_ptr<TPxMask>& alphaMask, bool headerless, bool paramsOnly,
             TProgressRec& progress, TIOParams& params);

// Encodes Bitmap at the stream position as directed by BitsPerSample,
// SamplesPerPixel, DpiX/DpiY, BmpHeaderVersion and BmpCompressed, and leaves
// the palette written in Params.ColorMap. The caller's bitmap is not changed.
// A short write sets Progress.Aborting.
void WriteBmp(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool keepAlpha,
              TProgressRec& progress);

// Run-length encoders of one row of palette indices (one index per byte);
// each appends the row's commands and the end-of-line escape to Out.
void EncodeRle8Row(const uint8_t* indices, int32_t width, std::vector<uint8_t>& out);
void EncodeRle4Row(const uint8_t* indices, int32_t width, std::vector<uint8_t>& out);

namespace formats {
void Register_bmp();
}

}  // namespace ardenvale
