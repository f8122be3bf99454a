#pragma once

// The variable-length-code LZW coder of GIF image data. Both functions match
// the hook signatures of imaging/core/codec_hooks.h; the GIF codec reaches
// them only through TIOParams::GifDecoder / GifEncoder.

#include <cstdint>
#include <string>

#include "imaging/core/progress.h"

namespace ardenvale {

class TPxStream;

// Decodes the image data of one frame (code size byte and data sub-blocks)
// into Width x Height index bytes, rows top to bottom. On success the stream
// is left after the terminating sub-block; on a corrupt code stream it is put
// back at the code size byte. Pixels the data do not reach are left as they
// were.
void GifLzwDecode(TPxStream& stream, int32_t height, int32_t width, uint8_t* pixels,
                  bool interlaced);

// What GifLzwDecodeFrame found besides the pixels.
struct TGifLzwOutcome {
  // frNone, or why the stream was refused (the stream is then back at the
  // code size byte).
  TIOFailure Failure = frNone;
  // Damage decoded around: frTruncated when the data ran out, frCorrupt for
  // an end code before the last pixel or a bad first code after a clear.
  TIOFailure Damage = frNone;
  std::string Detail;
  int64_t Pixels = 0;  // pixels stored
};

// GifLzwDecode that also says what it found, for the reader's reasons.
TGifLzwOutcome GifLzwDecodeFrame(TPxStream& stream, int32_t height, int32_t width, uint8_t* pixels,
                                 bool interlaced);

// Writes Width x Height index bytes (each below 2^BitsPerPixel) as GIF
// image data, ready to follow an image descriptor.
void GifLzwEncode(TPxStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel,
                  const uint8_t* pixels, bool interlaced);

// Row order of an image of Height rows: top to bottom, or the four
// interlace passes (every 8th row from 0, every 8th from 4, every 4th from
// 2, every 2nd from 1).
void GifRowOrder(int32_t height, bool interlaced, int32_t* rows);

}  // namespace ardenvale
