#pragma once

// Signatures of the replaceable LZW coders. The process-wide settings hold the
// default of each and every TIOParams carries its own copy, so a caller can
// substitute another implementation; the GIF and TIFF codecs call the coders
// only through these references.

#include <cstdint>
#include <memory>

namespace ardenvale {

class TPxStream;

// GIF: the stream stands at the minimum code size byte. On failure the decoder
// puts the stream back there; that is how the caller detects the failure.
using TGifLzwDecodeProc = void (*)(TPxStream& stream, int32_t height, int32_t width,
                                   uint8_t* pixels, bool interlaced);
using TGifLzwEncodeProc = void (*)(TPxStream& stream, int32_t height, int32_t width,
                                   int32_t bitsPerPixel, const uint8_t* pixels, bool interlaced);

// TIFF: per-strip coder state, created on the first call and released when
// the caller passes no data.
struct TLzwCoderState {
  virtual ~TLzwCoderState() = default;
};
// Data: one row, or null to finish the strip.
using TTiffLzwCompressProc = void (*)(const uint8_t* data, int32_t length, TPxStream& output,
                                      std::unique_ptr<TLzwCoderState>& state);
// Data: the whole strip (DataLength bytes), Length: the bytes wanted (one row).
// Returns the row's bytes, or null on a corrupt stream.
using TTiffLzwDecompressProc = const uint8_t* (*)(const uint8_t* data, int64_t dataLength,
                                                  int32_t length,
                                                  std::unique_ptr<TLzwCoderState>& state,
                                                  int32_t fillOrder);

}  // namespace ardenvale
