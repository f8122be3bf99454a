#pragma once

// A tiny stand-in format served through the driver's codec table, so the
// driver can be tested without the real format modules. Layout after the
// type's signature: u16 width, u16 height, u16 dpiX, u16 dpiY, u8 flags
// (1: an alpha plane follows the pixels; 2: the reader hands back a mask of
// the wrong size; 4: the GIF transparent colour 9, 8, 7 is set), u8 background red, green, blue,
// then width x height x 3 bytes (blue, green, red, rows from the top), then the alpha plane. The
// writer appends five bytes that the reader ignores.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "imaging/core/types.h"
#include "imaging/io/format_module.h"

namespace ardenvale::testing {

// What the fake codec saw; reset by TFakeCodecScope.
struct TFakeLog {
  int readCalls = 0;
  int writeCalls = 0;
  int rowsRead = 0;
  bool previewOnly = false;
  int64_t streamSizeSeen = -1;
  int32_t imageIndexSeen = -1;
  TRGB pngBackgroundSeen{};
  TPxPixelFormat writeFormat = pxNone;
  bool writeHadMask = false;
  uint8_t maskFirstValue = 0;
  // Switches for the next write.
  bool failWrite = false;
  bool throwInWrite = false;
  bool throwInRead = false;
};
TFakeLog& FakeLog();

std::vector<uint8_t> FakeSignature(int32_t fileType);

struct TFakeImage {
  uint16_t width = 2;
  uint16_t height = 2;
  uint16_t dpiX = 72;
  uint16_t dpiY = 72;
  uint8_t flags = 0;
  TRGB background{};
  uint8_t alpha = 128;  // every alpha value when flag 1 is set
};
// A fake file of the type; pixel (x, y) = (x * 10, y * 10, 200) as r, g, b.
std::vector<uint8_t> MakeFakeFile(int32_t fileType, const TFakeImage& image);

// Puts the fake codec into the registration blocks of the given types (their
// other fields stay, so the driver runs each type's own steps around it) and
// puts the blocks back as they were when it goes out of scope.
class TFakeCodecScope {
 public:
  explicit TFakeCodecScope(std::vector<int32_t> types);
  ~TFakeCodecScope();
  TFakeCodecScope(const TFakeCodecScope&) = delete;
  TFakeCodecScope& operator=(const TFakeCodecScope&) = delete;

 private:
  std::map<int32_t, std::optional<TFormatModule>> saved_;
};

}  // namespace ardenvale::testing
