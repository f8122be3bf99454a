#pragma once

// Shared pieces of the modules that hand the decoding to an outside library
// (LibRaw, libwebp, libheif, libavif). Those libraries want the whole file in
// memory and give interleaved R, G, B (and A) rows; these helpers move the
// data in and the pixels and metadata out, with the checks every reader
// owes the driver (limits before allocating, a reason for every failure).

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/ioparams.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace ardenvale::glue {

// Reads the stream from its position to its end into Data. Fails with a
// reason (and returns false) when the rest is empty, larger than MaxBytes,
// cannot be held in memory or cannot be read whole.
bool ReadRest(TPxStream& stream, std::vector<uint8_t>& data, TProgressRec& progress,
              int64_t maxBytes);

// False, after failing with frTooLarge, when a Width x Height image of
// BitsPerPixel breaks the pixel or memory limit of the global settings.
bool WithinLimits(int64_t width, int64_t height, int bitsPerPixel, TProgressRec& progress);

// Makes Bitmap a px24RGB image of the size, with an opaque alpha channel
// when Alpha. False, after failing with a reason, when that is not possible.
bool AllocateRgb(TPxBitmap& bitmap, int32_t width, int32_t height, bool alpha,
                 TProgressRec& progress);

// The channel order of a row handed over by a library.
enum class TOrder : uint8_t { Rgb, Bgr };

// Stores one row of 8-bit samples, 3 or 4 per pixel (the fourth is alpha),
// into row Y of a bitmap made by AllocateRgb. Alpha goes to the alpha
// channel when the bitmap has one and is dropped otherwise.
void StoreRow(TPxBitmap& bitmap, int32_t y, const uint8_t* samples, int channels, TOrder order);

// Reads row Y of a px24RGB bitmap (and its alpha channel, when Channels is
// 4) into interleaved samples of the given order; an image without alpha
// gives 255.
void LoadRow(const TPxBitmap& bitmap, int32_t y, uint8_t* samples, int channels, TOrder order);

// True when the bitmap has an alpha channel with a value below 255.
bool HasTransparency(const TPxBitmap& bitmap);

// The EXIF block of a file: TIFF data with or without the "Exif\0\0" prefix.
// Fills the EXIF fields of Params, and the resolution when the block has one
// and Params has none yet. A block that cannot be parsed is ignored with a
// warning: the image itself is sound.
void TakeExif(TIOParams& params, const uint8_t* data, size_t size, TProgressRec& progress);
// The EXIF item of an ISO base media file (HEIF, AVIF): a 32-bit big-endian
// offset to the TIFF header, then the block.
void TakeBmffExif(TIOParams& params, const uint8_t* data, size_t size, TProgressRec& progress);
// An ICC profile found in the file.
void TakeIccProfile(TIOParams& params, TPxBitmap& bitmap, const uint8_t* data, size_t size);
void TakeXmp(TIOParams& params, const uint8_t* data, size_t size);

// After the pixels are in: when the container already turned the picture
// upright (HEIF and AVIF transforms, camera raw), the EXIF orientation no
// longer describes the stored rows and becomes 1. Otherwise the EXIF
// orientation is applied when Params ask for it (JpegAutoOrient), as the
// JPEG reader does. Width and Height follow the bitmap.
void SettleOrientation(TPxBitmap& bitmap, TIOParams& params, bool alreadyUpright);

// The common fields of an 8-bit RGB(A) page.
void SetRgbFields(TIOParams& params, int32_t width, int32_t height, bool alpha);

// "what: library text", or "what" when the library said nothing.
std::string Because(const std::string& what, const char* libraryText);

}  // namespace ardenvale::glue
