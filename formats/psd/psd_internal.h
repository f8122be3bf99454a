#pragma once

// Pieces the PSD reader, writer and module share.

#include <cstdint>

#include "imaging/core/types.h"

namespace ardenvale::psd {

inline constexpr int64_t kHeaderSize = 26;
inline constexpr int kMaxChannels = 24;

// Colour modes of the header.
enum TColourMode : uint16_t {
  cmBitmap = 0,
  cmGrey = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 7,
  cmDuotone = 8,
  cmLab = 9,
};

// Image resource ids the codec reads or writes.
enum TResourceId : uint16_t {
  kResResolution = 1005,
  kResIptc = 1028,
  kResThumbnail = 1036,
  kResIccProfile = 1039,
  kResTransparencyIndex = 1047,
  kResVersionInfo = 1057,
  kResExif = 1058,
  kResXmp = 1060,
};

inline constexpr int64_t kThumbnailHeaderSize = 28;
// Colour-mode data of exactly this length is a palette in three planes.
inline constexpr int64_t kPaletteBytes = 768;

// Compression of channel data.
enum TCompression : uint16_t { kRaw = 0, kPackBits = 1 };

// Channel ids of a layer record besides the colour channels 0, 1, 2, ...
inline constexpr int kTransparencyChannel = -1;
inline constexpr int kUserMaskChannel = -2;

inline constexpr const char* kWriterName = "Ardenvale 7.1.1";
inline constexpr const char* kReaderName = "Ardenvale 7.1.1 2020";

// The pixel format that holds a document of Depth and Mode; pxNone when the
// pair is not decoded.
TPxPixelFormat PixelFormatOfDocument(int depth, int mode);

// Where the row of one channel goes in a row of the target bitmap.
struct TChannelPlacement {
  enum Kind : uint8_t {
    Skip,      // not decoded
    Bits,      // 1-bit row, inverted (in the file 1 is black)
    Byte,      // one byte a sample
    Word,      // a big-endian 16-bit sample into a native word
    HighByte,  // the high byte of a big-endian 16-bit sample
  };
  Kind kind = Skip;
  bool alpha = false;     // into the alpha channel
  bool signedAb = false;  // 128 subtracted (Lab a and b)
  int offset = 0;         // of the first sample in the target row, in samples
  int stride = 1;         // samples between pixels in the target row
};

// The placement of channel Id of a document of Depth and Mode.
TChannelPlacement PlacementOf(int depth, int mode, int id);

// Bytes of one stored row of Width samples of Depth bits.
inline int64_t StoredRowBytes(int64_t width, int depth) {
  return (width * depth + 7) / 8;
}

// The fewest PackBits bytes that can unpack to Bytes bytes (runs of 128).
inline int64_t MinPackedBytes(int64_t bytes) {
  return (bytes + 127) / 128 * 2;
}

}  // namespace ardenvale::psd
