#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ardenvale {

// Pixel formats of TPxBitmap. The numeric codes are stored and used as table
// indices, so they must not change.
enum TPxPixelFormat : uint8_t {
  pxNone = 0,
  px1g = 1,      // 8 pixels a byte, leftmost in bit 7; 1 = white
  px8p = 2,      // palette index
  px8g = 3,      // grey byte
  px16g = 4,     // grey word, little-endian
  px24RGB = 5,   // bytes blue, green, red
  px32f = 6,     // grey float, 0.0 black .. 1.0 white
  pxCMYK = 7,    // C, M, Y, K bytes, stored inverted (255 = no ink)
  pxRGB48 = 8,   // words red, green, blue
  pxCIELab = 9,  // L byte, signed a and b bytes
  px32RGB = 10,  // bytes blue, green, red, fourth
};
inline constexpr int kPixelFormatCount = 11;

inline constexpr int kPixelFormatBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int kPixelFormatChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

inline constexpr int PixelFormatBits(TPxPixelFormat f) {
  return f < kPixelFormatCount ? kPixelFormatBits[f] : 0;
}
inline constexpr int PixelFormatChannels(TPxPixelFormat f) {
  return f < kPixelFormatCount ? kPixelFormatChannels[f] : 0;
}

// Colour record of palettes and pixel reads: memory order blue, green, red.
struct TRGB {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
  friend constexpr bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

constexpr TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// Platform colour value $00BBGGRR: red in the low byte.
using TColor = uint32_t;

constexpr TRGB ColorToRGB(TColor c) {
  return TRGB{static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
              static_cast<uint8_t>(c & 0xFF)};
}
constexpr TColor RGBToColor(TRGB c) {
  return static_cast<TColor>(c.r) | (static_cast<TColor>(c.g) << 8) |
         (static_cast<TColor>(c.b) << 16);
}
// A 24-bit RGB value with red in bits 16..23 and blue in bits 0..7.
constexpr uint32_t RGBToRGB24(TRGB c) {
  return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.b;
}
constexpr TRGB RGB24ToRGB(uint32_t v) {
  return TRGB{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
              static_cast<uint8_t>((v >> 16) & 0xFF)};
}

// Misuse and environment errors of the imaging code. Bad file data never
// throws: codecs set the abort flag instead.
class EPxException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A file that cannot be opened or created. Reason is the system's own text
// ("No such file or directory"), empty when there is none.
class EFileError : public EPxException {
 public:
  explicit EFileError(const std::string& message, std::string reason = {})
      : EPxException(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};
class EFOpenError : public EFileError {
 public:
  using EFileError::EFileError;
};
class EFCreateError : public EFileError {
 public:
  using EFileError::EFileError;
};
// A writer's codec library refused the image (for example "Error on creating PNG").
class EInvalidGraphic : public EPxException {
 public:
  using EPxException::EPxException;
};

}  // namespace ardenvale
