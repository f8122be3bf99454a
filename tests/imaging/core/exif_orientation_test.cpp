#include "imaging/core/exif_orientation.h"

#include <gtest/gtest.h>

#include <string>

namespace ardenvale {
namespace {

// The picture as letters, one row per line: the stored 3 x 2 image
//   ABC
//   DEF
// and how each orientation shows it upright.
struct TCase {
  int orientation;
  const char* upright;
};
constexpr TCase kCases[] = {
    {1, "ABC|DEF"},   // as stored
    {2, "CBA|FED"},   // mirrored left-right
    {3, "FED|CBA"},   // turned half a circle
    {4, "DEF|ABC"},   // mirrored top-bottom
    {5, "AD|BE|CF"},  // mirrored along the main diagonal
    {6, "DA|EB|FC"},  // turned a quarter clockwise
    {7, "FC|EB|DA"},  // mirrored along the other diagonal
    {8, "CF|BE|AD"},  // turned a quarter anticlockwise
    {9, "ABC|DEF"},   // not an orientation: left alone
    {0, "ABC|DEF"},
};

constexpr char kStored[2][4] = {"ABC", "DEF"};

// Each letter's sample in one byte-per-channel channel, or its bit in px1g
// (the letters A, C, E set).
std::string Letters(const TPxBitmap& b, int channel = 0) {
  std::string out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    if (y > 0) out += '|';
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == px1g) {
        out += (b.Scanline(y)[x >> 3] & (0x80 >> (x & 7))) ? '1' : '0';
      } else {
        const int bpp = b.BitCount() / 8;
        out += static_cast<char>(b.Scanline(y)[x * bpp + channel]);
      }
    }
  }
  return out;
}

std::string Bits(const std::string& letters) {
  std::string out = letters;
  for (char& c : out)
    if (c != '|') c = (c == 'A' || c == 'C' || c == 'E') ? '1' : '0';
  return out;
}

TEST(ExifOrientation, TurnsEveryFormatAndItsAlphaUpright) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));

    TPxBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(3, 2, px24RGB));
    TPxBitmap* alpha = rgb.AlphaChannel();
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        const auto letter = static_cast<uint8_t>(kStored[y][x]);
        uint8_t* p = rgb.Scanline(y) + 3 * x;
        p[0] = letter;
        p[1] = static_cast<uint8_t>(letter + 32);  // lower case
        p[2] = letter;
        alpha->Scanline(y)[x] = letter;
      }
    ASSERT_TRUE(ApplyExifOrientation(rgb, c.orientation));
    EXPECT_EQ(Letters(rgb, 0), c.upright);
    std::string lower = c.upright;
    for (char& ch : lower)
      if (ch != '|') ch = static_cast<char>(ch + 32);
    EXPECT_EQ(Letters(rgb, 1), lower);
    ASSERT_TRUE(rgb.HasAlphaChannel());
    EXPECT_EQ(Letters(*rgb.AlphaChannel()), c.upright);

    TPxBitmap palette;
    ASSERT_TRUE(palette.Allocate(3, 2, px8p));
    palette.Palette().assign(256, TRGB{});
    palette.Palette()[static_cast<uint8_t>('E')] = TRGB{1, 2, 3};
    palette.SetPaletteUsed(200);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) palette.Scanline(y)[x] = static_cast<uint8_t>(kStored[y][x]);
    ASSERT_TRUE(ApplyExifOrientation(palette, c.orientation));
    EXPECT_EQ(Letters(palette), c.upright);
    EXPECT_EQ(palette.PaletteUsed(), 200);
    EXPECT_EQ(palette.Palette()[static_cast<uint8_t>('E')], (TRGB{1, 2, 3}));

    TPxBitmap bw;
    ASSERT_TRUE(bw.Allocate(3, 2, px1g));
    for (int32_t y = 0; y < 2; ++y) {
      bw.Scanline(y)[0] = 0;
      for (int32_t x = 0; x < 3; ++x)
        if (Bits(std::string(1, kStored[y][x])) == "1")
          bw.Scanline(y)[0] |= static_cast<uint8_t>(0x80 >> x);
    }
    ASSERT_TRUE(ApplyExifOrientation(bw, c.orientation));
    EXPECT_EQ(Letters(bw), Bits(c.upright));
  }
}

}  // namespace
}  // namespace ardenvale
