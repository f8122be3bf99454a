#pragma once

// GIF reader and writer. The reader walks the whole block structure, counts
// the frames and decodes only the selected one; the codec's Read composes a
// later frame of an animation with the frames before it. The writer makes a
// single-frame GIF89a file.

#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads frame Params.GifImageIndex as stored. FrameCount receives the number
// of image descriptors. When the frame is transparent and IgnoreTransparency
// is false, AlphaMask receives an 8-bit mask of the frame's size (255 opaque,
// 0 transparent), or is reset when no pixel is transparent. ParamsOnly fills
// Params and decodes no pixels. Bad data fails with its reason; image data
// that ends early or holds a bad code gives what it decoded and a warning.
void ReadGif(TPxStream& stream, TPxBitmap& bitmap, int32_t& frameCount, bool ignoreTransparency,
             std::unique_ptr<TPxMask>& alphaMask, bool paramsOnly, TProgressRec& progress,
             TIOParams& params);

// Reads frame Params.GifImageIndex composed with the frames before it on the
// logical screen, applying their disposal methods. The composed alpha is
// returned in AlphaMask (reset when fully opaque). A file of one frame gives
// that frame as stored.
void ReadGifComposed(TPxStream& stream, TPxBitmap& bitmap, std::unique_ptr<TPxMask>& alphaMask,
                     TProgressRec& progress, TIOParams& params);

// Writes Bitmap at the stream position as a GIF file of one frame, header
// to trailer.
void WriteGif(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Number of frames of a GIF stream; 0 when the data is not GIF. The stream
// position is kept.
int32_t CountGifFrames(TPxStream& stream);

namespace formats {
// Registers file type 2 and installs the LZW coder as the process default.
void Register_gif();
}  // namespace formats

}  // namespace ardenvale
