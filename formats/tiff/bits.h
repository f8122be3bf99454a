/*
 * Reverses the bit order within each byte of a buffer in place through a 256-entry table built on
 * first use, so 0x01 becomes 0x80.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ardenvale::tiff {

// Byte with its bit order reversed (FillOrder 2 data).
inline const std::array<uint8_t, 256>& BitReverseTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
    }
    return t;
  }();
  return table;
}

// Byte order is unchanged, and a second call restores the data.
inline void ReverseBits(uint8_t* data, size_t size) {
  const auto& t = BitReverseTable();
  for (size_t i = 0; i < size; ++i) data[i] = t[data[i]];
}

}  // namespace ardenvale::tiff
