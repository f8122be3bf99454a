#pragma once

// Small helpers of the PNG module.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/types.h"

namespace ardenvale {

// The one way to look up a palette entry with an index taken from a file:
// indexes outside the palette give black.
inline TRGB PaletteColour(const std::vector<TRGB>& palette, size_t index) {
  return index < palette.size() ? palette[index] : TRGB{};
}

inline uint16_t LoadU16LE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// tEXt and zTXt chunks hold Latin-1; our strings hold UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);
// The Latin-1 form of a UTF-8 string, or nothing when a character has none
// (or the text is not valid UTF-8).
std::optional<std::string> Utf8ToLatin1(const std::string& utf8);

}  // namespace ardenvale
