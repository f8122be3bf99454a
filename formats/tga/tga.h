#pragma once

// Truevision TGA: the reader of colour-mapped, true-colour and grey images
// (uncompressed and run-length coded, every row order) with the version 2.0
// extension area, and the writer of 1-, 4-, 8-, 24- and 32-bit images, which
// always adds an extension area and the footer.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Decodes the TGA image that starts at the stream position. The Tga* fields,
// size, depth and ColorMap of Params are filled first; with ParamsOnly
// nothing else happens. Unless IgnoreAlpha, the alpha of 32-bit pixels or of
// a 32-bit colour map is handed back in AlphaMask (created when null, dropped
// when every value is 0). Bad data: Progress.Fail with the reason.
void ReadTga(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TPxMask>& alphaMask, bool paramsOnly, TProgressRec& progress);

// Encodes a px24RGB or px1g Bitmap at the stream position as BitsPerSample,
// SamplesPerPixel and the Tga* fields of Params ask; AlphaMask, when given,
// makes a 32-bit image. The caller's bitmap is not changed; Params gets the
// written colour map and TgaCompressed as used.
void WriteTga(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, const TPxMask* alphaMask,
              TProgressRec& progress);

// Appends the run-length packets of Count pixels of PixelBytes bytes each
// (1 or 3 here, any width works); packets never reach past the given pixels.
void EncodeTgaRleRow(const uint8_t* pixels, int32_t count, int pixelBytes,
                     std::vector<uint8_t>& out);

namespace formats {
void Register_tga();
}

}  // namespace ardenvale
