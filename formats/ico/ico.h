#pragma once

// Windows icons (ICO) and cursors (CUR): the reader of one directory entry,
// stored either as a device-independent bitmap at twice its height (colour
// rows, then the 1-bit AND mask) or as a whole PNG image; the writer of one
// image at several sizes and depths; and the writer of an image list, one
// entry per image at its own size.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale {

// Reads the entry Params.IcoImageIndex of the icon at the stream position
// into Bitmap and fills Params (ImageCount is the number of entries; IcoSizes
// and IcoBitCounts describe the first 16). Transparency comes back in
// AlphaMask (created when null, released when every pixel is opaque) unless
// IgnoreMask; a PNG entry carries its alpha channel in Bitmap itself. A
// stream that starts with "BM" is read as a bitmap file. With ParamsOnly no
// pixels are decoded. Bad data: Progress.Fail with the reason.
void ReadIco(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreMask,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress, bool paramsOnly);

// The same for the entry Params.CurImageIndex of a cursor; CurHotspotX and
// CurHotspotY receive its hotspot.
void ReadCur(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, bool ignoreMask,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress, bool paramsOnly);

// Writes Bitmap as an icon with one entry per IcoSizes pair (taken while the
// width is above 0, at most 16), each a resampled copy at the depth of
// IcoBitCounts (0: from BitsPerSample x SamplesPerPixel), as a bitmap entry
// or, with IcoPng, as a PNG image. The bitmap's alpha channel becomes the
// AND mask and, at 32 bits, the alpha bytes. Params.ColorMap is cleared, and
// BitsPerSample and SamplesPerPixel become 1 when Bitmap is not px24RGB.
// Without sizes the icon holds one entry of the image's own size at the
// depth of BitsPerSample x SamplesPerPixel.
void WriteIcoSizes(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// One image of an icon list with the parameters it is written with.
struct TIcoListImage {
  const TPxBitmap* Image = nullptr;
  const TIOParams* Params = nullptr;
};

// Writes one bitmap entry per image, in list order and at the image's own
// size: px24RGB and px8p images at the depth of their BitsPerSample x
// SamplesPerPixel (32 bits when the alpha channel holds values other than 0
// and 255), every other image at 1 bit. The images are not changed.
void WriteIcoList(TPxStream& stream, const std::vector<TIcoListImage>& images,
                  TProgressRec& progress);

namespace formats {
void Register_ico();
}

}  // namespace ardenvale
