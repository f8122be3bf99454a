// The reader on hand-made files: every depth and colour-map kind in all four
// row orders, uncompressed and with run-length packets that cross rows; the
// alpha rules; the colour map's placement; the header, image ID, extension
// area and footer fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tga/tga.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/tga/tga_test_util.h"

namespace ardenvale::test {
namespace {

// --- a known picture stored in every layout

struct TLayout {
  const char* name;
  // Run-length files get 8 added to this in StoreImage, so 1, 2 and 3 become 9, 10 and 11.
  uint8_t imageType;  // 1, 2 or 3
  uint8_t depth;
  uint8_t mapBits;  // 0: no colour map
  // Index of the first stored map entry. StorePixel adds it to 8-bit indices, but StoredRow
  // doesn't add it to packed ones, so a 1-bit or 4-bit layout has to leave it at 0.
  uint16_t mapFirst = 0;
};

// An odd width that fills no whole number of bytes at 1 or 4 bits: a row takes 2 bytes with 5
// spare bits, or 6 bytes with one spare nibble. Both sizes differ, so swapped axes show up as
// well.
constexpr int32_t kW = 11, kH = 5;

// Few distinct values, a run inside row 0, rows 2 and 3 equal so that a
// repeated packet runs from one row into the next.
int Value(const TLayout& l, int32_t x, int32_t y) {
  // The count is bounded by what the pixel can hold: 2 at 1 bit, 16 at 4 bits. With 12 kinds the
  // largest value is 11, which keeps v * 20 + 3 at 223 and v * 21 at 231, inside a byte.
  const int kinds = l.depth == 1 ? 2 : l.depth == 4 ? 16 : 12;
  if (y == 2 || y == 3) return 1;
  // A run of four equal pixels. At 8 bits and more, row 0 reads 0 3 6 5 5 5 5 9 0 3 6.
  if (y == 0 && x >= 3 && x <= 6) return 5 % kinds;
  return (x * 3 + y * 5) % kinds;
}

// The three channels move at different rates, so exchanged channels give a wrong colour. Red wraps
// for values from 13 up (13 gives 260, stored as 4), but green still tells those values apart.
TRGB MapColour(int v) {
  return MakeRGB(static_cast<uint8_t>(v * 20), static_cast<uint8_t>(255 - v * 13),
                 static_cast<uint8_t>(v * 7 + 1));
}
// Five bits a channel, as a 15/16-bit colour holds them.
uint16_t Word16(int v) {
  // Value 1 gives r 5, g 28 and b 15, which makes the word 0x178F.
  const uint32_t r = (v * 5) % 32, g = (31 - v * 3) % 32, b = (v * 11 + 4) % 32;
  return static_cast<uint16_t>((r << 10) | (g << 5) | b);
}
// Widens five bits to eight by a shift alone, leaving the low three bits zero: 0x178F becomes 40,
// 224, 120, and a full channel becomes 248, not 255. Bit 15 is masked away.
TRGB Colour16(uint16_t w) {
  return MakeRGB(static_cast<uint8_t>(((w >> 10) & 31) << 3),
                 static_cast<uint8_t>(((w >> 5) & 31) << 3), static_cast<uint8_t>((w & 31) << 3));
}
// Value 0 is fully transparent and value 1 gives 21, so the picture mixes zero and non-zero alpha
// and the reader has to keep the channel.
uint8_t AlphaOf(int v) {
  return static_cast<uint8_t>(v * 21);
}

// Alpha can come from the pixel itself or, for indexed pixels, from a 32-bit map entry.
bool HasAlpha(const TLayout& l) {
  return l.depth == 32 || l.mapBits == 32;
}

// The order of the tests matters: 1-bit files are image type 3 too, so they must be caught before
// the grey formula. For 8-bit grey, value 5 is expected as 103, the same v * 20 + 3 that
// StorePixel writes.
TRGB Expected(const TLayout& l, int v) {
  if (l.depth == 1) return v ? TRGB{255, 255, 255} : TRGB{};
  if (l.imageType == 3 && l.mapBits == 0) {
    const auto g = static_cast<uint8_t>(v * 20 + 3);
    return TRGB{g, g, g};
  }
  if (l.depth == 15 || l.depth == 16) return Colour16(Word16(v));
  if (l.mapBits == 15 || l.mapBits == 16) return Colour16(Word16(v));
  return MapColour(v);
}

// The stored bytes of one pixel of value V at 8 bits and more.
void StorePixel(const TLayout& l, int v, TBytes& out) {
  const TRGB c = MapColour(v);
  switch (l.depth) {
    case 8:
      // With a map the byte is an index counted from entry 0, so when the map starts at entry 3,
      // value 0 is stored as 3.
      out.push_back(static_cast<uint8_t>(l.mapBits ? v + l.mapFirst : v * 20 + 3));
      break;
    case 15:
    case 16:
      // Bit 15 set on odd values: it carries no colour.
      Put16(out, Word16(v) | (l.depth == 16 && (v & 1) ? 0x8000u : 0u));
      break;
    case 24:
      // Colours are stored blue first, here and in the map entries.
      out.insert(out.end(), {c.b, c.g, c.r});
      break;
    default:
      out.insert(out.end(), {c.b, c.g, c.r, AlphaOf(v)});
      break;
  }
}

// Writes 16 entries, entry v holding the colour of value v. The count must agree with the
// mapLength set in StoreImage, or the pixel data would be looked for at the wrong place.
TBytes StoreMap(const TLayout& l) {
  TBytes m;
  for (int v = 0; v < 16; ++v) {
    const TRGB c = MapColour(v);
    if (l.mapBits == 15 || l.mapBits == 16) Put16(m, Word16(v));
    if (l.mapBits == 24) m.insert(m.end(), {c.b, c.g, c.r});
    if (l.mapBits == 32) m.insert(m.end(), {c.b, c.g, c.r, AlphaOf(v)});
  }
  return m;
}

// Units of a stored row: bytes of packed pixels at 1 and 4 bits, pixels
// otherwise. Returned as one byte string per unit.
std::vector<TBytes> StoredRow(const TLayout& l, int32_t y, bool rightToLeft) {
  std::vector<int> values;
  // Mirroring happens on pixels, before packing, so the spare bits stay at the end of the stored
  // row in both directions.
  for (int32_t x = 0; x < kW; ++x) values.push_back(Value(l, rightToLeft ? kW - 1 - x : x, y));
  std::vector<TBytes> units;
  if (l.depth == 1 || l.depth == 4) {
    const int perByte = 8 / l.depth;
    for (size_t i = 0; i < values.size(); i += perByte) {
      uint8_t b = 0;
      for (int k = 0; k < perByte; ++k) {
        const int v = i + k < values.size() ? values[i + k] : 0;
        // The first pixel takes the highest bits: at 4 bits, values 5 and 9 make 0x59. Positions
        // past the row's end add zero bits.
        b = static_cast<uint8_t>(b | (v << (8 - l.depth * (k + 1))));
      }
      units.push_back({b});
    }
    return units;
  }
  for (int v : values) {
    units.emplace_back();
    StorePixel(l, v, units.back());
  }
  return units;
}

// Packets over the whole unit stream, blind to rows: runs of three or more
// become repeated packets, the rest literal packets of up to four units.
TBytes PackAcrossRows(const std::vector<TBytes>& units) {
  TBytes out;
  size_t i = 0;
  auto runAt = [&](size_t p) {
    // Counts equal units from p on. It stops at 128 because the packet header keeps the count less
    // one in seven bits.
    size_t r = 1;
    while (p + r < units.size() && r < 128 && units[p + r] == units[p]) ++r;
    return r;
  };
  while (i < units.size()) {
    const size_t run = runAt(i);
    if (run >= 3) {
      // The top bit marks a repeated packet. At 8 bits and more, rows 2 and 3 form one run of 22
      // pixels, giving the header 0x95.
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), units[i].begin(), units[i].end());
      i += run;
      continue;
    }
    // The literal packet ends early where a run of three or more begins, leaving that run to the
    // next pass. The first unit is known to start no such run, so n reaches at least 1 and the
    // outer loop advances.
    size_t n = 0;
    while (n < 4 && i + n < units.size() && (n == 0 || runAt(i + n) < 3)) ++n;
    out.push_back(static_cast<uint8_t>(n - 1));
    for (size_t k = 0; k < n; ++k) out.insert(out.end(), units[i + k].begin(), units[i + k].end());
    i += n;
  }
  return out;
}

TBytes StoreImage(const TLayout& l, uint8_t descriptor, bool runLength) {
  TTgaSpec s;
  s.imageType = static_cast<uint8_t>(l.imageType + (runLength ? 8 : 0));
  s.depth = l.depth;
  s.width = kW;
  s.height = kH;
  // The low four bits of the descriptor give the number of alpha bits per pixel, 8 for 32-bit
  // pixels.
  s.descriptor = static_cast<uint8_t>(descriptor | (l.depth == 32 ? 8 : 0));
  if (l.mapBits) {
    s.mapType = 1;
    s.mapFirst = l.mapFirst;
    s.mapLength = 16;
    s.mapEntryBits = l.mapBits;
    s.map = StoreMap(l);
  }
  std::vector<TBytes> units;
  for (int32_t i = 0; i < kH; ++i) {
    // Bit 0x20 means the top row comes first; without it the first stored row is y = 4. Bit 0x10,
    // passed on below, means right to left.
    const int32_t y = descriptor & 0x20 ? i : kH - 1 - i;
    for (TBytes& u : StoredRow(l, y, descriptor & 0x10)) units.push_back(std::move(u));
  }
  if (runLength) {
    // The units of all rows are joined before packing, which is what lets a packet run over a
    // row's end.
    s.pixels = PackAcrossRows(units);
  } else {
    for (const TBytes& u : units) s.pixels.insert(s.pixels.end(), u.begin(), u.end());
  }
  return BuildTga(s);
}

// The mapped 24-bit layout holds colours in its pixels, not indices: the map is there to be
// stepped over. The layout with a map from entry 3 checks that indices are not taken relative to
// the first stored entry.
const TLayout kLayouts[] = {
    {"1-bit grey", 3, 1, 0},
    {"4-bit, 24-bit map", 1, 4, 24},
    {"8-bit grey", 3, 8, 0},
    {"8-bit, 24-bit map", 1, 8, 24},
    {"8-bit, 24-bit map from entry 3", 1, 8, 24, 3},
    {"8-bit, 16-bit map", 1, 8, 16},
    {"8-bit, 15-bit map", 1, 8, 15},
    {"8-bit, 32-bit map", 1, 8, 32},
    {"15-bit", 2, 15, 0},
    {"16-bit", 2, 16, 0},
    {"24-bit", 2, 24, 0},
    {"24-bit in a colour-mapped file", 1, 24, 24},
    {"32-bit", 2, 32, 0},
};

TEST(TgaReader, EveryLayoutRowOrderAndPacketingGivesThePicture) {
  for (const TLayout& l : kLayouts)
    for (const uint8_t descriptor : {0x00, 0x10, 0x20, 0x30})
      for (const bool runLength : {false, true}) {
        const std::string what = std::string(l.name) + ", descriptor " +
                                 std::to_string(descriptor) + (runLength ? ", RLE" : "");
        auto r = LoadTga(StoreImage(l, descriptor, runLength));
        ASSERT_TRUE(r->ok) << what << ": " << r->status.Failure.Text();
        // Grey and colour-mapped files at 4 bits and more are expected as 24-bit RGB; 1-bit grey
        // keeps a 1-bit bitmap.
        EXPECT_EQ(r->bitmap.PixelFormat(), l.depth == 1 ? px1g : px24RGB) << what;
        ASSERT_EQ(r->bitmap.Width(), kW) << what;
        ASSERT_EQ(r->bitmap.Height(), kH) << what;
        // Has to hold before Alpha is read in the loop below.
        ASSERT_EQ(r->bitmap.HasAlphaChannel(), HasAlpha(l)) << what;
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            const int v = Value(l, x, y);
            ASSERT_EQ(r->bitmap.Pixel(x, y), Expected(l, v)) << what << " at " << x << "," << y;
            if (HasAlpha(l)) {
              ASSERT_EQ(r->bitmap.Alpha(x, y), AlphaOf(v)) << what;
            }
          }
        EXPECT_EQ(r->params.TgaCompressed, runLength) << what;
      }
}

// --- the cases of the format worth spelling out byte by byte

TEST(TgaReader, PacketsCarryOverIntoTheNextRow) {
  // 3 x 2 grey, top row first: a run of five and a literal packet of one,
  // then a literal packet of four that starts in row 0 and ends in row 1.
  struct Case {
    const char* name;
    TBytes data;
    uint8_t top[3], bottom[3];
  };
  // A header byte below 0x80 starts a literal packet of that many pixels plus one, so 0x01 takes
  // the bytes 1 and 2, and 0x03 takes 3 to 6.
  const Case cases[] = {
      {"repeated", {0x84, 0x10, 0x00, 0x20}, {16, 16, 16}, {16, 16, 32}},
      {"literal", {0x01, 1, 2, 0x03, 3, 4, 5, 6}, {1, 2, 3}, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    TTgaSpec s;
    s.imageType = 11;
    s.depth = 8;
    s.width = 3;
    s.height = 2;
    s.descriptor = 0x20;
    s.pixels = c.data;
    auto r = LoadTga(BuildTga(s));
    ASSERT_TRUE(r->ok) << c.name;
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(r->bitmap.Pixel(x, 0).g, c.top[x]) << c.name << " x " << x;
      EXPECT_EQ(r->bitmap.Pixel(x, 1).g, c.bottom[x]) << c.name << " x " << x;
    }
  }
}

// The deciding question is whether any alpha value is non-zero, not whether the channel is useful:
// a single 1 keeps it, and so does a fully opaque picture.
TEST(TgaReader, AlphaIsKeptUnlessEveryValueIsZero) {
  struct Case {
    const char* name;
    uint8_t alpha[2];
    bool kept;
  };
  for (const Case& c : {Case{"all zero", {0, 0}, false}, Case{"all opaque", {255, 255}, true},
                        Case{"mixed", {0, 200}, true}, Case{"faint", {1, 0}, true}}) {
    TTgaSpec s;
    s.depth = 32;
    s.width = 2;
    // Top row first, with 8 alpha bits.
    s.descriptor = 0x28;
    s.pixels = {10, 20, 30, c.alpha[0], 40, 50, 60, c.alpha[1]};
    auto r = LoadTga(BuildTga(s));
    ASSERT_TRUE(r->ok) << c.name;
    ASSERT_EQ(r->bitmap.HasAlphaChannel(), c.kept) << c.name;
    // The colours stay as stored either way.
    EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(60, 50, 40)) << c.name;
    if (c.kept) {
      EXPECT_EQ(r->bitmap.Alpha(0, 0), c.alpha[0]) << c.name;
      EXPECT_EQ(r->bitmap.Alpha(1, 0), c.alpha[1]) << c.name;
    }
  }
}

TEST(TgaReader, ColourMapFillsItsEntriesAndTheRestKeepsTheColourCube) {
  // Two 24-bit entries placed at 2 and 3; pixels 0, 2, 3 and 255.
  TTgaSpec s;
  s.mapType = 1;
  s.imageType = 1;
  s.mapFirst = 2;
  s.mapLength = 2;
  s.mapEntryBits = 24;
  s.map = {1, 2, 3, 4, 5, 6};
  s.depth = 8;
  s.width = 4;
  s.descriptor = 0x20;
  s.pixels = {0, 2, 3, 255};
  auto r = LoadTga(BuildTga(s));
  ASSERT_TRUE(r->ok);
  // Index 0 lies before the file's entries and 255 after them, so both show the colours the
  // reader's palette had beforehand.
  EXPECT_EQ(r->bitmap.Pixel(0, 0), MakeRGB(28, 28, 60));
  EXPECT_EQ(r->bitmap.Pixel(1, 0), MakeRGB(3, 2, 1));
  EXPECT_EQ(r->bitmap.Pixel(2, 0), MakeRGB(6, 5, 4));
  EXPECT_EQ(r->bitmap.Pixel(3, 0), MakeRGB(252, 252, 252));
  // ColorMap: as many entries as the map has, counted from entry 0.
  ASSERT_EQ(r->params.ColorMapCount(), 2);
  // Entry 0 is a colour of the cube, not the file's first stored colour, which sits at entry 2.
  EXPECT_EQ(r->params.ColorMap[0], MakeRGB(28, 28, 60));
  EXPECT_FALSE(r->params.TgaGrayscale);
  EXPECT_EQ(r->params.BitsPerSample, 8);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
}

// Depth and image type decide the sample pair: 16-bit pixels count as three samples of 5 bits, and
// 1-bit grey does not set TgaGrayscale although its image type is 3.
TEST(TgaReader, HeaderFieldsGiveTheParameters) {
  struct Case {
    uint8_t imageType, depth;
    int32_t bits, samples;
    bool grey;
  };
  for (const Case& c : {Case{3, 1, 1, 1, false}, Case{3, 8, 8, 1, true}, Case{2, 16, 5, 3, false},
                        Case{2, 24, 8, 3, false}, Case{10, 32, 8, 4, false}}) {
    TTgaSpec s;
    // The explicit length keeps the zero byte and the text after it. The ID must end at the zero
    // for the caller, while all 8 bytes still count when finding the pixels.
    s.id = std::string("name\0pad", 8);
    s.imageType = c.imageType;
    s.depth = c.depth;
    s.width = 3;
    s.height = 2;
    s.xOrigin = 17;
    // 513 is 0x0201, so a lost or exchanged byte changes the number.
    s.yOrigin = 513;
    s.pixels.assign(64, 0);
    // One repeated packet of six pixels, exactly the 3 x 2 picture, followed by its four-byte
    // colour.
    if (c.imageType == 10) s.pixels = {0x85, 1, 2, 3, 4};
    auto r = LoadTga(BuildTga(s));
    const std::string what = "depth " + std::to_string(c.depth);
    ASSERT_TRUE(r->ok) << what << ": " << r->status.Failure.Text();
    const TIOParams& p = r->params;
    EXPECT_EQ(p.TgaImageId, "name") << what;
    EXPECT_EQ(p.TgaXOrigin, 17) << what;
    EXPECT_EQ(p.TgaYOrigin, 513) << what;
    EXPECT_EQ(p.Width, 3) << what;
    EXPECT_EQ(p.Height, 2) << what;
    EXPECT_EQ(p.OriginalWidth, 3) << what;
    EXPECT_EQ(p.ImageCount(), 1) << what;
    EXPECT_EQ(p.DpiX(), PxGlobalSettings().DefaultDpiX) << what;
    EXPECT_EQ(p.BitsPerSample, c.bits) << what;
    EXPECT_EQ(p.SamplesPerPixel, c.samples) << what;
    EXPECT_EQ(p.TgaCompressed, c.imageType >= 9) << what;
    if (c.grey) {
      EXPECT_TRUE(p.TgaGrayscale);
      ASSERT_EQ(p.ColorMapCount(), 256);
      EXPECT_EQ(p.ColorMap[200], MakeRGB(200, 200, 200));
    }
  }
}

TEST(TgaReader, ParametersOnlyLeaveTheBitmapAlone) {
  TTgaSpec s;
  s.width = 2;
  s.height = 2;
  s.pixels.assign(12, 7);
  const TBytes data = BuildTga(s);
  TPxBitmap bitmap;
  // Size and pixel format both differ from the file's 2 x 2 at 24 bits, so an allocation by the
  // reader would show.
  ASSERT_TRUE(bitmap.Allocate(5, 5, px8g));
  TImageIO io(&bitmap);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  ASSERT_TRUE(io.ReadParamsFromStream(stream, ftTGA));
  EXPECT_EQ(io.Params().Width, 2);
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.PixelFormat(), px8g);
}

// --- extension area and footer

TBytes WithExtension(const TExtensionSpec& e, int64_t offset = -1) {
  TTgaSpec s;
  s.pixels = {1, 2, 3};
  s.extension = BuildExtension(e);
  s.footer = true;
  s.extensionOffset = offset;
  return BuildTga(s);
}

TEST(TgaReader, ExtensionAreaFieldsAreTaken) {
  TExtensionSpec e;
  e.author = "An Author Whose Name Fills All Forty Chars";  // 42 characters
  e.jobName = "job";
  e.key = MakeRGB(10, 20, 30);
  e.aspect[0] = 3;
  e.aspect[1] = 2;
  e.gamma[0] = 22000;
  e.gamma[1] = 10000;
  auto r = LoadTga(WithExtension(e));
  ASSERT_TRUE(r->ok);
  const TIOParams& p = r->params;
  // The field holds 41 bytes; a name without its zero byte ends there.
  EXPECT_EQ(p.TgaAuthor, e.author.substr(0, 41));
  EXPECT_EQ(p.TgaJobName, "job");
  // The default date of TExtensionSpec, stored as month, day, year and then the time.
  EXPECT_EQ(p.TgaDate, "2021-07-14 13:45:30");
  EXPECT_EQ(p.TgaKeyColor, MakeRGB(10, 20, 30));
  EXPECT_DOUBLE_EQ(p.TgaAspectRatio, 1.5);
  EXPECT_EQ(p.TgaGamma, 2.2);
  EXPECT_TRUE(r->status.Warnings.empty());
}

TEST(TgaReader, UnusableExtensionFieldsFallBackToTheDefaults) {
  // The expected date is taken from a load without an extension area, so the cases compare against
  // the reader's own default and not a fixed text.
  const std::string today = [] {
    auto r = LoadTga(WithExtension({}, 0));  // offset 0: no extension area
    return r->params.TgaDate;
  }();
  // Ten characters of date and nine of time; the size is settled first because substr would throw
  // on a text shorter than 10.
  ASSERT_EQ(today.size(), 19u);
  EXPECT_EQ(today.substr(10), " 00:00:00");

  struct Case {
    const char* name;
    uint16_t date[6];
    uint16_t gamma[2];
  };
  // Each row pairs an impossible date with a gamma whose numerator, denominator or both are zero.
  // The aspect ratio stays 0/0 from the defaults of TExtensionSpec and must come out as 1.0.
  const Case cases[] = {
      {"the 30th of February", {2, 30, 2020, 1, 2, 3}, {0, 10000}},
      {"month 13", {13, 1, 2020, 1, 2, 3}, {22000, 0}},
      {"year 2500", {1, 1, 2500, 0, 0, 0}, {0, 0}},
      {"second 60", {1, 1, 2000, 0, 0, 60}, {0, 0}},
  };
  for (const Case& c : cases) {
    TExtensionSpec e;
    std::copy(std::begin(c.date), std::end(c.date), e.date);
    std::copy(std::begin(c.gamma), std::end(c.gamma), e.gamma);
    auto r = LoadTga(WithExtension(e));
    ASSERT_TRUE(r->ok) << c.name;
    EXPECT_EQ(r->params.TgaDate, today) << c.name;
    EXPECT_EQ(r->params.TgaGamma, 2.2) << c.name;
    EXPECT_EQ(r->params.TgaAspectRatio, 1.0) << c.name;
  }
  // The 29th of February of a leap year is a date.
  TExtensionSpec leap;
  const uint16_t d[6] = {2, 29, 2024, 23, 59, 59};
  std::copy(std::begin(d), std::end(d), leap.date);
  EXPECT_EQ(LoadTga(WithExtension(leap))->params.TgaDate, "2024-02-29 23:59:59");

  // An offset past the data leaves the defaults and says so, the image loads.
  TExtensionSpec named;
  named.author = "x";
  // The file is 542 bytes long, so an offset of 1048576 is far beyond its end.
  auto far = LoadTga(WithExtension(named, 1 << 20));
  ASSERT_TRUE(far->ok);
  EXPECT_EQ(far->params.TgaAuthor, "");
  ASSERT_EQ(far->status.Warnings.size(), 1u);
  EXPECT_EQ(far->status.Warnings[0].Category, frCorrupt);
}

// Both loads go through one TImageIO on purpose; LoadTga makes a new one per call and could not
// show values left over from an earlier file.
TEST(TgaReader, FieldsOfTheLastFileDoNotSurviveAFileWithoutFooter) {
  TExtensionSpec e;
  e.author = "someone";
  e.key = MakeRGB(1, 2, 3);
  // A gamma of 1/1 differs from the default 2.2, so the last check can tell a reset from a
  // leftover.
  e.gamma[0] = 1;
  e.gamma[1] = 1;
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  const TBytes first = WithExtension(e);
  TPxSpanStream a(first.data(), static_cast<int64_t>(first.size()));
  ASSERT_TRUE(io.LoadFromStream(a, ftTGA));
  // Proves the first file did set the field; without this, the empty author below would prove
  // nothing.
  ASSERT_EQ(io.Params().TgaAuthor, "someone");
  TTgaSpec plain;
  plain.pixels = {1, 2, 3};
  const TBytes second = BuildTga(plain);
  TPxSpanStream b(second.data(), static_cast<int64_t>(second.size()));
  ASSERT_TRUE(io.LoadFromStream(b, ftTGA));
  EXPECT_EQ(io.Params().TgaAuthor, "");
  EXPECT_EQ(io.Params().TgaKeyColor, TRGB{});
  EXPECT_EQ(io.Params().TgaGamma, 2.2);
}

}  // namespace
}  // namespace ardenvale::test
