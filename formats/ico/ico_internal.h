#pragma once

// Layout constants and helpers shared by the icon reader, writers and the
// registration block.

#include <cstdint>
#include <string>

#include "imaging/core/arith.h"

namespace ardenvale::ico_detail {

inline constexpr int64_t kDirectoryHeaderSize = 6;
inline constexpr int64_t kDirectoryEntrySize = 16;
inline constexpr int64_t kInfoHeaderSize = 40;
// IcoSizes and IcoBitCounts describe this many entries.
inline constexpr int kListedEntries = 16;
inline constexpr uint16_t kTypeIcon = 1;
inline constexpr uint16_t kTypeCursor = 2;
inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Colour rows and AND-mask rows are padded to 32 bits.
constexpr int64_t RowBytes(int64_t width, int64_t bitsPerPixel) {
  return ((width * bitsPerPixel + 31) >> 5) * 4;
}

inline int32_t PixelsPerMetreToDpi(int64_t ppm) {
  return static_cast<int32_t>(RoundHalfEven(static_cast<double>(ppm) / 100.0 * 2.54));
}
inline int32_t DpiToPixelsPerMetre(int32_t dpi) {
  return static_cast<int32_t>(RoundHalfEven(dpi / 2.54 * 100.0));
}

// "entry 3 of 5" for the zero-based Index.
inline std::string EntryName(int64_t index, int64_t count) {
  return "entry " + std::to_string(index + 1) + " of " + std::to_string(count);
}

}  // namespace ardenvale::ico_detail
