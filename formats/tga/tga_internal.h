#pragma once

// Layout shared by the TGA reader, writer and content test.

#include <cstdint>
#include <string>

#include "imaging/core/types.h"

namespace ardenvale::tga_detail {

inline constexpr int64_t kHeaderSize = 18;
inline constexpr int64_t kFooterSize = 26;
inline constexpr int64_t kExtensionSize = 495;
// The footer's signature; a zero byte follows it in the file.
inline constexpr char kSignature[] = "TRUEVISION-XFILE.";
inline constexpr int64_t kSignatureField = 18;

// Image types; run-length coded images add 8.
enum : uint8_t { kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8 };

// Descriptor bits.
inline constexpr uint8_t kRightToLeft = 0x10;
inline constexpr uint8_t kTopToBottom = 0x20;

// Offsets inside the extension area.
enum : int {
  kExtAuthor = 2,
  kExtDate = 367,
  kExtJobName = 379,
  kExtKeyColour = 470,
  kExtAspect = 474,
  kExtGamma = 478,
};
// Author and job name fields, their zero byte included.
inline constexpr int kTextField = 41;

struct THeader {
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t imageType = 0;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint8_t descriptor = 0;
};

THeader ParseHeader(const uint8_t* h);
void FormatHeader(const THeader& header, uint8_t* h);

// The image types the reader decodes.
inline bool KnownImageType(uint8_t type) {
  return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}
// The pixel depths of the content test; the reader also takes 15.
inline bool ProbedDepth(uint8_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// A 15- or 16-bit colour (blue in bits 0-4, green 5-9, red 10-14) with each
// channel taken times 8.
inline TRGB Colour16(uint16_t v) {
  return TRGB{static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
              static_cast<uint8_t>(((v >> 10) & 0x1F) << 3)};
}

// TgaDate holds "YYYY-MM-DD hh:mm:ss"; empty stands for the current date.
struct TDateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Whether the fields name a real moment in the years 1 to 2499.
bool ValidDate(const TDateParts& d);
std::string DateText(const TDateParts& d);
// False when Text is not a valid date in that form.
bool ParseDate(const std::string& text, TDateParts& d);
// Today, at midnight local time.
TDateParts CurrentDate();

}  // namespace ardenvale::tga_detail
